// A card's footage as operators bring it, from the page to the card: clips
// trimmed by a stream copy at 0.5 s (2 s and 20 s, main and high), a phone's
// clip whose edit list only rounds its length, a picture in each form under
// a video's name, a linked track folder, a folder named like a clip, a name
// holding a line break, and one folder reached through two paths. For each:
// the page's verdict, what the card does with it, and its bytes before and
// after. No output lasts longer than its clips play.
#include "norm_page_table.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "config/run_tool.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/normalize/collect.h"
#include "support/av_marks.h"
#include "support/tool_limits.h"

#include <QCheckBox>
#include <QRegularExpression>

#include <iostream>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::test;

namespace {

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

}  // namespace

TEST_F(NormPageTest, MadeFootageFromThePageToTheCard)
{
    const ToolTimeoutFloor tool_floor;  // what the roads make, not when the program gives up on a tool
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
    // Every wait of the table for its clips: some 52 s of media in all.
    const MediaWork table{double(rows.size()), 52.0 / double(rows.size())};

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
        const TableRun r =
            run_table_card(only_a, 6, dir.file("出片/copy"), table_run("table1", "表一", src, false), table);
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
                                          table_run("table2", "表二", src, true), table);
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
    ASSERT_TRUE(wait_for([&] { return settled(0) && settled(1); }, media_limit(table)));
    const QString tip = p.rows()[0].stat->toolTip();
    for (TableRow& r : rows)
        r.page = verdict_in(0, QFileInfo(r.path).fileName().replace('\n', QStringLiteral("↵")));
    for (const char* n : {"a/cut_main_2s.mp4", "a/cut_main_20s.mp4", "a/cut_high_2s.mp4", "a/cut_high_20s.mp4"})
        EXPECT_TRUE(at(n).page.startsWith("无损剪辑过（只播 ")) << n << " " << at(n).page.toStdString();
    EXPECT_EQ(at("a/phone.mp4").page, "已达标") << tip.toStdString();
    EXPECT_EQ(at("a/std.mp4").page, "已达标") << tip.toStdString();
    EXPECT_EQ(at("b/gif.mp4").page, "不是视频（gif 图片）");
    if (!avif.isEmpty()) {
        EXPECT_EQ(at("b/avif.mp4").page, "不是视频（avif 图片）");
    }
    EXPECT_EQ(at("b/jpeg.mp4").page, "不是视频（jpeg 图片）");
    EXPECT_EQ(at("b/png.mov").page, "不是视频（png 图片）");
    EXPECT_EQ(at("a/two\nlines.mp4").page, core::line_break_words());
    EXPECT_TRUE(at("a/x.mp4/inner.mp4").page.startsWith("尺寸（")) << at("a/x.mp4/inner.mp4").page.toStdString();
    EXPECT_TRUE(at("c/c1.mp4").page.startsWith("尺寸（")) << tip.toStdString();  // the linked track is looked at

    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(table));
    // Four trims, the folder's off clip, the clip in x.mp4 and the linked
    // folder's clip once; the phone's clip and the product left alone.
    EXPECT_TRUE(status().contains("成功 7 · 跳过 2 · 失败 0")) << status().toStdString();

    for (TableRow& r : rows)
        r.after = md5(r.path);
    for (const char* n : {"a/phone.mp4", "a/std.mp4", "b/gif.mp4", "b/jpeg.mp4", "b/png.mov", "a/two\nlines.mp4"})
        EXPECT_EQ(at(n).after, at(n).before) << n;
    if (!avif.isEmpty()) {
        EXPECT_EQ(at("b/avif.mp4").after, at("b/avif.mp4").before);
    }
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

namespace {

// A 160x284 clip of the card's standard whose picture flashes and whose sound
// beeps together every 1.2 s.
constexpr double kMarkEvery = 1.2;
constexpr double kFrame = 1.0 / 30.0;
ClipSpec marked_clip(double seconds)
{
    ClipSpec s = table_clip(seconds, "main");
    s.marks_every = kMarkEvery;
    return s;
}

// A file as it plays: its picture's length, the longer track's, and where
// each beep comes against its flash.
struct AsPlayed {
    double picture = 0.0, length = 0.0;
    std::vector<double> offsets;
};
AsPlayed as_played(const QString& p)
{
    AsPlayed a;
    const std::optional<AvMarks> m = measure_marks(p);
    if (!m)
        return a;
    a.picture = m->picture_end;
    a.length = m->length();
    for (const MarkOffset& o : mark_offsets(*m, kMarkEvery))
        a.offsets.push_back(-o.lag);
    return a;
}
QString played_text(const AsPlayed& a)
{
    QStringList o;
    for (const double d : a.offsets)
        o << QString::number(d, 'f', 3);
    return QStringLiteral("picture %1 s (%2 s), beep−flash %3")
        .arg(a.picture, 0, 'f', 3)
        .arg(a.length, 0, 'f', 3)
        .arg(o.join(QStringLiteral("/")));
}
// Whether `got` plays as `want` does: its picture as long, within a frame,
// no track longer than that by more than a frame and the sound coder's
// closing frame, and each beep where it came against its flash, within a frame.
void expect_plays_as(const AsPlayed& got, const AsPlayed& want, const std::string& what, double slack = 0.0)
{
    EXPECT_NEAR(got.picture, want.picture, kFrame + 0.001 + slack) << what;
    EXPECT_LE(got.length, std::max(want.length, want.picture) + kFrame + 1024.0 / 44100) << what;
    ASSERT_FALSE(want.offsets.empty()) << what;
    ASSERT_EQ(got.offsets.size(), want.offsets.size()) << what << ": " << played_text(got).toStdString();
    for (std::size_t i = 0; i < got.offsets.size(); ++i)
        EXPECT_NEAR(got.offsets[i], want.offsets[i], kFrame + 0.001) << what << " mark " << i;
}

}  // namespace

// Footage cut the ways people cut it, each clip's picture and sound as a
// player shows them: a lossless cut by output seeking (the sound starts at the
// cut, the picture at the next key frame behind an empty edit) of a short and
// a 20-s clip, a picture 2 frames after its sound, a sound moved 0.17 s and
// 0.5 s ahead by a stream copy (its lead-in hidden by its edit list), a
// product whose sound list skips only the coder's priming, one JPEG frame in a
// fragmented MP4, one clip under two names (a hard link in two folders), and a
// product folder whose own name breaks the line. For each: the page's
// verdict, its product (as long as the clip plays, each beep where it was
// against its flash), and what a copy card publishes before and after.
TEST_F(NormPageTest, MadeFootageAsItPlays)
{
    const ToolTimeoutFloor tool_floor;  // what the roads make, not when the program gives up on a tool
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("产品E");
    const QString broken = folder("产品\nF");

    const QString std2 = table_product(scratch, "std2.mp4", marked_clip(2.0), card_target);
    const QString std4 = table_product(scratch, "std4.mp4", marked_clip(4.0), card_target);
    const QString std20 = table_product(scratch, "std20.mp4", marked_clip(20.0), card_target);
    const QString fp = dedup::avcc_hash_and_refs(std2).first;
    ASSERT_FALSE(fp.isEmpty());
    store.save(Json{{u8(normalize::target_key(normalize::eff_target(card_target))), Json::array({u8(fp)})}}, home());

    // Track a: the products as they are and cut by stream copies.
    put(std2, src + "/a/std.mp4");
    const QStringList copy{"-map", "0", "-c", "copy", "-video_track_timescale", "30"};
    table_copy(std4, QStringList{"--", "-ss", "0.5"} + copy, src + "/a/seek_4s.mp4");
    table_copy(std20, QStringList{"--", "-ss", "0.5"} + copy, src + "/a/seek_20s.mp4");
    auto shifted = [&](const char* sound, const char* picture, const QString& to) {
        table_copy(std2, {"-itsoffset", picture, "-i", std2, "-itsoffset", sound, "--", "-map", "0:v", "-map", "1:a", "-c", "copy",
                           "-video_track_timescale", "30"},
                   to);
    };
    shifted("0", "0.0666667", src + "/a/picture_2f_late.mp4");
    shifted("-0.17", "0", src + "/a/sound_lead_017.mp4");
    shifted("-0.5", "0", src + "/a/sound_lead_050.mp4");
    // One clip off the standard under two names, in two folders.
    ClipSpec high = marked_clip(2.0);
    high.profile = "high";
    put(make_clip(high), src + "/a/twin.mp4");
    QDir().mkpath(src + "/c");
    ASSERT_EQ(::link(QFile::encodeName(src + "/a/twin.mp4").constData(), QFile::encodeName(src + "/c/twin.mp4").constData()), 0);
    // Track b: one JPEG frame in a fragmented MP4.
    put(make_picture("jpeg_in_fragmented_mp4"), src + "/b/jpeg_frag.mp4");
    // A product folder whose name breaks the line.
    put(std2, broken + "/a/std.mp4");

    struct Row {
        QString what, rel;
        AsPlayed clip = {};
        QByteArray before = {};
        QString page = {}, product = {}, card_before = {}, card_after = {};
    };
    std::vector<Row> rows = {
        {"cut by output seeking at 0.5 s, 4 s", "a/seek_4s.mp4"},
        {"cut by output seeking at 0.5 s, 20 s", "a/seek_20s.mp4"},
        {"the picture 2 frames after its sound", "a/picture_2f_late.mp4"},
        {"the sound 0.17 s ahead (a hidden lead-in)", "a/sound_lead_017.mp4"},
        {"the sound 0.5 s ahead (a hidden lead-in)", "a/sound_lead_050.mp4"},
        {"a product: its sound list skips the priming only", "a/std.mp4"},
        {"one clip under two names (a hard link in a/ and c/)", "a/twin.mp4"},
        {"one JPEG frame in a fragmented MP4", "b/jpeg_frag.mp4"},
        {"a product folder whose name breaks the line", "../产品\nF/a/std.mp4"},
    };
    auto at = [&](const QString& rel) -> Row& {
        for (Row& r : rows)
            if (r.rel == rel)
                return r;
        ADD_FAILURE() << "no row " << rel.toStdString();
        return rows.front();
    };
    auto path_of = [&](const Row& r) { return QDir::cleanPath(src + "/" + r.rel); };
    // Every wait of the table for its clips: some 36 s of media in all.
    const MediaWork table{double(rows.size()), 36.0 / double(rows.size())};
    for (Row& r : rows) {
        r.before = md5(path_of(r));
        if (r.rel != "b/jpeg_frag.mp4")
            r.clip = as_played(path_of(r));
    }
    // The clips as a player shows them.
    EXPECT_NEAR(at("a/seek_4s.mp4").clip.picture, 3.5, 0.02);
    EXPECT_NEAR(at("a/seek_20s.mp4").clip.picture, 19.5, 0.02);
    for (const char* n : {"a/std.mp4", "a/seek_4s.mp4", "a/seek_20s.mp4", "a/twin.mp4"})
        for (const double o : at(n).clip.offsets)
            EXPECT_NEAR(o, 0.0, 0.005) << n;
    for (const auto& [n, lead] : {std::pair{"a/picture_2f_late.mp4", -2 * kFrame}, {"a/sound_lead_017.mp4", -0.17},
                                  {"a/sound_lead_050.mp4", -0.5}}) {
        ASSERT_FALSE(at(n).clip.offsets.empty()) << n;
        for (const double o : at(n).clip.offsets)
            EXPECT_NEAR(o, lead, 0.005) << n;
    }

    // ---- the card before the page: one clip of the two names; a copy batch
    // of track a leaves out every clip whose lists do more than cover it.
    const Json tracks = mix::scan_product_tracks(src);
    int twins = 0;
    for (const Json& t : tracks)
        for (const Json& c : t["clips"])
            twins += QFileInfo(qs(c.get<std::string>())).fileName() == u"twin.mp4";
    EXPECT_EQ(twins, 1) << tracks.dump();
    ASSERT_EQ(qs(tracks[0]["name"].get<std::string>()), "a");
    dedup::AnalyzeOptions ao;
    ao.target = card_target;
    ao.copy_strict = true;
    const Json an = dedup::analyze_card_params(tracks, Json::object(), ao).result;
    for (Row& r : rows) {
        const std::string k = u8(path_of(r));
        if (!an["ok_clips"].contains(k))
            continue;
        const bool ok = an["ok_clips"][k].get<bool>() && an["copy_ok"].value(k, false);
        r.card_before = ok ? QStringLiteral("直接拼接") : QStringLiteral("不直接拼接：") + qs(an["miss"][k][0].get<std::string>());
    }
    EXPECT_EQ(at("a/std.mp4").card_before, "直接拼接");
    EXPECT_EQ(at("a/sound_lead_017.mp4").card_before, "不直接拼接：无损剪辑过（声音藏着开头 0.17s）");
    EXPECT_EQ(at("a/sound_lead_050.mp4").card_before, "不直接拼接：无损剪辑过（声音藏着开头 0.50s）");
    for (const char* n : {"a/seek_4s.mp4", "a/seek_20s.mp4"})
        EXPECT_TRUE(at(n).card_before.startsWith("不直接拼接：无损剪辑过（画面空 ")) << n << " " << at(n).card_before.toStdString();
    EXPECT_EQ(at("a/picture_2f_late.mp4").card_before, "不直接拼接：无损剪辑过（画面空 0.07s 才开始）");
    EXPECT_EQ(at("b/jpeg_frag.mp4").card_before, "不直接拼接：不是视频（jpeg 图片）");
    {
        const TableRun r = run_table_card(Json::array({tracks[0]}), 7, dir.file("出片/before"),
                                          table_run("table3", "表三", src, false), table);
        const QString all = r.lines.join('\n');
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_EQ(r.made.size(), 1) << all.toStdString();
        EXPECT_TRUE(all.contains("无损剪辑过（声音藏着开头 0.17s）")) << all.toStdString();
        expect_plays_as(as_played(r.made[0]), at("a/std.mp4").clip, "the copy card's output of std.mp4");
        for (Row& row : rows)
            if (row.card_before.startsWith("直接拼接"))
                row.card_before += QStringLiteral("，出片 ") + played_text(as_played(r.made[0]));
    }
    // The card of the folder whose name breaks the line makes nothing, and says why.
    {
        const TableRun r = run_table_card(mix::scan_product_tracks(broken), 1, dir.file("出片/broken"),
                                          table_run("table5", "表五", broken, false), table);
        const QString all = r.lines.join('\n') + r.error;
        EXPECT_TRUE(r.made.isEmpty()) << all.toStdString();
        EXPECT_TRUE(all.contains("换行符")) << all.toStdString();
        at("../产品\nF/a/std.mp4").card_before = QStringLiteral("一条都没出：") + mix::BAD_CLIP_LINE_BREAK;
    }

    // ---- the page: both product folders
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品E · 全部轨道", card_target);
    p.add_path(broken, "产品F", card_target);
    ASSERT_EQ(p.rows().size(), 2u);
    ASSERT_TRUE(wait_for([&] { return settled(0) && settled(1); }, media_limit(table)));
    for (Row& r : rows)
        r.page = verdict_in(r.rel.startsWith("..") ? 1 : 0, QFileInfo(r.rel).fileName());
    EXPECT_EQ(at("a/std.mp4").page, "已达标");
    EXPECT_EQ(at("a/sound_lead_017.mp4").page, "无损剪辑过（声音藏着开头 0.17s）");
    // Moved 0.5 s ahead, its sound also stops about 0.5 s before the picture.
    EXPECT_TRUE(at("a/sound_lead_050.mp4").page.startsWith("无损剪辑过（声音藏着开头 0.50s）；音画不等长（声音比画面短 0.4"))
        << at("a/sound_lead_050.mp4").page.toStdString();
    // Where the picture starts is the next key frame after the cut, wherever
    // the coder put it.
    for (const char* n : {"a/seek_4s.mp4", "a/seek_20s.mp4"})
        EXPECT_TRUE(at(n).page.contains(QRegularExpression(QStringLiteral("^无损剪辑过（画面空 \\d\\.\\d\\ds 才开始）"))))
            << n << " " << at(n).page.toStdString();
    EXPECT_TRUE(at("a/picture_2f_late.mp4").page.startsWith("无损剪辑过（画面空 0.07s 才开始）"));
    EXPECT_EQ(at("b/jpeg_frag.mp4").page, "不是视频（jpeg 图片）");
    EXPECT_TRUE(at("a/twin.mp4").page.startsWith("编码档次（High）")) << at("a/twin.mp4").page.toStdString();
    EXPECT_EQ(at("../产品\nF/a/std.mp4").page, core::folder_line_break_words());
    EXPECT_FALSE(stat_of(1).contains("全部达标")) << stat_of(1).toStdString();
    EXPECT_FALSE(stat_of(0).contains("全部达标")) << stat_of(0).toStdString();

    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(table));
    // The two cuts, the late picture, the two leads and the twin converted;
    // the product and the picture left alone.
    EXPECT_TRUE(status().contains("成功 6 · 跳过 1 · 失败 0")) << status().toStdString();

    for (Row& r : rows) {
        const QString path = path_of(r);
        const bool same = md5(path) == r.before;
        if (same) {
            r.product = QStringLiteral("不动");
            continue;
        }
        const AsPlayed made = as_played(path);
        r.product = QStringLiteral("转出 ") + played_text(made);
        expect_plays_as(made, r.clip, "the page's product of " + r.rel.toStdString());
        EXPECT_TRUE(dedup::analyze_card_params(Json::array({one_track("x", {path})}), Json::object(), ao)
                        .result["copy_ok"]
                        .value(u8(path), false))
            << r.rel.toStdString();
    }
    for (const char* n : {"a/std.mp4", "b/jpeg_frag.mp4", "../产品\nF/a/std.mp4"})
        EXPECT_EQ(at(n).product, "不动") << n;
    // Both names of the twin hold the product, as one file.
    struct stat a_st {}, c_st {};
    ASSERT_EQ(::stat(QFile::encodeName(src + "/a/twin.mp4").constData(), &a_st), 0);
    ASSERT_EQ(::stat(QFile::encodeName(src + "/c/twin.mp4").constData(), &c_st), 0);
    EXPECT_EQ(a_st.st_ino, c_st.st_ino);
    EXPECT_NE(md5(src + "/c/twin.mp4"), at("a/twin.mp4").before);

    // ---- the card after the page: every clip of track a joins by copy, each
    // output as long as its clip played, each beep where it was.
    {
        const Json after = mix::scan_product_tracks(src);
        const TableRun r = run_table_card(Json::array({after[0]}), 7, dir.file("出片/after"),
                                          table_run("table4", "表四", src, false), table);
        EXPECT_EQ(r.made.size(), 7) << r.lines.join('\n').toStdString();
        for (const QString& m : r.made) {
            const QString stem = QFileInfo(m).fileName().chopped(QStringLiteral("_out.mp4").size());
            Row& row = at("a/" + stem + ".mp4");
            const AsPlayed out = as_played(m);
            row.card_after = QStringLiteral("出片 ") + played_text(out);
            // A copy join plays its first clip's coder priming before the
            // picture (its picture starts a frame late), and the product
            // laid the clip's picture on its frame grid: a frame more.
            expect_plays_as(out, row.clip, "the copy card's output of " + stem.toStdString(), kFrame);
        }
    }
    set_force_encoder(std::nullopt);

    std::cout << "\n| made clip | as it plays | page's verdict | product | copy card before | copy card after |\n"
                 "|---|---|---|---|---|---|\n";
    for (const Row& r : rows)
        std::cout << "| " << r.what.toStdString() << " | " << played_text(r.clip).toStdString() << " | "
                  << r.page.toStdString() << " | " << r.product.toStdString() << " | " << r.card_before.toStdString()
                  << " | " << r.card_after.toStdString() << " |\n";
}

namespace {

// Every flash of a file in one corner: that corner, else -1 (none, or several).
int the_corner(const std::vector<int>& corners)
{
    if (corners.empty())
        return -1;
    for (const int c : corners)
        if (c != corners.front())
            return -1;
    return corners.front();
}

}  // namespace

// Clips that play apart from how they are stored: a product turned 180° by
// its display matrix alone (what a rotate tool writes), two landscape
// products tagged 90° and 270° (a phone's two cameras; both show the card's
// portrait size), and a product whose sound runs 0.5 s past its last frame or
// stops 0.5 s before it. For each: the page's verdict over two batches (no
// clip converted twice), its product (as long as the clip plays, each flash
// in the corner a player shows it, each beep where it was), and what a copy
// card with a second, standard track publishes before and after the page,
// measured from its files.
TEST_F(NormPageTest, TurnedClipsAndTracksThatEndApart)
{
    const ToolTimeoutFloor tool_floor;  // what the roads make, not when the program gives up on a tool
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("产品G");

    const QString std2 = table_product(scratch, "std2.mp4", marked_clip(2.0), card_target);
    const QString std1 = table_product(scratch, "std1.mp4", marked_clip(1.0), card_target);
    ClipSpec wide = marked_clip(2.0);
    std::swap(wide.width, wide.height);
    const QString land = table_product(scratch, "land.mp4", wide, Json{{"w", 284}, {"h", 160}});
    const QString fp = dedup::avcc_hash_and_refs(std2).first;
    ASSERT_FALSE(fp.isEmpty());
    store.save(Json{{u8(normalize::target_key(normalize::eff_target(card_target))), Json::array({u8(fp)})}}, home());

    // Track a: the product as it is, turned, and with its sound longer or
    // shorter (re-encoded as the products' sound is); track b: a product.
    put(std2, src + "/a/std.mp4");
    const QStringList copy{"-map", "0", "-c", "copy", "-video_track_timescale", "30"};
    table_copy(std2, QStringList{"--"} + copy + QStringList{"-metadata:s:v:0", "rotate=180"}, src + "/a/half_turn.mp4");
    table_copy(land, QStringList{"--"} + copy + QStringList{"-metadata:s:v:0", "rotate=90"}, src + "/a/cam_a.mp4");
    table_copy(land, QStringList{"--"} + copy + QStringList{"-metadata:s:v:0", "rotate=270"}, src + "/a/cam_b.mp4");
    const QStringList sound{"-map", "0:v", "-map", "0:a", "-c:v", "copy", "-video_track_timescale", "30", "-c:a", "aac",
                            "-ar", "44100", "-ac", "2", "-b:a", "128k"};
    table_copy(std2, QStringList{"--"} + sound + QStringList{"-af", "apad=whole_dur=2.5"}, src + "/a/sound_long.mp4");
    table_copy(std2, QStringList{"--"} + sound + QStringList{"-af", "atrim=0:1.5"}, src + "/a/sound_short.mp4");
    table_copy(std2, QStringList{"--"} + sound + QStringList{"-af", "apad=whole_dur=2.25"}, src + "/a/sound_long_025.mp4");
    put(std1, src + "/b/std_b.mp4");

    struct Row {
        QString what, rel;
        AsPlayed clip = {};
        int corner = -1;
        QByteArray before = {};
        QString page = {}, product = {}, card_before = {}, card_after = {};
    };
    std::vector<Row> rows = {
        {"a product as it is", "a/std.mp4"},
        {"turned 180° by its display matrix only", "a/half_turn.mp4"},
        {"landscape, tagged 90° (shows portrait)", "a/cam_a.mp4"},
        {"landscape, tagged 270° (shows portrait)", "a/cam_b.mp4"},
        {"the sound 0.5 s past the last frame", "a/sound_long.mp4"},
        {"the sound stops 0.5 s before the picture", "a/sound_short.mp4"},
        {"the sound 0.25 s past the last frame", "a/sound_long_025.mp4"},
    };
    auto at = [&](const QString& rel) -> Row& {
        for (Row& r : rows)
            if (r.rel == rel)
                return r;
        ADD_FAILURE() << "no row " << rel.toStdString();
        return rows.front();
    };
    auto path_of = [&](const Row& r) -> QString { return src + "/" + r.rel; };
    // Every wait of the table for its clips (track b's product with each).
    const MediaWork table{double(rows.size()) + 1, 2.5};
    for (Row& r : rows) {
        r.before = md5(path_of(r));
        r.clip = as_played(path_of(r));
        r.corner = the_corner(flash_corner_frames(path_of(r)));
    }
    // As a player shows them: the flash where the turn puts it.
    EXPECT_EQ(at("a/std.mp4").corner, 0);
    EXPECT_EQ(at("a/half_turn.mp4").corner, 3);
    EXPECT_EQ(std::set<int>({at("a/cam_a.mp4").corner, at("a/cam_b.mp4").corner}), std::set<int>({1, 2}));
    EXPECT_NEAR(at("a/sound_long.mp4").clip.length, 2.5, 0.03);
    EXPECT_NEAR(at("a/sound_short.mp4").clip.picture, 2.0, 0.02);

    // The card's copy outputs: each of track a with the product of track b,
    // in that order; the flashes of its first 2 s where the clip shows them,
    // the rest top left.
    auto check_output = [&](const QString& out, const Row& row, const std::string& what) -> QString {
        const AsPlayed got = as_played(out);
        EXPECT_NEAR(got.picture, std::max(row.clip.picture, row.clip.length) + 1.0, 2 * kFrame + 0.001) << what;
        for (const double o : got.offsets)
            EXPECT_NEAR(o, 0.0, kFrame + 0.001) << what;
        const std::vector<int> corners = flash_corner_frames(out);
        const std::vector<int> first = flash_corner_frames(path_of(row));
        if (corners.size() < first.size()) {
            ADD_FAILURE() << what << ": " << corners.size() << " flash frames, the clip shows " << first.size();
            return played_text(got);
        }
        for (std::size_t i = 0; i < corners.size(); ++i)
            EXPECT_EQ(corners[i], i < first.size() ? first[i] : 0) << what << " flash frame " << i;
        const std::vector<int> own(corners.begin(), corners.begin() + long(first.size()));
        return played_text(got) + QStringLiteral("，闪光角 %1").arg(the_corner(own));
    };
    const Json tracks = mix::scan_product_tracks(src);
    ASSERT_EQ(tracks.size(), 2u) << tracks.dump();
    dedup::AnalyzeOptions ao;
    ao.target = card_target;
    ao.copy_strict = true;
    const Json an = dedup::analyze_card_params(tracks, Json::object(), ao).result;
    for (Row& r : rows) {
        const std::string k = u8(path_of(r));
        const bool ok = an["ok_clips"].value(k, false) && an["copy_ok"].value(k, false);
        const Json miss = an["miss"].value(k, Json::array());
        const QString why = miss.is_array() && !miss.empty() && miss[0].is_string() ? qs(miss[0].get<std::string>()) : qs(miss.dump());
        r.card_before = ok ? QStringLiteral("直接拼接") : QStringLiteral("不直接拼接：") + why;
    }
    EXPECT_EQ(at("a/std.mp4").card_before, "直接拼接");
    EXPECT_EQ(at("a/half_turn.mp4").card_before, "不直接拼接：旋转标记（180°）");
    EXPECT_EQ(at("a/cam_a.mp4").card_before, "不直接拼接：旋转标记（90°）");
    EXPECT_EQ(at("a/cam_b.mp4").card_before, "不直接拼接：旋转标记（90°）");
    EXPECT_EQ(at("a/sound_long.mp4").card_before, "不直接拼接：音画不等长（声音比画面长 0.50s）");
    EXPECT_EQ(at("a/sound_short.mp4").card_before, "不直接拼接：音画不等长（声音比画面短 0.50s）");
    // Within the output check's 0.3 s, yet its container outlasts its picture.
    EXPECT_TRUE(at("a/sound_long_025.mp4").card_before.startsWith("不直接拼接：时长自洽"))
        << at("a/sound_long_025.mp4").card_before.toStdString();
    auto name_by_first = [](mix::MixWorkerOptions wo) {
        wo.name_fn = [](const mix::Combo& c) -> QString {
            return QFileInfo(c.value(0)).completeBaseName() + QStringLiteral("_out.mp4");
        };
        return wo;
    };
    {
        const TableRun r = run_table_card(tracks, 7, dir.file("出片/turned_before"),
                                          name_by_first(table_run("table6", "表六", src, false)), table);
        const QString all = r.lines.join('\n');
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_EQ(r.made.size(), 1) << all.toStdString();
        EXPECT_TRUE(all.contains("旋转标记（180°）")) << all.toStdString();
        EXPECT_TRUE(all.contains("音画不等长")) << all.toStdString();
        EXPECT_EQ(QFileInfo(r.made[0]).fileName(), "std_out.mp4");
        at("a/std.mp4").card_before += QStringLiteral("，出片 ") + check_output(r.made[0], at("a/std.mp4"), "before: std");
    }

    // ---- the page, twice
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品G · 全部轨道", card_target);
    ASSERT_EQ(p.rows().size(), 1u);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(table)));
    for (Row& r : rows)
        r.page = verdict_in(0, QFileInfo(r.rel).fileName());
    EXPECT_EQ(at("a/std.mp4").page, "已达标");
    EXPECT_TRUE(at("a/half_turn.mp4").page.startsWith("旋转标记（180°）")) << at("a/half_turn.mp4").page.toStdString();
    for (const char* n : {"a/cam_a.mp4", "a/cam_b.mp4"})
        EXPECT_TRUE(at(n).page.contains("旋转标记（90°）")) << n << " " << at(n).page.toStdString();
    EXPECT_TRUE(at("a/sound_long.mp4").page.contains("音画不等长（声音比画面长 0.50s）")) << at("a/sound_long.mp4").page.toStdString();
    EXPECT_TRUE(at("a/sound_short.mp4").page.startsWith("音画不等长（声音比画面短 0.50s）"))
        << at("a/sound_short.mp4").page.toStdString();
    EXPECT_EQ(at("a/sound_long_025.mp4").page, "时长自洽（差 0.25s）");
    EXPECT_FALSE(stat_of(0).contains("全部达标")) << stat_of(0).toStdString();

    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(table));
    EXPECT_TRUE(status().contains("成功 6 ·") && status().contains("失败 0")) << status().toStdString();
    std::map<QString, QByteArray> made;
    for (Row& r : rows) {
        const QString path = path_of(r);
        made[r.rel] = md5(path);
        if (made[r.rel] == r.before) {
            r.product = QStringLiteral("不动");
            continue;
        }
        const AsPlayed got = as_played(path);
        const int corner = the_corner(flash_corner_frames(path));
        r.product = QStringLiteral("转出 ") + played_text(got) + QStringLiteral("，闪光角 %1").arg(corner);
        EXPECT_EQ(corner, r.corner) << r.rel.toStdString();
        // As long as the clip plays (its longer track), each beep where it was.
        EXPECT_NEAR(got.picture, std::max(r.clip.picture, r.clip.length), kFrame + 0.001) << r.rel.toStdString();
        EXPECT_NEAR(got.length, got.picture, kFrame + 1024.0 / 44100) << r.rel.toStdString();
        ASSERT_EQ(got.offsets.size(), r.clip.offsets.size()) << r.rel.toStdString();
        for (std::size_t i = 0; i < got.offsets.size(); ++i)
            EXPECT_NEAR(got.offsets[i], r.clip.offsets[i], kFrame + 0.001) << r.rel.toStdString() << " mark " << i;
    }
    EXPECT_EQ(at("a/std.mp4").product, "不动");

    // The second batch finds every clip standard and converts none again.
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(table)));
    part<QPushButton>("btn_run")->click();
    ASSERT_FALSE(status().startsWith("✅ 完成")) << status().toStdString();
    ASSERT_TRUE(wait_for([&] { return status().startsWith("✅ 完成") || status().startsWith("⏹"); }, media_limit(table)));
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(table)));
    EXPECT_TRUE(status().contains("成功 0 ·")) << status().toStdString();
    for (const Row& r : rows)
        EXPECT_EQ(md5(path_of(r)), made[r.rel]) << r.rel.toStdString() << " converted twice: " << status().toStdString();
    EXPECT_TRUE(stat_of(0).contains("全部达标")) << stat_of(0).toStdString() << " | " << p.rows()[0].stat->toolTip().toStdString();

    // ---- the copy card after the page: every clip joins, each output as
    // its clips play, each flash where the clip showed it.
    {
        const TableRun r = run_table_card(mix::scan_product_tracks(src), 7, dir.file("出片/turned_after"),
                                          name_by_first(table_run("table7", "表七", src, false)), table);
        EXPECT_EQ(r.made.size(), 7) << r.lines.join('\n').toStdString();
        for (const QString& m : r.made) {
            const QString stem = QFileInfo(m).fileName().chopped(QStringLiteral("_out.mp4").size());
            Row& row = at("a/" + stem + ".mp4");
            row.card_after = QStringLiteral("出片 ") + check_output(m, row, "after: " + stem.toStdString());
        }
    }
    set_force_encoder(std::nullopt);

    std::cout << "\n| made clip | as it plays | page's verdict | product | copy card before | copy card after |\n"
                 "|---|---|---|---|---|---|\n";
    for (const Row& r : rows)
        std::cout << "| " << r.what.toStdString() << " | " << played_text(r.clip).toStdString()
                  << QStringLiteral("，闪光角 %1").arg(r.corner).toStdString() << " | " << r.page.toStdString() << " | "
                  << r.product.toStdString() << " | " << r.card_before.toStdString() << " | "
                  << r.card_after.toStdString() << " |\n";
}
