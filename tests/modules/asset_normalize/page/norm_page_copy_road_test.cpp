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
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/naming/output_name.h"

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

}  // namespace

TEST_F(NormPageTest, WhatThePageLeavesAloneJoinsByCopyWithItsProducts)
{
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

    // The card hands its folder over with its size.
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品A · 全部轨道", Json{{"w", 160}, {"h", 284}});
    ASSERT_TRUE(wait_for([&] { return settled(0); }, 300000));
    part<QCheckBox>("chk_gpu")->setChecked(false);
    ASSERT_TRUE(part<QCheckBox>("chk_skip")->isChecked());
    answer = QMessageBox::Yes;
    part<QPushButton>("btn_run")->click();
    ASSERT_TRUE(wait_for([&] { return status().startsWith("✅ 完成") || status().startsWith("⏹"); }, 600000));
    // The three look standard but would not join the products by copy: converted.
    EXPECT_TRUE(status().startsWith("✅ 完成：成功 6 · 跳过 0 · 失败 0")) << status().toStdString();
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, 300000));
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
    mix::MixWorkerOptions wo;
    wo.card_uid = "copyroad";
    wo.dedup_mode = "direct";
    wo.record_use = false;
    wo.batch_tag = "copy-road";
    wo.name_fn = [](const mix::Combo& c) { return naming::build_output_name("小王", "产品A", c); };
    wo.round_key = u8(mix::round_key_of(src, "产品A", "copyroad", "direct"));
    wo.src_dir = src;
    wo.param_cache = Json::object();
    const QString out = dir.file("出片");
    mix::MixWorker w(tracks, 6, out, std::move(wo));
    QStringList made, lines;
    QString error;
    QObject::connect(&w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { made = l; },
                     Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::status, &w, [&](const QString& s) { lines << s; }, Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::error, &w, [&](const QString& e) { error = e; }, Qt::DirectConnection);
    w.start();
    if (!w.wait(600000)) {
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
