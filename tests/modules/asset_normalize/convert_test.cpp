// Re-encoding one clip with the real ffmpeg: in place and into an output
// folder, the fallback from a hardware encoder that fails, and the ways out
// that must leave the source as it was and no temporary product behind.
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "engine/normalize/standard_check.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "modules/asset_normalize/encoder_args.h"
#include "modules/asset_normalize/publish.h"
#include "modules/asset_normalize/verify.h"
#include "platform/tree_kill.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "modules/asset_normalize/norm_test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::asset_normalize;
using test::ClipSpec;
using test::TempDir;
using test::md5;

namespace {

QString copy_in(const TempDir& d, const QString& name, const ClipSpec& spec)
{
    const QString to = d.file(name);
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(test::make_clip(spec), to));
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return to;
}

Json report(const QString& p)
{
    return json_parse(test::ffprobe_json(p)).value_or(Json::object());
}

QStringList temp_leftovers(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.toLower().contains(".ovx_tmp"))
            out << p;
    }
    return out;
}

// ffmpeg processes below this test process.
int ffmpeg_children()
{
    int n = 0;
    for (const pid_t p : platform::descendants_of(::getpid())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(p));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "ffmpeg") {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
            stat.open(QIODevice::ReadOnly);
            ADD_FAILURE() << "left: " << stat.readAll().toStdString();
            ++n;
        }
    }
    return n;
}

ClipSpec landscape(double seconds = 1.0)
{
    return test::clip_spec(seconds, [](ClipSpec& s) {
        s.width = 1280;
        s.height = 720;
        s.fps = "25";
    });
}

class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        normalize::set_target(1080, 1920);
        normalize::set_fps(30);
        normalize::set_bitrate(5000);
        _FINAL_TAKEN.clear();
    }
    void TearDown() override { _FINAL_TAKEN.clear(); }
    TempDir dir;
};

}  // namespace

TEST(ConvertParts, NamesAndFilterChain)
{
    const std::pair<const char*, const char*> stems[] = {
        {"/in/clip.mov", "clip"}, {"/in/a.b.mov", "a.b"}, {"/in/.hidden", ".hidden"}, {"/in/.x.mp4", ".x"}, {"noext", "noext"}};
    for (const auto& [path, stem] : stems)
        EXPECT_EQ(file_stem(path), QString::fromUtf8(stem)) << path;
    EXPECT_TRUE(QRegularExpression("^/out/clip_[0-9a-f]{8}\\.ovx_tmp\\.mp4$").match(temp_product_path("/in/clip.mov", "/out")).hasMatch());
    EXPECT_TRUE(QRegularExpression("^/in/clip_[0-9a-f]{8}\\.ovx_tmp\\.mp4$").match(temp_product_path("/in/clip.mov", "")).hasMatch());
    // clip.mp4 and clip.mov in one folder never share a temporary product.
    EXPECT_NE(temp_product_path("/in/clip.mp4", ""), temp_product_path("/in/clip.mov", ""));
    EXPECT_EQ(temp_product_path("/in/x/../clip.mov", "/out"), temp_product_path("/in/clip.mov", "/out"));

    EXPECT_EQ(video_filter(Json{{"field_order", "progressive"}}, 1, 1080, 1920, 30.0, false),
              "transpose=1,scale=1080:1920:force_original_aspect_ratio=decrease,pad=1080:1920:(ow-iw)/2:(oh-ih)/2,"
              "setsar=1,fps=30.0,format=yuv420p,scale=in_range=auto:out_range=tv");
    EXPECT_EQ(video_filter(Json{{"field_order", "TT"}}, 3, 720, 1280, 29.97, true),
              "yadif=mode=send_frame:parity=auto:deint=all,transpose=1,transpose=1,scale=720:1280:force_original_aspect_ratio="
              "increase,crop=720:1280,setsar=1,fps=29.97,format=yuv420p,scale=in_range=auto:out_range=tv");
    EXPECT_EQ(video_filter(Json::object(), 5, 0, 0, 60.0, false), "setsar=1,fps=60.0,format=yuv420p,scale=in_range=auto:out_range=tv");
    // The frames the picture plays end it, however short its last is read
    // (a 29.97 clip of 3.003 s at 30: 90, not the 91 a rounding up gives).
    EXPECT_EQ(video_filter(Json{{"v_plays", 3.003}}, 0, 0, 0, 30.0, false),
              "setsar=1,fps=30.0:eof_action=pass,trim=end_frame=90,format=yuv420p,scale=in_range=auto:out_range=tv");
    for (const Json& fo : {Json("Unknown"), Json("PROGRESSIVE"), Json(nullptr), Json("")})
        EXPECT_FALSE(video_filter(Json{{"field_order", fo}}, -1, 0, 0, 30.0, false).startsWith("yadif")) << fo;
}

// Every attempt, on every encoder, gives its output one picture description:
// whatever chroma siting or colour tags the source carries, it does not reach
// the product's parameter sets.
TEST(ConvertParts, EveryEncoderGetsThePinnedPictureDescription)
{
    const Json sources[] = {Json{{"field_order", "progressive"}, {"a_sr", 44100}},
                            Json{{"pix", "yuvj420p"}, {"cs", "bt470bg"}, {"a_sr", 0}}};
    for (const char* enc : {"libx264", "h264_nvenc", "h264_qsv", "h264_amf"}) {
        ScopedEncoderChoice choice([enc] { return QString::fromLatin1(enc); });
        for (const Json& info : sources) {
            const EncodePlan plan = plan_encode("/in/c.mov", info, "/in/c.ovx_tmp.mp4", {});
            for (const bool gpu : {true, false}) {
                const QStringList a = plan.args(gpu, {});
                for (const auto& [opt, want] : {std::pair{"-chroma_sample_location", "left"}, {"-color_range", "tv"},
                                                {"-colorspace", "bt709"}, {"-color_primaries", "bt709"},
                                                {"-color_trc", "bt709"}}) {
                    EXPECT_EQ(a.count(opt), 1) << enc << " " << opt;
                    const qsizetype at = a.indexOf(opt);
                    ASSERT_GE(at, 0) << enc << " " << opt;
                    EXPECT_EQ(a.value(at + 1), want) << enc << " " << opt;
                    // Output options: after the last input, before the output.
                    EXPECT_GT(at, a.lastIndexOf("-i")) << enc << " " << opt;
                }
                EXPECT_EQ(a.value(a.indexOf("-c:v") + 1), gpu ? QString::fromLatin1(enc) : QStringLiteral("libx264"));
            }
        }
    }
}

// Tracks that end apart are converted as a player plays them: the last
// picture held under a sound's tail, silence after a sound that stops early;
// a coder's closing frame of sound changes nothing. The product is then
// checked against the clip as it plays (its longer track, the held frames).
TEST(ConvertParts, TracksThatEndApart)
{
    const Json base{{"a_sr", 44100}, {"dur", 2.0}, {"v_plays", 2.0}, {"frames", 60}, {"fps", 30.0}, {"avg_fps", 30.0}};
    auto plan = [&](const Json& change) {
        Json info = base;
        info.update(change);
        return plan_encode("/in/c.mp4", info, "/out/c.mp4", ConvertOptions{});
    };
    auto arg_after = [](const EncodePlan& p, const char* opt) {
        const qsizetype i = p.head.indexOf(QString::fromLatin1(opt));
        return i >= 0 && i + 1 < p.head.size() ? p.head[i + 1] : QString();
    };
    struct Case {
        const char* name;
        Json change;
        const char* vf_end;  // how the picture's filters end
        const char* af;
        double held;
    };
    const Case cases[] = {
        {"as long", {{"a_plays", 2.0}}, "out_range=tv", "aresample=async=1:first_pts=0", 0.0},
        {"a coder's closing frame", {{"a_plays", 2.046}}, "out_range=tv", "aresample=async=1:first_pts=0", 0.0},
        // More than a frame and a coded sound frame: the card's re-encodes
        // hold it too.
        {"a tail of two frames", {{"a_plays", 2.0625}, {"dur", 2.0625}}, "tpad=stop_mode=clone:stop_duration=0.062",
         "aresample=async=1:first_pts=0", 0.0625},
        {"0.25 s longer", {{"a_plays", 2.25}, {"dur", 2.25}}, "tpad=stop_mode=clone:stop_duration=0.250",
         "aresample=async=1:first_pts=0", 0.25},
        {"0.5 s longer", {{"a_plays", 2.5}, {"dur", 2.5}}, "tpad=stop_mode=clone:stop_duration=0.500",
         "aresample=async=1:first_pts=0", 0.5},
        {"0.5 s shorter", {{"a_plays", 1.5}}, "out_range=tv", "aresample=async=1:first_pts=0,apad=whole_dur=2.000", 0.0},
        {"sound length unknown", Json::object(), "out_range=tv", "aresample=async=1:first_pts=0", 0.0},
    };
    for (const Case& c : cases) {
        const EncodePlan p = plan(c.change);
        EXPECT_TRUE(arg_after(p, "-vf").endsWith(QString::fromLatin1(c.vf_end))) << c.name << " " << arg_after(p, "-vf").toStdString();
        EXPECT_EQ(arg_after(p, "-af"), QString::fromLatin1(c.af)) << c.name;
        EXPECT_DOUBLE_EQ(p.held_s, c.held) << c.name;
    }
    // What the product is checked against.
    Json info = base;
    info.update(Json{{"a_plays", 2.5}, {"dur", 2.0}});
    const ClipInfo want = as_converted(info, plan(Json{{"a_plays", 2.5}}));
    EXPECT_EQ(want["dur"], 2.5);
    EXPECT_EQ(want["frames"], 75);
    EXPECT_EQ(as_converted(base, plan(Json::object())), base);
}

TEST_F(ConvertTest, InPlaceToTheStandardUnderTheSameName)
{
    const QString src = copy_in(dir, "clip.mkv", test::clip_spec(1.0, [](ClipSpec& s) {
        s.width = 1280;
        s.height = 720;
        s.fps = "25";
        s.pix_fmt = "yuv422p";
        s.profile = "high422";
        s.acodec = "libmp3lame";
        s.audio_rate = 48000;
        s.audio_channels = 1;
        s.container = "mkv";
    }));
    const auto info = probe(src, false, false);
    ASSERT_TRUE(info);
    const ConvertResult r = convert_one(src, *info, false);
    ASSERT_EQ(r.status, u"converted") << r.text.toStdString();
    EXPECT_GT(r.seconds, 0.0);
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());
    ASSERT_TRUE(QFileInfo::exists(src));

    const Json rep = report(src);
    const Json& v = test::report_stream(rep, "video");
    const Json& a = test::report_stream(rep, "audio");
    EXPECT_EQ(v["width"], 1080);
    EXPECT_EQ(v["height"], 1920);
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["color_space"], "bt709");
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_EQ(v["time_base"], "1/30");
    EXPECT_EQ(v["profile"], "Main");
    EXPECT_EQ(v["level"], 40);
    EXPECT_EQ(v["has_b_frames"], 0);
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["profile"], "LC");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_TRUE(QString::fromStdString(rep["format"]["format_name"].get<std::string>()).contains("mp4"));

    const auto after = probe(src, false, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(normalize::standard_reasons(*after, nullptr, nullptr, src), QStringList());
}

TEST_F(ConvertTest, OutputFolderTurnedAndFilledSourceKept)
{
    const QString src = copy_in(dir, "in/wide.mp4", landscape());
    const QByteArray before = md5(src);
    const QString out = dir.file("out/wide_顺时针90");
    ConvertOptions o;
    o.rotate = 1;
    o.out_dir = out;
    o.fill = true;
    const ConvertResult r = convert_one(src, *probe(src, false, false), false, {}, o);
    ASSERT_EQ(r.status, u"converted") << r.text.toStdString();
    EXPECT_EQ(md5(src), before);
    const QString product = out + "/wide.mp4";
    ASSERT_TRUE(QFileInfo::exists(product));
    const Json rep = report(product);
    const Json& v = test::report_stream(rep, "video");
    EXPECT_EQ(v["width"], 1080);
    EXPECT_EQ(v["height"], 1920);
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());
    // A second product of that stem takes the next free name.
    const ConvertResult r2 = convert_one(src, *probe(src, false, false), false, {}, o);
    ASSERT_EQ(r2.status, u"converted") << r2.text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out + "/wide(1).mp4"));
}

TEST_F(ConvertTest, SilentAndInterlacedSources)
{
    const QString silent = copy_in(dir, "silent.mp4", test::clip_spec(1.0, [](ClipSpec& s) { s.audio_tracks = 0; }));
    const auto si = probe(silent, false, false);
    ASSERT_TRUE(si);
    EXPECT_EQ((*si)["a_sr"], 0);
    ASSERT_EQ(convert_one(silent, *si, false).status, u"converted");
    const Json rep = report(silent);
    const Json& a = test::report_stream(rep, "audio");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_LT(std::abs(std::stod(rep["format"]["duration"].get<std::string>()) - 1.0), 0.1);

    const QString inter = copy_in(dir, "inter.mp4", test::clip_spec(1.0, [](ClipSpec& s) {
        s.interlaced = true;
        s.width = 720;
        s.height = 576;
    }));
    const auto ii = probe(inter, false, false);
    ASSERT_TRUE(ii);
    ASSERT_NE((*ii)["field_order"], "progressive");
    ASSERT_NE((*ii)["field_order"], "");
    ASSERT_EQ(convert_one(inter, *ii, false).status, u"converted");
    const Json rep2 = report(inter);
    EXPECT_EQ(test::report_stream(rep2, "video")["field_order"], "progressive");
}

TEST_F(ConvertTest, StopWhileFfmpegRuns)
{
    // The hardware attempt is stopped; no software attempt follows.
    ScopedEncoderChoice choice([] { return QStringLiteral("libx264"); });
    const QString src = copy_in(dir, "long.mp4", landscape(4.0));
    const QByteArray before = md5(src);
    const auto info = probe(src, false, false);
    ASSERT_TRUE(info);
    std::atomic<bool> stop{false};
    auto holder = std::make_shared<ProcHolder>();
    std::atomic<pid_t> seen{0};
    // The batch's stop: set the flag, then end the running encoder with its tree.
    std::thread stopper([&] {
        for (int i = 0; i < 6000 && !holder->get(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (auto p = holder->get()) {
            seen = p->pid();
            stop = true;
            p->kill_tree();
        }
    });
    ConvertOptions o;
    o.stop_flag = [&] { return stop.load(); };
    o.proc_holder = holder;
    const ConvertResult r = convert_one(src, *info, true, {}, o);
    stopper.join();
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(r.status, u"stopped");
    EXPECT_EQ(r.seconds, 0.0);
    EXPECT_EQ(r.text, u"");
    EXPECT_EQ(md5(src), before);
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());
    EXPECT_FALSE(holder->get());
    EXPECT_EQ(ffmpeg_children(), 0);
    EXPECT_NE(::kill(seen.load(), 0), 0);
}

TEST_F(ConvertTest, HardwareEncoderThatFailsFallsBackToLibx264)
{
    ScopedEncoderChoice nvenc([] { return QStringLiteral("h264_nvenc"); });
    const QString src = copy_in(dir, "a.mp4", test::clip_spec(1.0, [](ClipSpec&) {}));
    const auto info = probe(src, false, false);
    ASSERT_TRUE(info);
    const ConvertResult r = convert_one(src, *info, true);
    EXPECT_EQ(r.status, u"converted·CPU") << r.text.toStdString();

    const QString src2 = copy_in(dir, "b.mp4", test::clip_spec(1.0, [](ClipSpec&) {}));
    const QByteArray before = md5(src2);
    ConvertOptions o;
    o.allow_fallback = false;
    const ConvertResult r2 = convert_one(src2, *probe(src2, false, false), true, {}, o);
    EXPECT_EQ(r2.status, u"failed");
    EXPECT_FALSE(r2.text.isEmpty());
    EXPECT_LE(r2.text.size(), 160);
    EXPECT_EQ(md5(src2), before);
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());
}

TEST_F(ConvertTest, ASourceRewrittenDuringTheEncodeIsNotReplaced)
{
    const QString src = copy_in(dir, "growing.mp4", test::clip_spec(1.0, [](ClipSpec&) {}));
    const auto info = probe(src, false, false);
    ASSERT_TRUE(info);
    int calls = 0;
    ConvertOptions o;
    o.stop_flag = [&] {
        if (++calls == 2) {  // right after ffmpeg started: more of the file arrives
            QFile f(src);
            f.open(QIODevice::Append);
            f.write("more bytes");
        }
        return false;
    };
    const ConvertResult r = convert_one(src, *info, false, {}, o);
    EXPECT_EQ(r.status, u"failed");
    EXPECT_EQ(r.text, SRC_CHANGED_TEXT);
    EXPECT_TRUE(test::read_all(src).endsWith("more bytes"));
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());

    // A recovery conversion compares the source with the state its first-frame test saw.
    Json rec = *probe(src, false, false);
    rec["_recovery_source_stat"] = Json::array({1, 2});
    const ConvertResult r2 = convert_one(src, rec, false);
    EXPECT_EQ(r2.text, SRC_CHANGED_TEXT);
}

// Another file moved in over the source while it converts, with the same size
// and modification time: the product is not published over it.
TEST_F(ConvertTest, AFileMovedInWithTheSameSizeAndTimeSurvives)
{
    const QString src = copy_in(dir, "swap/clip.mp4", test::clip_spec(1.0, [](ClipSpec&) {}));
    const auto info = probe(src, false, false);
    ASSERT_TRUE(info);
    QByteArray other = test::read_all(src);
    for (qsizetype i = other.size() / 2; i < other.size() / 2 + 64; ++i)
        other[i] = char(~other[i]);
    const QString staged = dir.write("swap/.incoming", other);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(src).constData(), &st), 0);
    int calls = 0;
    ConvertOptions o;
    o.stop_flag = [&] {
        if (++calls == 2) {  // right after ffmpeg started
            EXPECT_EQ(::rename(QFile::encodeName(staged).constData(), QFile::encodeName(src).constData()), 0);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0), 0);
        }
        return false;
    };
    const ConvertResult r = convert_one(src, *info, false, {}, o);
    EXPECT_EQ(r.status, u"failed");
    EXPECT_EQ(r.text, SRC_CHANGED_TEXT);
    EXPECT_EQ(test::read_all(src), other);
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());
}

// A source too thin for the self-check to hold its stated length against the
// product: its product replaces it when it is as long as the source decodes
// to, and never when the source's data ends before its index says.
TEST_F(ConvertTest, AThinSourceIsHeldToWhatItDecodesTo)
{
    const ClipSpec thin = test::clip_spec(2.0, [](ClipSpec& s) {
        s.width = 1080;
        s.height = 1920;
        s.fps = "30";
        s.faststart = true;
        s.extra_args = {"-b:v", "250k", "-maxrate", "250k", "-bufsize", "250k"};
    });
    const QString whole = copy_in(dir, "thin/whole.mp4", thin);
    const auto info = probe(whole, false, false);
    ASSERT_TRUE(info);
    ASSERT_FALSE(source_trusted(*info));
    const ConvertResult r = convert_one(whole, *info, false);
    EXPECT_EQ(r.status, u"converted") << r.text.toStdString();
    EXPECT_NEAR((*probe(whole, false, false))["dur"].get<double>(), 2.0, 0.1);

    const QByteArray bytes = test::read_all(test::make_clip(thin));
    const QString cut = dir.write("thin/cut.mp4", bytes.left(bytes.size() * 6 / 10));
    const auto cut_info = probe(cut, false, false);
    ASSERT_TRUE(cut_info);
    const ConvertResult c = convert_one(cut, *cut_info, false);
    EXPECT_EQ(c.status, u"failed");
    EXPECT_EQ(c.text, CLIP_CUT_SHORT_TEXT);
    EXPECT_EQ(test::read_all(cut), bytes.left(bytes.size() * 6 / 10));
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());
}

TEST_F(ConvertTest, AFailedRunLeavesNothing)
{
    const QString junk = dir.write("junk.mp4", QByteArray(20000, '\x41'));
    const ConvertResult r = convert_one(junk, Json{{"a_sr", 44100}}, false);
    EXPECT_EQ(r.status, u"failed");
    EXPECT_FALSE(r.text.isEmpty());
    EXPECT_EQ(test::read_all(junk), QByteArray(20000, '\x41'));
    EXPECT_TRUE(temp_leftovers(dir.path()).isEmpty());
    // A target with a width but no height is the caller's error.
    ConvertOptions o;
    o.target = Json{{"w", 720}};
    EXPECT_THROW(convert_one(junk, Json::object(), false, {}, o), ValueError);
    // A stop asked before the first attempt.
    o.target = nullptr;
    o.stop_flag = [] { return true; };
    const ConvertResult s = convert_one(junk, Json::object(), false, {}, o);
    EXPECT_EQ(s.status, u"stopped");
}

// A clip trimmed by a stream copy stores frames it does not play (the edit
// list hides them): converted, it holds what it plays, and the self-check
// holds the product against that, short and long, main and high; so does a
// clip whose picture starts late behind an empty edit.
TEST_F(ConvertTest, ATrimmedClipIsConvertedToWhatItPlays)
{
    normalize::set_target(160, 284);
    struct Case {
        const char* what;
        ClipSpec spec;
        long long frames;  // what it plays, at 30 fps
    };
    auto cut = [](double seconds, const char* profile) {
        return test::clip_spec(seconds, [&](ClipSpec& s) {
            s.width = 160;
            s.height = 284;
            s.fps = "30";
            s.profile = profile;
            s.copy_from = 0.5;
        });
    };
    const Case cases[] = {
        {"2 s main, cut at 0.5 s", cut(2.0, "main"), 45},
        {"2 s high, cut at 0.5 s", cut(2.0, "high"), 45},
        {"20 s high, cut at 0.5 s", cut(20.0, "high"), 585},
        // Its empty edit is time too, from where the clip starts (its sound,
        // a little after the movie's zero): one of the B-frame delay's two frames.
        {"an empty edit first (a copy join of clips with B-frames)", test::clip_spec(1.0, [](ClipSpec& s) {
             s.width = 160;
             s.height = 284;
             s.fps = "30";
             s.profile = "high";
             s.join_copies = 2;
         }),
         61},
    };
    for (const Case& c : cases) {
        const QString src = copy_in(dir, QStringLiteral("%1.mp4").arg(&c - cases), c.spec);
        const auto info = probe(src, false, false);
        ASSERT_TRUE(info) << c.what;
        EXPECT_TRUE(info->contains("edit_list")) << c.what;
        EXPECT_EQ((*info)["frames"], c.frames) << c.what;
        EXPECT_TRUE(copy_ready_reasons(*info, nullptr, nullptr, src).value(0).startsWith("无损剪辑过（")) << c.what;
        const ConvertResult r = convert_one(src, *info, false);
        ASSERT_EQ(r.status, u"converted") << c.what << ": " << r.text.toStdString();
        const auto after = probe(src, false, false);
        ASSERT_TRUE(after) << c.what;
        EXPECT_FALSE(after->contains("edit_list")) << c.what;
        EXPECT_NEAR(double((*after)["frames"].get<long long>()), double(c.frames), 2.0) << c.what;
        EXPECT_NEAR(require_num(member(*after, "dur"), "dur"), double(c.frames) / 30.0, 0.1) << c.what;
    }
}
