// The normalisation's clip probe: which source answers, and unreadable clips.
#include "common/values.h"
#include "config/run_tool.h"
#include "engine/mp4_probe/track_facts.h"
#include "engine/normalize/card_cache.h"
#include "engine/normalize/clip_info.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/norm_test_files.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::asset_normalize;

TEST(NormProbe, SourcesInOrder)
{
    test::TempDir d;
    const QString clip = d.file("track1/a.mp4");
    QDir().mkpath(d.file("track1"));
    ASSERT_TRUE(QFile::copy(test::make_clip(test::clip_spec(1.0, [](test::ClipSpec&) {})), clip));
    const qint64 size = QFileInfo(clip).size();

    // A card that knows the clip under another codec name: its record answers
    // only when the card cache is allowed and no fresh probe is asked.
    const std::string key = "track1/a.mp4|" + std::to_string(size);
    Json sig = Json::array({"known", "Main", "yuv420p", "", "1/12800", "25.00", "1:1", Json::array({"aac", 44100, 2}),
                            Json::array({"dur", "OK"}), Json::array({320, 240}), "", "", "LC", 0, 1, 0});
    normalize::set_card_caches(Json::array({Json{{"_v", 6}, {"items", Json{{key, sig}}},
                                                 {"extra", Json{{key, Json::array({1, true, 0, size, 25.0, 1.0})}}}}}));
    EXPECT_EQ((*probe(clip))["codec"], "known");
    EXPECT_EQ((*probe(clip, true))["codec"], "h264");
    const auto engine = probe(clip, false, false);
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)["codec"], "h264");
    EXPECT_EQ((*engine)["w"], 320);
    EXPECT_GT((*engine)["dur"].get<double>(), 0.5);
    normalize::set_card_caches(nullptr);
    // The engine's record, as the file stores it.
    Json stored = *_from_dedup_cache(clip, false);
    normalize::apply_track_facts(stored, mp4::read_track_facts(clip), true);
    EXPECT_EQ(stored, *engine);
}

TEST(NormProbe, UnreadableClipsGiveNone)
{
    test::TempDir d;
    EXPECT_FALSE(probe(d.file("missing.mp4")));
    EXPECT_FALSE(probe(d.write("empty.mp4", "")));
    EXPECT_FALSE(probe(d.write("junk.mp4", QByteArray(8192, '\x33'))));
    EXPECT_FALSE(probe(test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) { s.vcodec = ""; }))));
    // A pipe or a device under a clip's name is no clip: none at once, and
    // neither our reader nor ffprobe is given it (both would wait on it).
    const QString fifo = d.file("pipe.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = d.file("zero.mp4");
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    for (const QString& p : {fifo, zero}) {
        SCOPED_TRACE(p.toStdString());
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(probe(p));
        EXPECT_FALSE(probe(p, true, false));
        EXPECT_LT(t.elapsed(), ovx::test::test_limit_ms(1000));
        EXPECT_TRUE(not_a_clip_file(p));
    }
    EXPECT_EQ(unreadable_reason(fifo), QStringLiteral("不是普通文件（命名管道）"));
    EXPECT_EQ(unreadable_reason(zero), QStringLiteral("不是普通文件（设备）"));
    EXPECT_EQ(unreadable_reason(d.file("junk.mp4")), QStringLiteral("读不出参数（文件损坏或格式不支持）"));
}

TEST(NormProbe, SizesAsStoredAndTheRotation)
{
    // Stored 284x160, shown portrait: the engine's probe turns the size, the
    // record gives it back as stored, with the rotation.
    const QString clip = test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) {
        s.width = 284;
        s.height = 160;
        s.bframes = 0;
        s.rotation = 90;
    }));
    for (const bool fresh : {false, true}) {
        const auto info = probe(clip, fresh, false);
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)["w"], 284);
        EXPECT_EQ((*info)["h"], 160);
        EXPECT_EQ((*info)["rotation"], 270);
        EXPECT_EQ((*info)["bframes"], 0);
        EXPECT_FALSE(normalize::shown_landscape(*info));
        const QStringList why = clip_reasons(*info, Json{{"w", 160}, {"h", 284}});
        EXPECT_TRUE(why.contains("尺寸（284x160）")) << why.join("；").toStdString();
        EXPECT_TRUE(why.contains("旋转标记（90°）")) << why.join("；").toStdString();
    }
}

TEST(NormProbe, CopyReadyTakesInWhatACopyJoinCompares)
{
    normalize::set_target(1080, 1920);
    normalize::set_fps(30);
    normalize::set_bitrate(5000);
    const Json ok{{"codec", "h264"},     {"profile", "Main"},   {"pix", "yuv420p"},   {"cs", "bt709"},   {"tb", "1/30"},
                  {"fps", 30.0},         {"avg_fps", 30.0},     {"sar", "1:1"},       {"a_codec", "aac"}, {"a_sr", 44100},
                  {"a_ch", 2},           {"dur_gap", 0.0},      {"w", 1080},          {"h", 1920},
                  {"field_order", "progressive"},               {"a_prof", "LC"},     {"bframes", 0},
                  {"bit_rate", 3000000}, {"first_is_key", true}, {"avcc", "a1a1a1a1a1a1a1a1"}, {"level", 4.0}};
    const Json ref = Json::array({"b2b2b2b2b2b2b2b2", "a1a1a1a1a1a1a1a1"});
    struct Case {
        const char* what;
        Json change;
        Json ref;
        QStringList want;
    };
    const Case cases[] = {
        {"a clip like the products", Json::object(), ref, {}},
        {"one fingerprint as text", Json::object(), "a1a1a1a1a1a1a1a1", {}},
        {"no colour tags", {{"cs", ""}}, ref, {"色彩空间（未标注）"}},
        {"another level", {{"level", 5.1}}, ref, {"编码级别（5.1）"}},
        {"both", {{"cs", ""}, {"level", 5.1}}, ref, {"色彩空间（未标注）", "编码级别（5.1）"}},
        {"another decoder configuration", {{"avcc", "c3c3c3c3c3c3c3c3"}}, ref, {"SPS/PPS（与成品不同）"}},
        {"no decoder configuration read", {{"avcc", ""}}, ref, {"SPS/PPS（读不出）"}},
        {"no product yet: not compared", {{"avcc", "c3c3c3c3c3c3c3c3"}}, nullptr, {}},
        {"a standard reason comes alone", {{"rotation", 90}, {"cs", ""}}, ref, {"旋转标记（90°）"}},
    };
    for (const Case& c : cases) {
        Json info = ok;
        info.update(c.change);
        EXPECT_EQ(copy_ready_reasons(info, nullptr, c.ref), c.want) << c.what;
    }
    // A batch leaves a clip alone only against a reference.
    EXPECT_TRUE(copy_ready_with(ok, nullptr, ref, {}));
    EXPECT_FALSE(copy_ready_with(ok, nullptr, nullptr, {}));
    EXPECT_FALSE(copy_ready_with(ok, nullptr, Json::array({""}), {}));
    // The products' level follows the target: 4.0 up to 1080x1920 at 30.
    EXPECT_EQ(copy_ready_reasons(ok, Json{{"w", 720}, {"h", 1280}}, ref),
              QStringList{"尺寸（1080x1920）"});
    Json small = ok;
    small["w"] = 720;
    small["h"] = 1280;
    EXPECT_TRUE(copy_ready_reasons(small, Json{{"w", 720}, {"h", 1280}}, ref).isEmpty());
}

// What the records of real clips tell the operator, whichever probe answers:
// the clip's own B-frame count and interlace tag, the order of its streams,
// a picture under a video's name, and a clip whose data ends early.
TEST(NormProbe, RealClipsNamedAsTheyAre)
{
    normalize::set_target(1080, 1920);
    normalize::set_fps(30);
    normalize::set_bitrate(5000);
    test::TempDir d;
    const QString made = test::standard_clip(d);
    ASSERT_FALSE(made.isEmpty());

    // A product cut short: its index (at the front) promises more than it holds.
    const QByteArray whole = test::read_all(made);
    const QString cut = d.write("cut/short.mp4", whole.left(whole.size() * 6 / 10));
    // A picture and a text under a video's name.
    const QString pic = d.file("pic/picture.mp4");
    QDir().mkpath(d.file("pic"));
    {
        RunSpec rs;
        rs.timeout_ms = ovx::test::test_limit_ms(60000);
        ASSERT_TRUE(run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1",
                                        "-f", "image2", "-c:v", "mjpeg", pic},
                             rs)
                        .ok());
    }
    const QString text = d.write("txt/notes.mp4", "a shopping list, not a clip\n");

    struct Case {
        const char* what;
        QString path;
        QString want;  // a reason the record gives
    };
    const Case cases[] = {
        {"two B-frames", test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) { s.bframes = 2; })), "B帧（2）"},
        {"one B-frame", test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) { s.bframes = 1; })), "B帧（1）"},
        {"top field first", test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) {
             s.interlaced = true;
             s.bframes = 0;
         })),
         "隔行标记（tt）"},
        {"the sound first", test::make_clip(test::clip_spec(1.0, [](test::ClipSpec& s) {
             s.audio_first = true;
             s.bframes = 0;
         })),
         "轨道顺序（声音在画面前）"},
        {"a picture", pic, "不是视频（jpeg 图片）"},
        {"cut short", cut, CLIP_CUT_SHORT_TEXT},
    };
    for (const Case& c : cases) {
        for (const bool fresh : {false, true}) {  // the engine's probe, then the normalisation's own
            const auto info = probe(c.path, fresh, false);
            ASSERT_TRUE(info) << c.what;
            const QStringList why = copy_ready_reasons(*info, nullptr, nullptr, c.path);
            EXPECT_TRUE(why.contains(c.want)) << c.what << " fresh=" << fresh << ": " << why.join("；").toStdString();
        }
    }
    // The whole product passes; what is no video is unreadable or named so.
    EXPECT_TRUE(copy_ready_reasons(*probe(made, false, false), nullptr, nullptr, made).isEmpty());
    EXPECT_FALSE(probe(text, false, false));
    EXPECT_EQ(normalize::not_video_reason(*probe(pic, false, false)), "不是视频（jpeg 图片）");
}
