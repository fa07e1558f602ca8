// Clips whose two tracks start apart, files that hold less than they state
// and files that state no length, as phones, cameras, cutters and recorders
// leave them: a picture 0.4 s after its sound (MKV, FLV, FLV at 100 s, MP4
// behind an empty edit), a live recording that joined a stream mid-GOP (its
// sound from the first moment, its picture from the next key frame 0.8 s
// later; FLV at 3,600 s, MKV), a cut piece whose sound starts 50 ms before
// its picture; the first half of an MKV, an FLV, a WebM, a fragmented MP4
// and an MP4 with its index in front (copies that stopped); a WebM and an
// MKV written to a pipe (no length, no cues); and as controls a product as it
// is, an FLV and an MKV at 100 s, a segment piece with both tracks 2 s in.
// Each through the re-encoding roads a card takes (压体积, final at 1.04 with
// a drop step), a direct card before and after the page, and the page; every
// output measured from its file as a player plays it. What holds less than it
// states is left out by name on every road and never converted.
#include "norm_page_marks.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/mix_engine/join/join.h"
#include "engine/model/probe.h"
#include "support/tool_limits.h"

#include <QCheckBox>

#include <map>

using namespace ovx;
using namespace ovx::test;

namespace {

const CardRoad kApartRoads[] = {
    {"压体积", "direct", true, 0.0, 0, false, 1.0, 0},
    {"final 1.04, drop step 6", "final", false, 1.04, 6, false, 1.04 * 5.0 / 6.0, 1},
};

// The first half of a file's bytes: a copy that stopped.
void half_of(const QString& from, const QString& to)
{
    const QByteArray all = read_all(from);
    ASSERT_GT(all.size(), 0);
    QDir().mkpath(QFileInfo(to).path());
    QFile f(to);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(all.left(all.size() / 2));
}

// What ffmpeg writes to a pipe (`args` between input and output): a
// recorder's file with no length and no index.
void piped(const QString& from, const QStringList& args, const QString& to)
{
    RunSpec rs;
    rs.timeout_ms = 120000;
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-v", "error", "-i", from} + args + QStringList{"pipe:1"}, rs);
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    QFile f(to);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(r.out);
}

}  // namespace

TEST_F(NormPageTest, ClipsWhoseTracksStartApartOrThatHoldLessThanTheyStatePlayAsTheyPlayOrAreLeftOut)
{
    // The program's own tool limits are for a quiet machine: this table's
    // waits follow its work and the load instead.
    const ToolTimeoutFloor tool_floor;
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("产品T");
    const QString a = src + "/a/";

    const auto [std3, std6] = marked_products(scratch, card_target, store, home());
    // A key frame every 0.8 s (a recording that joins its stream at the next
    // one), and one at 2.067 s (where a cut takes its picture from).
    const QString gop08 = make_clip(marked_table_clip(3.8, 24));
    const QString gop62 = make_clip(marked_table_clip(6.0, 62));

    const QStringList copy{"-c", "copy"};
    const QStringList lead{"-i", std3, "-map", "0:v", "-map", "1:a", "-c", "copy"};
    put(std3, a + "std.mp4");
    table_copy(std3, QStringList{"--", "-map", "0"} + copy + QStringList{"-output_ts_offset", "100"}, a + "flv100.flv");
    table_copy(std3, QStringList{"--", "-map", "0"} + copy + QStringList{"-output_ts_offset", "100"}, a + "mkv100.mkv");
    {
        const QString pieces = scratch.file("pieces");
        table_copy(std6, QStringList{"--", "-map", "0"} + copy + QStringList{"-f", "segment", "-segment_time", "2"},
                   pieces + "/p%d.mkv");
        put(pieces + "/p1.mkv", a + "piece.mkv");
    }
    table_copy(std3, QStringList{"-itsoffset", "0.4", "--"} + lead, a + "lead_mkv.mkv");
    table_copy(std3, QStringList{"-itsoffset", "0.4", "--"} + lead, a + "lead_flv.flv");
    table_copy(std3, QStringList{"-itsoffset", "0.4", "--"} + lead + QStringList{"-output_ts_offset", "100"},
               a + "lead_flv100.flv");
    table_copy(std3, QStringList{"-itsoffset", "0.4", "--"} + lead, a + "lead_mp4.mp4");
    const QStringList joined{"-i", gop08, "-map", "0:v", "-map", "1:a", "-c", "copy"};
    table_copy(gop08, QStringList{"-copyts", "-ss", "0.8", "--"} + joined + QStringList{"-output_ts_offset", "3600"},
               a + "midgop_flv.flv");
    table_copy(gop08, QStringList{"-copyts", "-ss", "0.8", "--"} + joined, a + "midgop_mkv.mkv");
    table_copy(gop62,
               QStringList{"-copyts", "-ss", "2.0667", "--", "-ss", "2.0167", "-i", gop62, "-map", "0:v", "-map",
                           "1:a", "-c", "copy"},
               a + "cut_lead.mkv");
    for (const QString ext : {"mkv", "flv"}) {
        const QString whole = scratch.file("whole." + ext);
        table_copy(std3, QStringList{"--"} + copy, whole);
        half_of(whole, a + "half_" + ext + "." + ext);
    }
    const QString webm = scratch.file("whole.webm");
    const QStringList vp9{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1500k", "-c:a", "libopus"};
    table_copy(std3, QStringList{"--"} + vp9, webm);
    half_of(webm, a + "half_webm.webm");
    const QString frag = scratch.file("frag.mp4");
    table_copy(std3, QStringList{"--"} + copy + QStringList{"-movflags", "frag_keyframe"}, frag);
    half_of(frag, a + "half_frag.mp4");
    half_of(std3, a + "half_mp4.mp4");  // the page's products have their index in front
    piped(std3, vp9 + QStringList{"-f", "webm"}, a + "pipe_webm.webm");
    piped(std3, {"-c", "copy", "-f", "matroska"}, a + "pipe_mkv.mkv");

    std::vector<MarkedRow> rows = {
        {"a product as it is", "std.mp4"},
        {"an FLV at 100 s", "flv100.flv"},
        {"an MKV at 100 s", "mkv100.mkv"},
        {"segment piece 2 as MKV (both 2 s in)", "piece.mkv"},
        {"the picture 0.4 s after the sound, MKV", "lead_mkv.mkv"},
        {"the picture 0.4 s after the sound, FLV", "lead_flv.flv"},
        {"the picture 0.4 s after the sound, FLV at 100 s", "lead_flv100.flv"},
        {"the picture 0.4 s after the sound, MP4", "lead_mp4.mp4"},
        {"a recording joined mid-GOP, FLV at 3600 s", "midgop_flv.flv"},
        {"a recording joined mid-GOP, MKV", "midgop_mkv.mkv"},
        {"a cut piece, the sound 50 ms first", "cut_lead.mkv"},
        {"half an MKV", "half_mkv.mkv", false},
        {"half an FLV", "half_flv.flv", false},
        {"half a WebM", "half_webm.webm", false},
        {"half a fragmented MP4", "half_frag.mp4", false},
        {"half an MP4, its index in front", "half_mp4.mp4", false},
        {"a WebM written to a pipe", "pipe_webm.webm"},
        {"an MKV written to a pipe", "pipe_mkv.mkv"},
    };
    auto row_of = [&](const QString& out) -> MarkedRow& { return row_of_output(rows, out); };
    // A batch over every clip of the table, of 3 to 4 s each.
    const MediaWork table{double(rows.size()), 4.0};
    QStringList clips;
    int playing = 0;
    for (MarkedRow& r : rows) {
        clips << a + r.name;
        playing += r.whole ? 1 : 0;
        r.before = md5(a + r.name);
        if (!r.whole)
            continue;
        const std::optional<AvMarks> m = measure_marks(a + r.name);
        ASSERT_TRUE(m) << r.name.toStdString();
        r.clip = *m;
        r.standing = standing_frames(a + r.name);
        ASSERT_GE(mark_offsets(r.clip, kEverySecond).size(), 2u)
            << r.name.toStdString() << ": " << marks_text(r.clip).toStdString();
    }
    // The clips are what their rows say: the picture after the sound.
    for (const char* late : {"lead_mkv.mkv", "lead_flv.flv", "lead_flv100.flv", "lead_mp4.mp4"}) {
        const auto named = [&](const MarkedRow& x) { return x.name == late; };
        const MarkedRow& r = *std::find_if(rows.begin(), rows.end(), named);
        EXPECT_NEAR(r.clip.picture_end, 3.4, 0.05) << late << ": " << marks_text(r.clip).toStdString();
    }

    // ---- the probe: each track from where the clip starts, and what holds less than it states
    for (const MarkedRow& r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const Json p = dedup::probe_video(a + r.name);
        const model::ProbeView v(p);
        EXPECT_EQ(v.holds_less(), !r.whole) << p.dump();
        EXPECT_EQ(dedup::clip_complete(a + r.name), std::optional<bool>(r.whole));
        if (!r.whole)
            continue;
        EXPECT_NEAR(v.start(), r.clip.start, 0.002) << p.dump();
        EXPECT_NEAR(v.picture_plays(), r.clip.picture_end, kTableFrame + 0.001) << p.dump();
        EXPECT_NEAR(v.sound_plays(), r.clip.sound_end, kTableFrame + 1024.0 / 44100) << p.dump();
        EXPECT_NEAR(v.length(), r.clip.length(), kTableFrame + 0.001) << p.dump();
    }

    // ---- every re-encoding road: what plays, played as it plays; what holds less, left out by name
    for (const CardRoad& road : kApartRoads) {
        SCOPED_TRACE(road.label);
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file(QStringLiteral("出片/%1").arg(road.label)),
                                          road_run(road, "apart", "分", src), table);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.made.size(), playing) << r.lines.join('\n').toStdString();
        for (const QString& out : r.made) {
            MarkedRow& row = row_of(out);
            SCOPED_TRACE(row.name.toStdString());
            ASSERT_TRUE(row.whole) << "made of a file that holds less than it states";
            row.seen[road.label] = expect_road_plays(out, road, row.clip, row.standing);
        }
        for (MarkedRow& row : rows) {
            if (row.whole)
                continue;
            const QString named = QStringLiteral("⚠ 素材已排除：%1（%2）").arg(row.name, mix::BAD_CLIP_CUT_SHORT);
            EXPECT_TRUE(r.lines.contains(named)) << row.name.toStdString() << "\n" << r.lines.join('\n').toStdString();
            row.seen[road.label] = QStringLiteral("已排除");
        }
    }

    // ---- a direct card before the page: what it joins by copy, and why not the rest
    {
        direct_verdicts(rows, a, clips, card_target, "direct before");
        EXPECT_EQ(rows[0].seen["direct before"], "直接拼接");
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file("出片/direct_before"), table_run("apart_d", "分直", src, false), table);
        EXPECT_GE(r.made.size(), 1) << r.lines.join('\n').toStdString();
        for (const QString& out : r.made) {
            MarkedRow& row = row_of(out);
            SCOPED_TRACE("direct before the page: " + row.name.toStdString());
            ASSERT_TRUE(row.whole) << "made of a file that holds less than it states";
            row.seen["direct before"] += QStringLiteral("，出片 ") + expect_plays_as(out, row.clip, row.standing);
        }
    }

    // ---- the page, twice: each whole clip converted once, as it plays; the rest named, never converted
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品T · 全部轨道", card_target);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(table)));
    for (MarkedRow& r : rows) {
        r.seen["page's verdict"] = verdict_in(0, r.name);
        if (!r.whole) {
            EXPECT_EQ(r.seen["page's verdict"], asset_normalize::CLIP_CUT_SHORT_TEXT) << r.name.toStdString();
        }
    }
    EXPECT_EQ(rows[0].seen["page's verdict"], "已达标");
    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(table));
    const int cut = int(rows.size()) - playing;
    EXPECT_TRUE(status().contains(QStringLiteral("成功 %1 ·").arg(playing - 1)) &&
                status().contains(QStringLiteral("失败 %1").arg(cut)))
        << status().toStdString() << "\n" << p.rows()[0].stat->toolTip().toStdString();
    std::map<QString, QByteArray> made;
    for (MarkedRow& r : rows) {
        const QString path = a + r.name;
        made[r.name] = md5(path);
        if (made[r.name] == r.before) {
            r.seen["product"] = QStringLiteral("不动");
            EXPECT_TRUE(r.name == "std.mp4" || !r.whole) << r.name.toStdString() << " was not converted";
            continue;
        }
        SCOPED_TRACE("the page's product of " + r.name.toStdString());
        ASSERT_TRUE(r.whole) << "a file that holds less than it states was converted";
        r.seen["product"] = QStringLiteral("转出 ") + expect_plays_as(path, r.clip, r.standing);
    }
    for (const MarkedRow& r : rows)
        if (!r.whole) {
            EXPECT_TRUE(p.rows()[0].stat->toolTip().contains(r.name + "：" + asset_normalize::CLIP_CUT_SHORT_TEXT))
                << r.name.toStdString() << "\n" << p.rows()[0].stat->toolTip().toStdString();
        }
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(table)));
    part<QPushButton>("btn_run")->click();
    ASSERT_FALSE(status().startsWith("✅ 完成")) << status().toStdString();
    ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }, media_limit(table)));
    EXPECT_TRUE(status().contains("成功 0 ·")) << status().toStdString();
    for (const MarkedRow& r : rows)
        EXPECT_EQ(md5(a + r.name), made[r.name]) << r.name.toStdString() << " converted twice";

    // ---- a direct card after the page: every whole clip joins by copy, as it played
    {
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file("出片/direct_after"), table_run("apart_e", "分后", src, false), table);
        EXPECT_EQ(r.made.size(), playing) << r.lines.join('\n').toStdString();
        for (const QString& out : r.made) {
            MarkedRow& row = row_of(out);
            SCOPED_TRACE("direct after the page: " + row.name.toStdString());
            ASSERT_TRUE(row.whole) << "made of a file that holds less than it states";
            row.seen["direct after"] = expect_plays_as(out, row.clip, row.standing);
        }
    }
    set_force_encoder(std::nullopt);

    print_marked_table(rows, {"压体积", "final 1.04, drop step 6", "direct before", "page's verdict", "product",
                              "direct after"});
}
