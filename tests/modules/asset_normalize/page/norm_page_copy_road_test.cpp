// A card's source folder normalised from the page with "只转不达标的" on, then
// the card's batch on it: every clip the page leaves alone joins by stream copy
// with the page's products. The folder holds what an operator's footage holds
// beside off-standard clips: one clip without colour tags, one at level 5.1 and
// one stored landscape with a rotation tag, each to the card's standard in
// every other respect.
#include "norm_page_fixture.h"
#include "modules/asset_normalize/norm_test_files.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/naming/output_name.h"
#include "support/tool_limits.h"

#include <QCheckBox>

using namespace ovx;
using namespace ovx::test;

namespace {

// 160x284 at 30 fps, main profile without B-frames, time base 1/30, AAC
// stereo at 44.1 kHz, a constant 1500 kbit/s: the card's standard.
ClipSpec card_standard_clip(const std::function<void(ClipSpec&)>& edit)
{
    return clip_spec(1.0, [&](ClipSpec& s) {
        s.width = 160;
        s.height = 284;
        s.fps = "30";
        s.profile = "main";
        s.bframes = 0;
        s.extra_args = {"-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k",
                        "-x264-params", "nal-hrd=cbr", "-video_track_timescale", "30"};
        edit(s);
    });
}

QString copy_road_fp(const QString& clip)
{
    return dedup::avcc_hash_and_refs(clip).first;
}

// A plain direct run of a card over `src` that leaves the use counts alone.
mix::MixWorkerOptions direct_run(const char* uid, const char* product, const char* tag, const QString& src)
{
    mix::MixWorkerOptions wo;
    wo.card_uid = uid;
    wo.dedup_mode = "direct";
    wo.record_use = false;
    wo.batch_tag = tag;
    const QString name = QString::fromUtf8(product);
    wo.name_fn = [name](const mix::Combo& c) { return naming::build_output_name("小王", name, c); };
    wo.round_key = u8(mix::round_key_of(src, name, QString::fromUtf8(uid), "direct"));
    wo.src_dir = src;
    wo.param_cache = Json::object();
    return wo;
}

}  // namespace

TEST_F(NormPageTest, WhatThePageLeavesAloneJoinsByCopyWithItsProducts)
{
    const ToolTimeoutFloor tool_floor;  // what the roads make, not when the program gives up on a tool
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    const QString src = folder("产品A");
    put(make_clip(card_standard_clip([](ClipSpec&) {})), src + "/a/untagged.mp4");
    put(make_clip(card_standard_clip([](ClipSpec& s) {
            s.color = "bt709";
            s.extra_args << "-level" << "5.1";
        })),
        src + "/a/level51.mp4");
    put(make_clip(card_standard_clip([](ClipSpec& s) {
            s.width = 284;
            s.height = 160;
            s.rotation = 90;
            s.color = "bt709";
            s.extra_args << "-level" << "4.0";
        })),
        src + "/a/rotated.mp4");
    put(make_clip(small_clip(1.0)), src + "/a/off.mp4");
    put(make_clip(small_clip(1.0)), src + "/b/off1.mp4");
    put(make_clip(small_clip(1.2)), src + "/b/off2.mp4");

    // Every wait for the page's or the card's work on these six clips.
    const MediaWork table{6, 1.2};

    // The card hands its folder over with its size.
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品A · 全部轨道", Json{{"w", 160}, {"h", 284}});
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(table)));
    part<QCheckBox>("chk_gpu")->setChecked(false);
    ASSERT_TRUE(part<QCheckBox>("chk_skip")->isChecked());
    answer = QMessageBox::Yes;
    part<QPushButton>("btn_run")->click();
    ASSERT_TRUE(wait_for([&] { return status().startsWith("✅ 完成") || status().startsWith("⏹"); }, media_limit(table)));
    // The three look standard but would not join the products by copy: converted.
    EXPECT_TRUE(status().startsWith("✅ 完成：成功 6 · 跳过 0 · 失败 0")) << status().toStdString();
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(table)));
    EXPECT_TRUE(stat_of(0).contains("✅ 全部达标")) << stat_of(0).toStdString();

    // The card over the folder: every clip joins by copy with every other.
    Json tracks = Json::array();
    for (const char* t : {"a", "b"}) {
        Json clips = Json::array();
        for (const QString& n : QDir(src + "/" + t).entryList({"*.mp4"}, QDir::Files, QDir::Name))
            clips.push_back(u8(src + "/" + t + "/" + n));
        tracks.push_back(Json{{"name", t}, {"path", u8(src + "/" + t)}, {"clips", clips}, {"count", clips.size()}});
    }
    ASSERT_EQ(tracks[0]["clips"].size(), 4u);
    dedup::AnalyzeOptions o;
    o.infer_target = true;
    o.copy_strict = true;
    const Json an = dedup::analyze_card_params(tracks, Json::object(), o).result;
    EXPECT_EQ(an["total"], 6);
    EXPECT_EQ(an["same"], 6) << an["miss"].dump();
    EXPECT_EQ(an["copy_dropped"], 0);

    const QString fp = copy_road_fp(src + "/a/off.mp4");
    ASSERT_FALSE(fp.isEmpty());
    mix::MixWorkerOptions wo = direct_run("copyroad", "产品A", "copy-road", src);
    const QString out = dir.file("出片");
    mix::MixWorker w(tracks, 6, out, std::move(wo));
    QStringList made, lines;
    QString error;
    QObject::connect(&w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { made = l; },
                     Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::status, &w, [&](const QString& s) { lines << s; }, Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::error, &w, [&](const QString& e) { error = e; }, Qt::DirectConnection);
    w.start();
    if (!wait_thread(w, media_limit(card_batch(tracks, 6, 1.2)))) {
        w.force_cancel();
        w.wait();
        FAIL() << "the card's batch did not end";
    }
    set_force_encoder(std::nullopt);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(made.size(), 6) << lines.join('\n').toStdString();
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains("无法直接拼接") || l.contains("SPS/PPS")) << l.toStdString();  // no clip dropped
    // Joined by stream copy: each output carries the products' decoder configuration.
    for (const QString& m : made)
        EXPECT_EQ(copy_road_fp(m), fp) << m.toStdString();
}

// The footage an operator brings beside clips to the standard: .webm and .wmv
// clips, a clip whose sound is stored before its picture and a product whose
// copy was cut short. The page looks at every clip a card uses, converts the
// first three, names the cut one, and the card then joins everything else by
// copy.
TEST_F(NormPageTest, EveryClipACardUsesJoinsByCopyOrThePageSaysWhyNot)
{
    const ToolTimeoutFloor tool_floor;  // what the roads make, not when the program gives up on a tool
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const QString src = folder("产品B");
    const Json card_target{{"w", 160}, {"h", 284}};

    // A product of the card's target, then cut to 60 % of its bytes.
    const QString whole = scratch.file("whole.mp4");
    put(make_clip(card_standard_clip([](ClipSpec& s) { s.color = "bt709"; })), whole);
    {
        const auto info = asset_normalize::probe(whole, false, false);
        ASSERT_TRUE(info);
        asset_normalize::ConvertOptions o;
        o.target = card_target;
        ASSERT_EQ(asset_normalize::convert_one(whole, *info, false, {}, o).status, u"converted");
    }
    const QByteArray bytes = read_all(whole);
    write_file_bytes(src + "/a/cut.mp4", bytes.left(bytes.size() * 6 / 10));
    put(make_clip(clip_spec(1.0, [](ClipSpec& s) {
            s.width = 160;
            s.height = 284;
            s.vcodec = "libvpx-vp9";
            s.acodec = "libopus";
            s.audio_rate = 48000;
            s.container = "webm";
        })),
        src + "/a/web.webm");
    put(make_clip(clip_spec(1.0, [](ClipSpec& s) {
            s.width = 160;
            s.height = 284;
            s.vcodec = "wmv2";
            s.acodec = "wmav2";
            s.container = "wmv";
        })),
        src + "/a/old.wmv");
    {
        // The same product with its sound stored first: to the standard, and
        // with the products' decoder configuration, in every other respect.
        RunSpec rs;
        rs.timeout_ms = test_limit_ms(120000);
        QDir().mkpath(src + "/a");
        ASSERT_TRUE(run_tool("ffmpeg", {"-v", "error", "-y", "-i", whole, "-map", "0:a", "-map", "0:v", "-c", "copy",
                                        "-video_track_timescale", "30", "-movflags", "+faststart",
                                        src + "/a/sound_first.mp4"},
                             rs)
                        .ok());
        const auto info = asset_normalize::probe(src + "/a/sound_first.mp4", true, false);
        ASSERT_TRUE(info);
        EXPECT_EQ(asset_normalize::copy_ready_reasons(*info, card_target, Json::array({u8(copy_road_fp(whole))}),
                                                      src + "/a/sound_first.mp4"),
                  QStringList{"轨道顺序（声音在画面前）"});
    }
    put(make_clip(small_clip(1.0)), src + "/b/off1.mp4");
    put(make_clip(small_clip(1.2)), src + "/b/off2.mp4");
    const QByteArray cut_before = md5(src + "/a/cut.mp4");
    // Every wait for the page's or the card's work on these six clips.
    const MediaWork table{6, 1.2};

    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品B · 全部轨道", card_target);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(table)));
    EXPECT_TRUE(stat_of(0).startsWith("6 个 · ")) << stat_of(0).toStdString();  // .webm and .wmv counted
    part<QCheckBox>("chk_gpu")->setChecked(false);
    ASSERT_TRUE(part<QCheckBox>("chk_skip")->isChecked());
    answer = QMessageBox::Yes;
    part<QPushButton>("btn_run")->click();
    ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }, media_limit(table)));
    EXPECT_TRUE(status().startsWith("⚠️ 完成（有失败）：成功 5 · 跳过 0 · 失败 1")) << status().toStdString();
    EXPECT_TRUE(status().contains("首个原因：cut.mp4：文件不完整（")) << status().toStdString();
    EXPECT_EQ(md5(src + "/a/cut.mp4"), cut_before);
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(table)));
    EXPECT_TRUE(stat_of(0).contains("⚠️ 1 个不达标")) << stat_of(0).toStdString();
    EXPECT_TRUE(p.rows()[0].stat->toolTip().contains("cut.mp4：文件不完整（")) << p.rows()[0].stat->toolTip().toStdString();

    // The card over the folder, with every clip its own scan takes.
    Json tracks = Json::array();
    for (const char* t : {"a", "b"}) {
        Json clips = Json::array();
        for (const QString& n : QDir(src + "/" + t).entryList(QDir::Files, QDir::Name))
            if (is_video_name(n))
                clips.push_back(u8(src + "/" + t + "/" + n));
        tracks.push_back(Json{{"name", t}, {"path", u8(src + "/" + t)}, {"clips", clips}, {"count", clips.size()}});
    }
    ASSERT_EQ(tracks[0]["clips"].size(), 4u);
    const QString fp = copy_road_fp(src + "/b/off1.mp4");
    ASSERT_FALSE(fp.isEmpty());
    for (const char* n : {"a/web.webm", "a/old.wmv", "a/sound_first.mp4"})
        EXPECT_EQ(copy_road_fp(src + "/" + n), fp) << n;

    mix::MixWorkerOptions wo = direct_run("copyroad2", "产品B", "copy-road-2", src);
    const QString out = dir.file("出片B");
    mix::MixWorker w(tracks, 6, out, std::move(wo));
    QStringList made, lines;
    QObject::connect(&w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { made = l; },
                     Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::status, &w, [&](const QString& s) { lines << s; }, Qt::DirectConnection);
    w.start();
    if (!wait_thread(w, media_limit(card_batch(tracks, 6, 1.2)))) {
        w.force_cancel();
        w.wait();
        FAIL() << "the card's batch did not end";
    }
    set_force_encoder(std::nullopt);
    // The three clips of track a that are whole, with both of track b.
    EXPECT_EQ(made.size(), 6) << lines.join('\n').toStdString();
    for (const QString& l : lines)
        EXPECT_FALSE(l.contains("无法直接拼接")) << l.toStdString();
    for (const QString& m : made)
        EXPECT_EQ(copy_road_fp(m), fp) << m.toStdString();  // joined by stream copy
}
