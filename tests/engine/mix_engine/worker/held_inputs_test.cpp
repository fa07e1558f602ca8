// A batch holds the files its plan names once for all its outputs at its
// start: a picture renamed or replaced by a sync tool while the batch runs is
// still on every output (real ffmpeg, a pixel region of each output); a row's
// folder emptied meanwhile fails the outputs after it by name; a music file
// that is no music fails every output for that one input, named; what the
// start cannot hold is said before anything is made, and a temporary folder
// too full to hold the files stops the batch on its disk.
#include "engine/mix_engine/worker/held_inputs.h"

#include "config/run_tool.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/naming/output_name.h"
#include "platform/paths.h"
#include "real_media_support.h"
#include "support/memory_disk.h"

#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

constexpr int kBatchLimitMs = 600000;

RunSpec tool_spec()
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    return rs;
}

// The picture "广审图.png" in `dir`, the first frame of an ffmpeg source.
QString picture_of(const TempDir& dir, const char* source)
{
    const QString out = dir.file(QStringLiteral("广审图.png"));
    const RunResult r = run_tool(
        "ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", out},
        tool_spec());
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    return out;
}

// An output-sized picture, transparent but for an opaque red square at its
// top left.
QString red_corner_picture(const TempDir& dir)
{
    return picture_of(dir, "color=c=red:s=240x240,format=rgba,pad=1080:1920:0:0:color=0x00000000");
}

// The mean colour of a square of a video's first frame.
std::array<int, 3> mean_rgb(const QString& video, int x, int y, int side)
{
    const RunResult r = run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", video, "-frames:v", "1", "-vf",
                                            QStringLiteral("crop=%1:%1:%2:%3").arg(side).arg(x).arg(y), "-f",
                                            "rawvideo", "-pix_fmt", "rgb24", "-"},
                                 tool_spec());
    std::array<long long, 3> sum{};
    const qsizetype px = r.out.size() / 3;
    for (qsizetype i = 0; i < px * 3; ++i)
        sum[std::size_t(i % 3)] += static_cast<unsigned char>(r.out[i]);
    if (px == 0)
        return {-1, -1, -1};
    return {int(sum[0] / px), int(sum[1] / px), int(sum[2] / px)};
}

bool red(const std::array<int, 3>& c)
{
    return c[0] > 180 && c[1] < 80 && c[2] < 80;
}

// Two tracks of two clips each: four combinations.
struct Footage {
    TempDir src;
    Json tracks = Json::array();
    Footage()
    {
        for (int t = 0; t < 2; ++t) {
            const QString letter(QChar('a' + t));
            Json clips = Json::array();
            for (int n = 1; n <= 2; ++n)
                clips.push_back(u8(src.write(QStringLiteral("%1/%1%2.mp4").arg(letter).arg(n),
                                             read_all(make_clip(card_clip_spec(t * 120 + n * 30))))));
            tracks.push_back(Json{{"name", u8(letter.toUpper())}, {"path", u8(src.file(letter))}, {"clips", clips},
                                  {"count", 2}, {"tid", u8(QUuid::createUuid().toString(QUuid::Id128))}});
        }
    }
    // One job at a time, so what a test changes after the first output comes
    // before every later output's join.
    std::unique_ptr<MixWorker> worker(const QString& out, const QString& mode, const Json& params, long long count,
                                      const Json& bgm = Json()) const
    {
        MixWorkerOptions o;
        o.card_uid = u8(QUuid::createUuid().toString(QUuid::Id128));
        o.dedup_mode = mode;
        o.even_spread = true;
        o.batch_tag = "held";
        o.name_fn = [](const Combo& c) { return naming::build_output_name("op", "产品", c); };
        o.parallel = 1;
        o.src_dir = src.path();
        o.dedup_params = Json{{u8(mode), params}};
        o.bgm = bgm;
        o.param_cache = Json::object();
        return std::make_unique<MixWorker>(tracks, count, out, std::move(o));
    }
};

// The clean-water set as a card's launch makes it: the picture over the whole
// frame at full strength.
Json qing_set(const QString& picture)
{
    Json q = dedup::DEFAULT_PARAMS();
    q["border_enable"] = true;
    q["border_dir"] = u8(picture);
    q["border_file"] = u8(picture);
    q["border_a_min"] = 1.0;
    q["border_a_max"] = 1.0;
    q["_force_border"] = u8(picture);
    return q;
}

bool replace_by(const QString& path, const QByteArray& bytes, const TempDir& dir)
{
    const QString tmp = dir.write(QStringLiteral("sync.tmp"), bytes);
    return std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) == 0;
}

using HeldInputsRun = RealMediaRunTest;
using HeldInputsStart = RunTest;

// A batch of one clip on stand-in tools, as the start's tests run it: the
// mode, its set and the music.
std::unique_ptr<MixWorker> start_worker(const TempDir& root, const TempDir& outs, const QString& mode,
                                        const Json& params, const Json& bgm)
{
    MixWorkerOptions o;
    o.parallel = 1;
    o.batch_tag = "tag";
    o.dedup_mode = mode;
    o.dedup_params = Json{{u8(mode), params}};
    o.bgm = bgm;
    return std::make_unique<MixWorker>(clip_tracks(root, {1}), 1, outs.file("out"), std::move(o));
}

}  // namespace

TEST_F(HeldInputsRun, APictureRenamedOrReplacedAfterTheFirstOutputIsOnEveryOutput)
{
    const struct {
        const char* label;
        std::function<bool(const QString& pic, const TempDir& dir)> change;
    } cases[] = {
        {"renamed", [](const QString& pic, const TempDir&) { return QFile::rename(pic, pic + ".old"); }},
        {"replaced by a text", [](const QString& pic, const TempDir& dir) { return replace_by(pic, "not a picture\n", dir); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Footage footage;
        TempDir pics, outs;
        const QString pic = red_corner_picture(pics);
        auto w = footage.worker(outs.file("out"), "qing", qing_set(pic), 3);
        RunSeams seams;
        std::atomic<bool> changed{false};
        seams.after_publish = [&](const QString&) {
            if (!changed.exchange(true)) {
                EXPECT_TRUE(c.change(pic, pics));
            }
        };
        w->set_seams(seams);
        Recorder rec(*w);
        run_worker(*w, kBatchLimitMs);
        EXPECT_TRUE(changed.load());
        EXPECT_EQ(rec.error(), QString());
        const QStringList results = rec.finished();
        ASSERT_EQ(results.size(), 3) << rec.statuses().join('\n').toStdString();
        for (const QString& out : results) {
            EXPECT_TRUE(red(mean_rgb(out, 60, 60, 100))) << "no picture on " << out.toStdString();
            EXPECT_FALSE(red(mean_rgb(out, 600, 1200, 100))) << "the clip under the picture " << out.toStdString();
        }
        EXPECT_TRUE(entries(held_root()).isEmpty()) << "the held files go with the batch";
    }
}

// A row of the plan picks its file per output from a folder: emptied once
// the first output is joined, the outputs after it fail, each naming the
// folder, and none is made without its overlay.
TEST_F(HeldInputsRun, AnOverlayFolderEmptiedAfterTheFirstOutputFailsTheRestByName)
{
    Footage footage;
    TempDir pics, outs;
    const QString folder = pics.file("叠加");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString overlay = folder + "/corner.png";
    ASSERT_TRUE(QFile::copy(red_corner_picture(pics), overlay));
    Json set = dedup::DEFAULT_PARAMS();
    set["overlays"] = Json::array({Json{{"type", "auto"}, {"dir", u8(folder)}, {"enable", true}, {"alpha_min", 1.0},
                                        {"alpha_max", 1.0}, {"key_mode", "none"}}});
    auto w = footage.worker(outs.file("out"), "final", set, 3);
    RunSeams seams;
    std::atomic<int> joins{0};
    seams.media.join = [&](const JoinCall& c) {
        if (++joins == 2)
            QFile::remove(overlay);
        return concat_videos(c.clips, c.output_path, c.dedup_params, c.bgm, c.on_bad_file, false, c.allow_prep,
                             c.out_bitrate, c.ov_used);
    };
    w->set_seams(seams);
    Recorder rec(*w);
    run_worker(*w, kBatchLimitMs);
    const QStringList results = rec.finished();
    ASSERT_EQ(results.size(), 1) << rec.statuses().join('\n').toStdString();
    EXPECT_TRUE(red(mean_rgb(results[0], 60, 60, 100))) << "no overlay on " << results[0].toStdString();
    const OutputTally t = rec.tally();
    EXPECT_EQ(t.failed, 3) << "every other combination was tried";
    EXPECT_TRUE(all_failed_for_one_input(t));
    EXPECT_EQ(t.input.kind, InputFault::Kind::overlay);
    EXPECT_EQ(t.input.path, folder);
    EXPECT_EQ(input_failed_text(t), QStringLiteral("%1 条成片都没做成：叠加素材读不了：").arg(t.failed) + folder +
                                        QStringLiteral("（文件夹里没有能用的文件了）"));
}

// A music file that is no music fails every output for that one input: the
// tally names the file as the card names it (not the batch's copy), and no
// clip is blamed.
TEST_F(HeldInputsRun, AMusicFileThatIsNoMusicFailsEveryOutputByName)
{
    Footage footage;
    TempDir pics, outs;
    const QString music = pics.write("配乐.mp3", "a text, not music\n");
    const Json bgm{{"dir", u8(music)}, {"volume", 0.15}, {"replace", true}, {"fade", 0.5}};
    auto w = footage.worker(outs.file("out"), "qing", qing_set(red_corner_picture(pics)), 2, bgm);
    Recorder rec(*w);
    run_worker(*w, kBatchLimitMs);
    EXPECT_TRUE(rec.finished().isEmpty());
    const OutputTally t = rec.tally();
    EXPECT_EQ(t.failed, 4) << rec.statuses().join('\n').toStdString();
    EXPECT_TRUE(all_failed_for_one_input(t));
    EXPECT_EQ(t.input, (InputFault{InputFault::Kind::music, music, QStringLiteral("不是能读的媒体文件")}));
    for (const QString& s : rec.statuses())
        EXPECT_FALSE(s.contains(QStringLiteral("素材已排除"))) << s.toStdString();
}

// What the start cannot hold is said before anything is made: a clean-water
// batch without a picture ends naming it; a dedup batch goes without what is
// not there (its picture, an overlay, its music) and says so.
TEST_F(HeldInputsStart, WhatTheStartCannotHoldIsSaid)
{
    TempDir dir;
    const QString text = dir.write("x.png", "text");
    const QString empty = dir.file("empty");
    ASSERT_TRUE(QDir().mkpath(empty));
    const struct {
        const char* label;
        QString mode;
        Json params;
        Json bgm;
        const char* error;   // "": the batch goes on
        QString status;      // a status line it sends
        std::function<void(const JoinCall&)> check;
        QList<WentWithout> lost = {};  // what the batch's end is told it went without
        QString lost_text = {};
    } cases[] = {
        {"a clean-water picture that is no picture", "qing", qing_set(text), Json(), "广审图「%1」不是图片，这批没有开跑",
         QStringLiteral("⚠ 广审图「") + text + QStringLiteral("」不是图片，这批没有开跑"), nullptr},
        {"a dedup picture that is gone", "final", qing_set(dir.file("gone.png")), Json(), "",
         QStringLiteral("⚠ 广审图「") + dir.file("gone.png") + QStringLiteral("」找不到这个文件，这批出片不叠广审图"),
         [](const JoinCall& c) {
             EXPECT_FALSE(c.dedup_params.contains("_force_border"));
             EXPECT_EQ(c.dedup_params["border_enable"], false);
         },
         {{InputFault::Kind::picture, dir.file("gone.png"), QStringLiteral("找不到这个文件")}},
         QStringLiteral("广审图找不到这个文件，这批出片不叠广审图")},
        {"an overlay row's folder without files", "final",
         Json{{"overlays", Json::array({Json{{"dir", u8(empty)}, {"enable", true}}})}}, Json(), "",
         QStringLiteral("⚠ 叠加素材文件夹「") + empty + QStringLiteral("」里没有能用的文件，这批不叠这一层"),
         [](const JoinCall& c) { EXPECT_EQ(c.dedup_params["overlays"][0]["enable"], false); },
         {{InputFault::Kind::overlay, empty, QStringLiteral("文件夹里没有能用的文件")}},
         QStringLiteral("叠加素材 empty 文件夹里没有能用的文件，这批不叠这一层")},
        {"music that is not there", "final", Json{{"rate_min", 1.0}}, Json{{"dir", u8(dir.file("gone.mp3"))}}, "",
         QStringLiteral("⚠ 找不到背景音乐「") + dir.file("gone.mp3") + QStringLiteral("」，这批出片没有背景音"),
         [](const JoinCall& c) { EXPECT_TRUE(c.bgm.is_null()); },
         {{InputFault::Kind::music, dir.file("gone.mp3"), {}}}, QStringLiteral("找不到 BGM，这批出片没有背景音")},
        {"a music folder without music", "final", Json{{"rate_min", 1.0}}, Json{{"dir", u8(empty)}}, "",
         QStringLiteral("⚠ 背景音乐文件夹「") + empty + QStringLiteral("」里没有音乐，这批出片没有背景音"),
         [](const JoinCall& c) { EXPECT_TRUE(c.bgm.is_null()); },
         {{InputFault::Kind::music, empty, QStringLiteral("文件夹里没有音乐")}},
         QStringLiteral("BGM 文件夹里没有音乐，这批出片没有背景音")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root, outs;
        StubTools tools;
        const auto w = start_worker(root, outs, c.mode, c.params, c.bgm);
        w->set_seams(tools.seams());
        Recorder rec(*w);
        run_worker(*w);
        EXPECT_TRUE(rec.has_status(c.status)) << rec.statuses().join('\n').toStdString();
        // The fact of the run its end names, as a value.
        EXPECT_EQ(rec.went_without(), c.lost);
        EXPECT_EQ(went_without_text(rec.went_without()), c.lost_text);
        if (*c.error) {
            EXPECT_EQ(rec.error(), QString::fromUtf8(c.error).arg(text));
            EXPECT_EQ(tools.joins.load(), 0);
            continue;
        }
        EXPECT_EQ(rec.error(), QString());
        ASSERT_EQ(tools.join_calls().size(), 1u);
        c.check(tools.join_calls()[0]);
    }
}

// A temporary folder too full to take the held copies (music on a full disk,
// a large ad-review picture on a small one) stops the batch on that disk
// before anything is made, in the words of a join's full scratch; that disk
// is one of those the batch's temporary files go to, whatever disk its joins
// would use, so a run's lesson about it is asked about before the next one.
TEST_F(HeldInputsStart, ATemporaryFolderThatCannotHoldStopsTheBatchOnItsDisk)
{
    TempDir dir;
    const QString music = dir.write("配乐.mp3", QByteArray(64 * 1024, 'm'));
    // Noise does not compress: a picture of about 1.5 MB.
    const QString picture = picture_of(dir, "color=c=gray:s=540x960,noise=alls=100:allf=u,format=rgb24");
    ASSERT_GT(QFileInfo(picture).size(), 1024 * 1024);
    const struct {
        const char* label;
        QString mode;
        Json params;
        Json bgm;
        bool filled;  // every free byte of the disk taken first
    } cases[] = {
        {"music on a full disk", "final", Json{{"rate_min", 1.0}}, Json{{"dir", u8(music)}}, true},
        {"a large picture on a small disk", "qing", qing_set(picture), Json(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root, outs;
        const QString scratch = platform::private_temp_dir();
        MemoryDisk temp(scratch, {512, 0, false, "0700"});
        if (!temp.mounted())
            GTEST_SKIP() << "cannot mount a memory disk here (" << temp.why() << ")";
        if (c.filled)
            temp.fill_bytes();

        StubTools tools;
        const auto w = start_worker(root, outs, c.mode, c.params, c.bgm);
        w->set_seams(tools.seams());
        std::vector<BatchStop> stops;
        QObject::connect(w.get(), &MixWorker::batch_stopped, w.get(),
                         [&stops](const BatchStop& s) { stops.push_back(s); }, Qt::DirectConnection);
        Recorder rec(*w);
        run_worker(*w);

        EXPECT_EQ(rec.error(), QString());
        EXPECT_EQ(tools.joins.load(), 0);
        ASSERT_EQ(stops.size(), 1u) << rec.statuses().join('\n').toStdString();
        EXPECT_EQ(stops[0].kind, BatchStop::Kind::disk_full);
        EXPECT_EQ(stops[0].disk, BatchStop::Disk::scratch);
        EXPECT_EQ(stops[0].mount, scratch);
        EXPECT_TRUE(batch_stop_text(stops[0]).startsWith(QStringLiteral("临时文件所在的盘满了（") + scratch))
            << batch_stop_text(stops[0]).toStdString();
        EXPECT_TRUE(temp_disks_for(outs.file("out")).contains(stops[0].mount))
            << temp_disks_for(outs.file("out")).join(' ').toStdString();
    }
}

// A pipe under a music name in the music folder is never handed to ffmpeg:
// each output fails for it, named for what it is.
TEST_F(HeldInputsStart, APipeAmongTheMusicFailsEachOutputForWhatItIs)
{
    TempDir root, music, outs;
    const QString pipe = music.file("曲子.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    StubTools tools;
    const auto w = start_worker(root, outs, "final", Json{{"rate_min", 1.0}}, Json{{"dir", u8(music.path())}});
    w->set_seams(tools.seams());
    Recorder rec(*w);
    run_worker(*w);
    EXPECT_EQ(tools.joins.load(), 0);
    const OutputTally t = rec.tally();
    EXPECT_TRUE(all_failed_for_one_input(t)) << rec.statuses().join('\n').toStdString();
    EXPECT_EQ(t.input, (InputFault{InputFault::Kind::music, pipe, QStringLiteral("不是普通文件（命名管道）")}))
        << input_fault_text(t.input).toStdString();
}
