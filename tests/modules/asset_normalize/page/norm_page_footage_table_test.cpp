// A card's footage as operators bring it, from the page to the card: clips
// trimmed by a stream copy at 0.5 s (2 s and 20 s, main and high), a phone's
// clip whose edit list only rounds its length, a picture in each form under
// a video's name, a linked track folder, a folder named like a clip, a name
// holding a line break, and one folder reached through two paths. For each:
// the page's verdict, what the card does with it, and its bytes before and
// after. No output lasts longer than its clips play.
#include "norm_page_fixture.h"
#include "modules/asset_normalize/norm_test_files.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "config/run_tool.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/normalize/collect.h"

#include <QCheckBox>

#include <iostream>

using namespace ovx;
using namespace ovx::test;

namespace {

// 160x284 at 30 fps, main without B-frames, time base 1/30, bt709, level
// 4.0, AAC stereo, a constant 1500 kbit/s: the card's standard.
ClipSpec table_clip(double seconds, const char* profile)
{
    return clip_spec(seconds, [&](ClipSpec& s) {
        s.width = 160;
        s.height = 284;
        s.fps = "30";
        s.profile = profile;
        s.bframes = 0;
        s.color = "bt709";
        s.extra_args = {"-b:v", "1500k", "-minrate", "1500k", "-maxrate", "1500k", "-bufsize", "750k",
                        "-x264-params", "nal-hrd=cbr", "-level", "4.0", "-video_track_timescale", "30"};
    });
}

// ffmpeg on files of this test: a copy with `args` between input and output.
void table_copy(const QString& from, const QStringList& args, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    RunSpec rs;
    rs.timeout_ms = 120000;
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-v", "error", "-y"} + args.mid(0, args.indexOf("--")) +
                                               QStringList{"-i", from} + args.mid(args.indexOf("--") + 1) +
                                               QStringList{to},
                                 rs);
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
}

// A product of the card's target made by the page's own converter.
QString table_product(const TempDir& scratch, const QString& name, const ClipSpec& spec, const Json& target)
{
    const QString p = scratch.file(name);
    put(make_clip(spec), p);
    const auto info = asset_normalize::probe(p, false, false);
    EXPECT_TRUE(info);
    asset_normalize::ConvertOptions o;
    o.target = target;
    EXPECT_EQ(asset_normalize::convert_one(p, *info, false, {}, o).status, u"converted");
    return p;
}

// Seconds the first video stream of a file plays (ffmpeg's own reading).
double plays_s(const QString& p)
{
    const auto rep = json_parse(ffprobe_json(p));
    if (!rep)
        return 0.0;
    const Json& v = report_stream(*rep, "video");
    return v.contains("duration") ? std::stod(v["duration"].get<std::string>()) : 0.0;
}

struct TableRow {
    QString what;
    QString path;  // as the card lists it
    QByteArray before, after;
    QString page, card;
};

mix::MixWorkerOptions table_run(const char* uid, const char* tag, const QString& src, bool compress)
{
    mix::MixWorkerOptions wo;
    wo.card_uid = uid;
    wo.dedup_mode = "direct";
    wo.compress = compress;
    wo.record_use = false;
    wo.batch_tag = tag;
    // Each output named after its clip (one track: one clip each).
    wo.name_fn = [](const mix::Combo& c) -> QString {
        return QFileInfo(c.value(0)).completeBaseName() + QStringLiteral("_out.mp4");
    };
    wo.round_key = u8(mix::round_key_of(src, QString::fromUtf8(tag), QString::fromUtf8(uid), "direct"));
    wo.src_dir = src;
    wo.param_cache = Json::object();
    return wo;
}

struct TableRun {
    QStringList made, lines;
    QString error;
};

TableRun run_table_card(const Json& tracks, int count, const QString& out, mix::MixWorkerOptions wo)
{
    TableRun r;
    mix::MixWorker w(tracks, count, out, std::move(wo));
    QObject::connect(&w, &mix::MixWorker::batch_finished, &w, [&](const QStringList& l) { r.made = l; },
                     Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::status, &w, [&](const QString& s) { r.lines << s; }, Qt::DirectConnection);
    QObject::connect(&w, &mix::MixWorker::error, &w, [&](const QString& e) { r.error = e; }, Qt::DirectConnection);
    w.start();
    if (!w.wait(900000)) {
        w.force_cancel();
        w.wait();
        ADD_FAILURE() << "the card's batch did not end";
    }
    return r;
}

Json one_track(const QString& name, const QStringList& clips)
{
    Json c = Json::array();
    for (const QString& p : clips)
        c.push_back(u8(p));
    return Json{{"name", u8(name)}, {"path", u8(QFileInfo(clips.value(0)).path())}, {"clips", c}, {"count", clips.size()}};
}

}  // namespace

TEST_F(NormPageTest, MadeFootageFromThePageToTheCard)
{
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("产品D");

    // Products of the card's target: what the page makes and leaves alone.
    const QString whole2 = table_product(scratch, "whole2.mp4", table_clip(2.0, "main"), card_target);
    const QString whole20 = table_product(scratch, "whole20.mp4", table_clip(20.0, "main"), card_target);
    const QString fp = dedup::avcc_hash_and_refs(whole2).first;
    ASSERT_FALSE(fp.isEmpty());
    ASSERT_EQ(dedup::avcc_hash_and_refs(whole20).first, fp);
    store.save(Json{{u8(normalize::target_key(normalize::eff_target(card_target))), Json::array({u8(fp)})}}, home());

    // Track a: the trims, the phone's clip, a product as it is, a folder named
    // like a clip, a name with a line break, and one off-standard clip.
    put(whole2, src + "/a/std.mp4");
    table_copy(whole2, {"--", "-map", "0", "-c", "copy", "-movie_timescale", "600", "-video_track_timescale", "30"},
               src + "/a/phone.mp4");
    table_copy(whole2, {"-ss", "0.5", "--", "-map", "0", "-c", "copy", "-video_track_timescale", "30"}, src + "/a/cut_main_2s.mp4");
    table_copy(whole20, {"-ss", "0.5", "--", "-map", "0", "-c", "copy", "-video_track_timescale", "30"}, src + "/a/cut_main_20s.mp4");
    table_copy(make_clip(table_clip(2.0, "high")), {"-ss", "0.5", "--", "-map", "0", "-c", "copy", "-video_track_timescale", "30"},
               src + "/a/cut_high_2s.mp4");
    table_copy(make_clip(table_clip(20.0, "high")), {"-ss", "0.5", "--", "-map", "0", "-c", "copy", "-video_track_timescale", "30"},
               src + "/a/cut_high_20s.mp4");
    put(make_clip(small_clip(1.0)), src + "/a/x.mp4/inner.mp4");
    put(whole2, src + "/a/two\nlines.mp4");
    put(make_clip(small_clip(1.0)), src + "/a/off.mp4");
    // Track b: pictures under video names.
    put(make_picture("gif"), src + "/b/gif.mp4");
    const QString avif = make_picture("avif");
    if (!avif.isEmpty())
        put(avif, src + "/b/avif.mp4");
    else
        std::cout << "this ffmpeg cannot write AVIF: no AVIF still in the table\n";
    put(make_picture("jpeg_in_mp4"), src + "/b/jpeg.mp4");
    put(make_picture("png_in_mov"), src + "/b/png.mov");
    // Track c: a linked folder, and the same folder as a row of its own.
    const QString elsewhere = dir.file("别处/c");
    put(make_clip(small_clip(1.2)), elsewhere + "/c1.mp4");
    ASSERT_TRUE(QFile::link(elsewhere, src + "/c"));

    std::vector<TableRow> rows;
    auto row = [&](const QString& what, const QString& rel) {
        TableRow r;
        r.what = what;
        r.path = src + "/" + rel;
        r.before = md5(r.path);
        rows.push_back(r);
    };
    row("trimmed by copy at 0.5 s, 2 s, main", "a/cut_main_2s.mp4");
    row("trimmed by copy at 0.5 s, 20 s, main", "a/cut_main_20s.mp4");
    row("trimmed by copy at 0.5 s, 2 s, high", "a/cut_high_2s.mp4");
    row("trimmed by copy at 0.5 s, 20 s, high", "a/cut_high_20s.mp4");
    row("a phone's edit list on a 1/600 s clock", "a/phone.mp4");
    row("a product as it is", "a/std.mp4");
    row("a one-frame GIF", "b/gif.mp4");
    if (!avif.isEmpty())
        row("an AVIF still", "b/avif.mp4");
    row("one JPEG frame in an MP4", "b/jpeg.mp4");
    row("one PNG frame in a MOV", "b/png.mov");
    row("a clip in a folder named x.mp4", "a/x.mp4/inner.mp4");
    row("a name holding a line break", "a/two\nlines.mp4");
    row("a clip in a linked track folder, also a row of its own", "c/c1.mp4");
    auto at = [&](const QString& rel) -> TableRow& {
        for (TableRow& r : rows)
            if (r.path == src + "/" + rel)
                return r;
        ADD_FAILURE() << "no row " << rel.toStdString();
        return rows.front();
    };

    // ---- the card before the page: its own scan and its strict analysis
    std::vector<core::LeftOut> left;
    const Json tracks = mix::scan_product_tracks(src, {}, &left);
    QStringList names;
    for (const Json& t : tracks)
        names << qs(t["name"].get<std::string>());
    EXPECT_EQ(names, (QStringList{"a", "b", "c"}));  // the linked folder is a track
    const Json& a_clips = tracks[0]["clips"];
    for (const char* n : {"a/x.mp4", "a/two\nlines.mp4"})
        EXPECT_EQ(std::find(a_clips.begin(), a_clips.end(), Json(u8(src + "/" + n))), a_clips.end()) << n;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].why, core::line_break_words());
    at("a/x.mp4/inner.mp4").card = "不算素材：x.mp4 是文件夹，轨道只取直接放在里面的片段";
    at("a/two\nlines.mp4").card = "不算素材：" + left[0].why;
    at("c/c1.mp4").card = "轨道 c（链接的文件夹）照常扫到";

    dedup::AnalyzeOptions ao;
    ao.target = card_target;
    ao.copy_strict = true;
    const Json an = dedup::analyze_card_params(tracks, Json::object(), ao).result;
    for (TableRow& r : rows) {
        const std::string k = u8(r.path);
        if (!an["ok_clips"].contains(k))
            continue;
        const bool ok = an["ok_clips"][k].get<bool>() && an["copy_ok"].value(k, false);
        const QString why = an["miss"].contains(k) ? qs(an["miss"][k][0].get<std::string>()) : QString();
        r.card = ok ? QStringLiteral("直接拼接") : QStringLiteral("不直接拼接：") + why;
    }
    for (const char* n : {"a/cut_main_2s.mp4", "a/cut_main_20s.mp4", "a/cut_high_2s.mp4", "a/cut_high_20s.mp4"})
        EXPECT_TRUE(at(n).card.startsWith("不直接拼接：无损剪辑过（只播 ")) << n << " " << at(n).card.toStdString();
    for (const char* n : {"a/phone.mp4", "a/std.mp4"})
        EXPECT_EQ(at(n).card, "直接拼接") << n;
    for (const char* n : {"b/gif.mp4", "b/jpeg.mp4", "b/png.mov"})
        EXPECT_TRUE(at(n).card.startsWith("不直接拼接：不是视频（")) << n << " " << at(n).card.toStdString();

    // A copy batch of track a: only what joins by copy, each output as long as its clip plays.
    {
        Json only_a = Json::array({tracks[0]});
        const TableRun r = run_table_card(only_a, 6, dir.file("出片/copy"), table_run("table1", "表一", src, false));
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.made.size(), 2) << r.lines.join('\n').toStdString();
        EXPECT_TRUE(r.lines.join('\n').contains("无损剪辑过（只播 ")) << r.lines.join('\n').toStdString();
        for (const QString& m : r.made) {
            EXPECT_FALSE(QFileInfo(m).fileName().startsWith("cut_")) << m.toStdString();
            EXPECT_LE(plays_s(m), 2.0 + 0.05) << m.toStdString();
        }
    }
    // A re-encoding batch of the trims and the pictures: the trims last what
    // they play, the pictures are left out by name.
    {
        QStringList clips;
        for (const char* n : {"a/cut_main_2s.mp4", "a/cut_high_20s.mp4", "b/gif.mp4", "b/png.mov"})
            clips << src + "/" + n;
        const TableRun r = run_table_card(Json::array({one_track("mixed", clips)}), 4, dir.file("出片/enc"),
                                          table_run("table2", "表二", src, true));
        EXPECT_EQ(r.made.size(), 2) << r.lines.join('\n').toStdString() << r.error.toStdString();
        for (const QString& m : r.made) {
            const double want = QFileInfo(m).fileName().startsWith("cut_main_2s") ? 1.5 : 19.5;
            EXPECT_NEAR(plays_s(m), want, 0.1) << m.toStdString();
        }
        const QString all = r.lines.join('\n');
        EXPECT_TRUE(all.contains("⚠ 素材已排除：gif.mp4（不是视频（gif 图片））")) << all.toStdString();
        EXPECT_TRUE(all.contains("⚠ 素材已排除：png.mov（不是视频（png 图片））")) << all.toStdString();
        at("a/cut_main_2s.mp4").card += "；重编码时照它播的出片（1.5 s）";
        at("a/cut_high_20s.mp4").card += "；重编码时照它播的出片（19.5 s）";
        at("b/gif.mp4").card += "；重编码时排除";
        at("b/png.mov").card += "；重编码时排除";
    }

    // ---- the page: the card's folder and the linked folder under its own path
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品D · 全部轨道", card_target);
    p.add_path(elsewhere, "产品D · 轨c", card_target);
    EXPECT_FALSE(p.add_path(src + "/c", "产品D · 轨c", card_target));  // the same folder once more
    ASSERT_EQ(p.rows().size(), 2u);
    ASSERT_TRUE(wait_for([&] { return settled(0) && settled(1); }, 600000));
    const QString tip = p.rows()[0].stat->toolTip();
    auto verdict_of = [&](const QString& name) {
        for (const QString& l : tip.split('\n'))
            if (l.startsWith("· " + name + "："))
                return l.mid(name.size() + 3);
        return QStringLiteral("已达标");
    };
    for (TableRow& r : rows)
        r.page = verdict_of(QFileInfo(r.path).fileName().replace('\n', QStringLiteral("↵")));
    for (const char* n : {"a/cut_main_2s.mp4", "a/cut_main_20s.mp4", "a/cut_high_2s.mp4", "a/cut_high_20s.mp4"})
        EXPECT_TRUE(at(n).page.startsWith("无损剪辑过（只播 ")) << n << " " << at(n).page.toStdString();
    EXPECT_EQ(at("a/phone.mp4").page, "已达标") << tip.toStdString();
    EXPECT_EQ(at("a/std.mp4").page, "已达标") << tip.toStdString();
    EXPECT_EQ(at("b/gif.mp4").page, "不是视频（gif 图片）");
    if (!avif.isEmpty())
        EXPECT_EQ(at("b/avif.mp4").page, "不是视频（avif 图片）");
    EXPECT_EQ(at("b/jpeg.mp4").page, "不是视频（jpeg 图片）");
    EXPECT_EQ(at("b/png.mov").page, "不是视频（png 图片）");
    EXPECT_EQ(at("a/two\nlines.mp4").page, core::line_break_words());
    EXPECT_TRUE(at("a/x.mp4/inner.mp4").page.startsWith("尺寸（")) << at("a/x.mp4/inner.mp4").page.toStdString();
    EXPECT_TRUE(at("c/c1.mp4").page.startsWith("尺寸（")) << tip.toStdString();  // the linked track is looked at

    part<QCheckBox>("chk_gpu")->setChecked(false);
    ASSERT_TRUE(part<QCheckBox>("chk_skip")->isChecked());
    answer = QMessageBox::Yes;
    part<QPushButton>("btn_run")->click();
    ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }, 900000));
    // Four trims, the folder's off clip, the clip in x.mp4 and the linked
    // folder's clip once; the phone's clip and the product left alone.
    EXPECT_TRUE(status().contains("成功 7 · 跳过 2 · 失败 0")) << status().toStdString();

    for (TableRow& r : rows)
        r.after = md5(r.path);
    for (const char* n : {"a/phone.mp4", "a/std.mp4", "b/gif.mp4", "b/jpeg.mp4", "b/png.mov", "a/two\nlines.mp4"})
        EXPECT_EQ(at(n).after, at(n).before) << n;
    if (!avif.isEmpty())
        EXPECT_EQ(at("b/avif.mp4").after, at("b/avif.mp4").before);
    for (const char* n : {"a/cut_main_2s.mp4", "a/cut_main_20s.mp4", "a/cut_high_2s.mp4", "a/cut_high_20s.mp4",
                          "a/x.mp4/inner.mp4", "c/c1.mp4"})
        EXPECT_NE(at(n).after, at(n).before) << n;
    // The products play what the trims played.
    EXPECT_NEAR(plays_s(src + "/a/cut_main_2s.mp4"), 1.5, 0.05);
    EXPECT_NEAR(plays_s(src + "/a/cut_high_20s.mp4"), 19.5, 0.05);
    EXPECT_EQ(dedup::probe_video(src + "/a/cut_high_2s.mp4")["frames"], 45);

    // ---- the card after the page: every clip of track a joins by copy.
    const Json after = dedup::analyze_card_params(mix::scan_product_tracks(src), Json::object(), ao).result;
    for (const char* n : {"a/cut_main_2s.mp4", "a/cut_main_20s.mp4", "a/cut_high_2s.mp4", "a/cut_high_20s.mp4",
                          "a/phone.mp4", "a/std.mp4", "a/off.mp4"})
        EXPECT_TRUE(after["copy_ok"].value(u8(src + "/" + n), false)) << n << " " << after["miss"].dump();
    set_force_encoder(std::nullopt);

    std::cout << "\n| made clip | page's verdict | the card | md5 before | md5 after |\n|---|---|---|---|---|\n";
    for (const TableRow& r : rows)
        std::cout << "| " << r.what.toStdString() << " | " << r.page.toStdString() << " | " << r.card.toStdString()
                  << " | " << r.before.left(8).toStdString() << " | " << r.after.left(8).toStdString()
                  << (r.after == r.before ? " (same)" : " (converted)") << " |\n";
}
