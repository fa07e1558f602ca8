// Picture sequences, background colours and alpha channels of overlay material.

#include "overlay_test_media.h"

#include "config/abort.h"
#include "config/process_registry.h"
#include "engine/dedup_engine/variation/overlay_media.h"
#include "support/test_time.h"
#include "support/tool_limits.h"

#include <QThread>

#include <chrono>
#include <future>
#include <thread>

using namespace ovx;
using namespace ovx::dedup;
using ovx::test::TempDir;

namespace {

struct SeqCase {
    const char* label;
    std::vector<QString> names;  // files made in the folder (in this order)
    std::optional<SeqInfo> want;
};

std::optional<SeqInfo> seq(const char* pattern, int n, int start = 1)
{
    return SeqInfo{QString::fromUtf8(pattern), n, start};
}

QStringList numbered(const QString& fmt, int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString::asprintf(fmt.toUtf8().constData(), i);
    return out;
}

}  // namespace

TEST(OverlayDetectSeq, RecognisesNumberedPictureFolders)
{
    const std::vector<SeqCase> cases = {
        {"padded to three", {"a_001.png", "a_002.png", "a_010.png"}, seq("a_%03d.png", 3)},
        {"other entries ignored", {"a_001.png", "a_002.png", "notes.txt", "clip.mp4"}, seq("a_%03d.png", 2)},
        {"extension case of the first name kept", {"a_001.PNG", "a_002.png"}, seq("a_%03d.PNG", 2)},
        {"digits only", {"0001.png", "0002.png"}, std::nullopt},
        {"a name without trailing digits", {"a_001.png", "a_002.png", "cover.png"}, std::nullopt},
        {"prefixes differ", {"a_001.png", "b_002.png"}, std::nullopt},
        {"prefix case counts", {"A_001.png", "a_002.png"}, std::nullopt},
        {"extensions differ", {"a_001.png", "a_002.jpg"}, std::nullopt},
        {"bmp is no member", {"a_001.bmp", "a_002.bmp"}, std::nullopt},
        {"one picture", {"a_001.png", "x.txt"}, std::nullopt},
        {"five-digit padding", {"s_00000.jpg", "s_00001.jpg", "s_10000.jpg"}, seq("s_%05d.jpg", 3, 0)},
        // ffmpeg must be told where a sequence starts beyond 4; a gap is kept.
        {"starts at ten", {"o_011.png", "o_010.png", "o_012.png"}, seq("o_%03d.png", 3, 10)},
        {"numbering with a gap", {"g_005.png", "g_009.png"}, seq("g_%03d.png", 2, 5)},
        {"a % in the names is doubled", {"50%_001.png", "50%_002.png"}, seq("50%%_%03d.png", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir t;
        for (const QString& n : c.names)
            test::touch(t.file(n));
        EXPECT_EQ(_detect_seq(t.path()), c.want);
    }
}

// The width is the names' own padding, so the pattern names the very files:
// 4-digit names give %04d, unpadded names %01d (ffmpeg would not find
// a_0001.png under a_%03d.png, nor x1.png under x%03d.png).
TEST(OverlayDetectSeq, WidthFollowsThePaddingOfTheNames)
{
    {
        TempDir t;
        for (const QString& n : numbered("a_%04d.png", 1, 120))
            test::touch(t.file(n));
        EXPECT_EQ(_detect_seq(t.path()), seq("a_%04d.png", 120));
    }
    {
        TempDir t;
        test::touch(t.file("x1.png"));
        test::touch(t.file("x2.png"));
        EXPECT_EQ(_detect_seq(t.path()), seq("x%01d.png", 2));
    }
    {
        TempDir t;  // padded to three, running past 999
        for (const char* n : {"f_001.png", "f_002.png", "f_1000.png"})
            test::touch(t.file(n));
        EXPECT_EQ(_detect_seq(t.path()), seq("f_%03d.png", 3));
    }
}

TEST(OverlayDetectSeq, NoFolderNoSequence)
{
    TempDir t;
    test::touch(t.file("a_001.png"));
    EXPECT_EQ(_detect_seq(""), std::nullopt);
    EXPECT_EQ(_detect_seq(t.file("missing")), std::nullopt);
    EXPECT_EQ(_detect_seq(t.file("a_001.png")), std::nullopt);
    // A sub-folder named like a member is not one.
    QDir().mkpath(t.file("a_002.png"));
    EXPECT_EQ(_detect_seq(t.path()), std::nullopt);
}

TEST(OverlayBackground, ClassifiesTheFiveSamplePoints)
{
    auto frame = [](std::array<int, 3> corners, std::array<int, 3> centre) {
        QByteArray b(16 * 16 * 3, '\x7f');
        auto put = [&](int x, int y, std::array<int, 3> c) {
            for (int i = 0; i < 3; ++i)
                b[(y * 16 + x) * 3 + i] = char(c[std::size_t(i)]);
        };
        for (auto [x, y] : {std::pair{1, 1}, {14, 1}, {1, 14}, {14, 14}})
            put(x, y, corners);
        put(8, 8, centre);
        return b;
    };
    struct C {
        std::array<int, 3> corners, centre;
        std::optional<QString> want;
    };
    const std::vector<C> cases = {
        {{0, 200, 0}, {0, 200, 0}, QString("green")},
        {{30, 30, 30}, {30, 30, 30}, QString("black")},
        {{201, 201, 201}, {201, 201, 201}, QString("white")},
        {{0, 100, 0}, {0, 100, 0}, std::nullopt},        // G = 100 is not above 100
        {{40, 0, 0}, {40, 0, 0}, std::nullopt},          // 40 is not below 40
        {{200, 255, 255}, {200, 255, 255}, std::nullopt},  // 200 is not above 200
        {{0, 255, 0}, {255, 255, 255}, QString("green")},  // mean (51, 255, 51)
        {{0, 101, 0}, {0, 100, 0}, std::nullopt},        // sum 504: mean 100 after integer division
    };
    for (const auto& c : cases)
        EXPECT_EQ(_bg_class_of_frame(frame(c.corners, c.centre)), c.want)
            << c.corners[1] << "/" << c.centre[1];
    EXPECT_EQ(_bg_class_of_frame(QByteArray(767, '\0')), std::nullopt);
}

TEST(OverlayBackground, DetectsRealPicturesAndClips)
{
    const test::ToolTimeoutFloor floor;  // no detection may end at its own limit
    TempDir t;
    EXPECT_EQ(_detect_bg_color(test::make_picture(t.file("g.png"), "color=c=0x00C000:s=64x48")), QString("green"));
    EXPECT_EQ(_detect_bg_color(test::make_picture(t.file("k.jpg"), "color=c=black:s=64x48")), QString("black"));
    EXPECT_EQ(_detect_bg_color(test::make_picture(t.file("w.bmp"), "color=c=white:s=32x32")), QString("white"));
    EXPECT_EQ(_detect_bg_color(test::make_picture(t.file("p.png"), "testsrc=s=64x64")), std::nullopt);
    test::ffmpeg_make({"-f", "lavfi", "-i", "color=c=0x00C000:s=64x64:d=0.3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                       t.file("g.mp4")});
    EXPECT_EQ(_detect_bg_color(t.file("g.mp4")), QString("green"));
    // Not decodable, missing, a folder: none.
    t.write("bad.png", "not a picture");
    EXPECT_EQ(_detect_bg_color(t.file("bad.png")), std::nullopt);
    EXPECT_EQ(_detect_bg_color(t.file("missing.png")), std::nullopt);
    EXPECT_EQ(_detect_bg_color(""), std::nullopt);
    EXPECT_EQ(_detect_bg_color(t.path()), std::nullopt);
}

TEST(OverlayBackground, MissingPathStartsNoProgram)
{
    test::FakeToolHome fake;
    fake.script("ffmpeg", fake.log_line() + "exit 1");
    TempDir t;
    EXPECT_EQ(_detect_bg_color(t.file("nope.png")), std::nullopt);
    EXPECT_EQ(fake.runs(), 0);
    t.write("x.png", "x");
    EXPECT_EQ(_detect_bg_color(t.file("x.png")), std::nullopt);
    EXPECT_EQ(fake.runs(), 1);
}

TEST(OverlayAlpha, RealProbes)
{
    _alpha_cache_clear();
    TempDir t;
    test::ffmpeg_make({"-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:d=0.2,format=yuva444p10le", "-c:v", "prores_ks",
                       "-profile:v", "4444", "-pix_fmt", "yuva444p10le", t.file("a.mov")});
    test::ffmpeg_make({"-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                       t.file("b.mov")});
    test::ffmpeg_make({"-f", "lavfi", "-i", "color=c=red@0.5:s=64x64:d=0.2,format=argb", "-c:v", "qtrle",
                       "-pix_fmt", "argb", t.file("c.mov")});
    EXPECT_TRUE(_has_alpha(t.file("a.mov")));
    EXPECT_FALSE(_has_alpha(t.file("b.mov")));
    EXPECT_FALSE(_has_alpha(t.file("c.mov")));  // argb carries no marker
    EXPECT_FALSE(_has_alpha(t.path()));         // a folder: false
}

TEST(OverlayAlpha, NamesAndTheAnswerCache)
{
    _alpha_cache_clear();
    test::FakeToolHome fake;
    fake.script("ffprobe", fake.log_line() + "echo ' YUVA444P10LE '");
    TempDir t;
    EXPECT_FALSE(_has_alpha(""));
    EXPECT_EQ(_alpha_cache_size(), 0u);
    EXPECT_TRUE(_has_alpha(t.file("LOGO.PNG")));
    EXPECT_TRUE(_has_alpha(t.file("x.gif")));
    EXPECT_EQ(fake.runs(), 0);

    EXPECT_TRUE(_has_alpha(t.file("clip.mov")));
    EXPECT_EQ(fake.runs(), 1);
    // The kept answer holds even when the file (here: the tool) now says otherwise.
    fake.script("ffprobe", fake.log_line() + "echo yuv420p");
    EXPECT_TRUE(_has_alpha(t.file("clip.mov")));
    EXPECT_EQ(fake.runs(), 1);
    // A probe that ended with an error but answered counts as an answer.
    fake.script("ffprobe", fake.log_line() + "exit 1");
    EXPECT_FALSE(_has_alpha(t.file("other.mov")));
    EXPECT_FALSE(_has_alpha(t.file("other.mov")));
    EXPECT_EQ(fake.runs(), 2);
}

TEST(OverlayAlpha, FailedProbesAreAskedAgain)
{
    _alpha_cache_clear();
    test::FakeToolHome fake;
    TempDir t;
    const QString clip = t.file("clip.mov");

    // The program cannot be started.
    fake.script("ffprobe", "exit 0");
    QFile::setPermissions(fake.path() + "/ffmpeg/ffprobe", QFileDevice::ReadOwner);
    EXPECT_FALSE(_has_alpha(clip));
    EXPECT_EQ(_alpha_cache_size(), 0u);

    // A probe ended by a stop: registered, killed, not kept.
    fake.script("ffprobe", fake.log_line() + "exec sleep 30");
    auto answer = std::async(std::launch::async, [&] { return _has_alpha(clip); });
    const auto until = std::chrono::steady_clock::now() + ovx::test::test_limit(std::chrono::seconds(10));
    // Wait until the probe runs (its script has logged) before stopping it.
    while ((active_proc_count() == 0 || fake.runs() == 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(active_proc_count(), 0) << "the probe was not registered";
    set_abort();
    kill_active_procs();
    ASSERT_EQ(answer.wait_for(ovx::test::test_limit(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    clear_abort();
    EXPECT_EQ(_alpha_cache_size(), 0u);

    fake.script("ffprobe", fake.log_line() + "echo yuva420p");
    EXPECT_TRUE(_has_alpha(clip));
    EXPECT_EQ(fake.runs(), 2);
}

// The abort flag stays set after a Stop until the next batch starts; the
// previews ask about overlay material meanwhile and need real answers. Only a
// Stop that comes while a query runs may end it.
TEST(OverlayMediaQueries, AnswerWhileTheStopFlagIsStillSet)
{
    _alpha_cache_clear();
    test::FakeToolHome fake;
    fake.script("ffprobe", fake.log_line() + "sleep 0.5\necho yuva420p");
    fake.script("ffmpeg", fake.log_line() + "sleep 0.5\nhead -c 768 /dev/zero");
    TempDir t;
    t.write("clip.mov", "x");

    struct FlagSet {
        FlagSet() { set_abort(); }
        ~FlagSet() { clear_abort(); }
    } stopped_earlier;
    EXPECT_TRUE(_has_alpha(t.file("clip.mov")));
    EXPECT_EQ(_alpha_cache_size(), 1u);
    EXPECT_EQ(_detect_bg_color(t.file("clip.mov")), QStringLiteral("black"));
    EXPECT_EQ(fake.runs(), 2);
}
