// Clips whose container's clock does not start at zero, as recorders,
// cutters and downloaders write them: a live recording's FLV and an MKV at
// 100 s, the second piece of ffmpeg's segment muxer (its default time line:
// both tracks start 2 s in) as MKV, FLV and MP4 (behind empty edits), an
// MPEG-TS as ffmpeg writes it (1.4 s) and one at 600 s, a WebM at 3 s; and as
// controls a product as it is and a lossless cut by output seeking (its sound
// 10 ms in, its picture behind an empty edit). Each through the re-encoding
// roads a card takes (压体积, final at 1.04 with a drop step and over
// music), a direct card before and after the page, and the page (the only
// way an MPEG-TS reaches a card); every output measured from its file as a
// player plays it: its length against the clip's, each flash against its
// beep, and no frame standing that the clip does not hold still.
#include "norm_page_marks.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/model/probe.h"
#include "support/tool_limits.h"

#include <QCheckBox>

#include <map>

using namespace ovx;
using namespace ovx::test;

namespace {

// The final card's two ways of scaling time, one of them over music (the
// sync table of the worker holds each without).
const CardRoad kLateRoads[] = {
    {"压体积", "direct", true, 0.0, 0, false, 1.0, 0},
    {"final 1.04, drop step 6", "final", false, 1.04, 6, false, 1.04 * 5.0 / 6.0, 1},
    {"final 1.04 with music", "final", false, 1.04, 0, true, 1.04, 0},
};

QString expect_plays_as(const QString& out, const MarkedRow& row)
{
    return test::expect_plays_as(out, row.clip, row.standing);
}

}  // namespace

TEST_F(NormPageTest, ClipsWhoseClockStartsLatePlayFromTheirFirstMoment)
{
    // The program's own tool limits are for a quiet machine: this table's
    // waits follow its work and the load instead.
    const ToolTimeoutFloor tool_floor;
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("产品L");
    const QString a = src + "/a/";

    const auto [std3, std6] = marked_products(scratch, card_target, store, home());

    const QStringList copy{"-map", "0", "-c", "copy"};
    put(std3, a + "std.mp4");
    table_copy(std3, QStringList{"--", "-ss", "0.5"} + copy + QStringList{"-video_track_timescale", "30"}, a + "seek.mp4");
    table_copy(std3, QStringList{"--"} + copy + QStringList{"-output_ts_offset", "100"}, a + "flv100.flv");
    table_copy(std3, QStringList{"--"} + copy + QStringList{"-output_ts_offset", "100"}, a + "mkv100.mkv");
    for (const QString ext : {"mkv", "flv", "mp4"}) {
        const QString pieces = scratch.file("pieces_" + ext);
        table_copy(std6, QStringList{"--"} + copy + QStringList{"-f", "segment", "-segment_time", "2"},
                   pieces + "/p%d." + ext);
        put(pieces + "/p1." + ext, a + "piece_" + ext + "." + ext);
    }
    table_copy(std3, QStringList{"--"} + copy, a + "ts_muxed.ts");
    table_copy(std3, QStringList{"--"} + copy + QStringList{"-output_ts_offset", "600"}, a + "ts600.ts");
    table_copy(std3,
               {"--", "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1500k", "-g", "60",
                "-c:a", "libopus", "-output_ts_offset", "3"},
               a + "webm3.webm");

    std::vector<MarkedRow> rows = {
        {"a product as it is", "std.mp4"},
        {"cut by output seeking at 0.5 s (sound 10 ms in)", "seek.mp4"},
        {"a live recording's FLV at 100 s", "flv100.flv"},
        {"an MKV at 100 s", "mkv100.mkv"},
        {"segment piece 2 as MKV (2 s in)", "piece_mkv.mkv"},
        {"segment piece 2 as FLV (2 s in)", "piece_flv.flv"},
        {"segment piece 2 as MP4 (both behind empty edits)", "piece_mp4.mp4"},
        {"an MPEG-TS as ffmpeg writes it (1.4 s)", "ts_muxed.ts"},
        {"an MPEG-TS at 600 s", "ts600.ts"},
        {"a WebM at 3 s", "webm3.webm"},
    };
    auto row_of = [&](const QString& out) -> MarkedRow& { return row_of_output(rows, out); };
    // A batch over every clip of the table, of 3 to 4 s each.
    const MediaWork table{double(rows.size()), 4.0};
    // A card takes every clip but the MPEG-TS ones (no card lists a .ts):
    // those reach a card through the page.
    QStringList clips;
    for (MarkedRow& r : rows) {
        if (!r.name.endsWith(".ts"))
            clips << a + r.name;
        r.before = md5(a + r.name);
        const std::optional<AvMarks> m = measure_marks(a + r.name);
        ASSERT_TRUE(m) << r.name.toStdString();
        r.clip = *m;
        r.standing = standing_frames(a + r.name);
        // Its clock moves every frame, but where a player holds the first
        // frame over the sound before it (the cut's empty edit).
        ASSERT_EQ(r.standing == 0, r.name != "seek.mp4") << r.name.toStdString() << ": " << r.standing;
        // Each plays from its first moment: its marks where the 3-s clips
        // (or the piece of the 6-s one) have them.
        ASSERT_EQ(mark_offsets(r.clip, kEverySecond).size(), r.name.startsWith("piece") || r.name == "seek.mp4" ? 2u : 3u)
            << r.name.toStdString() << ": " << marks_text(r.clip).toStdString();
    }
    EXPECT_NEAR(rows[2].clip.start, 100.0, 0.05);
    for (const int piece : {4, 5, 6})
        EXPECT_GT(rows[std::size_t(piece)].clip.start, 1.9) << rows[std::size_t(piece)].name.toStdString();

    // Every length of a clip from its start: the same clip in any container.
    for (const MarkedRow& r : rows) {
        const Json p = dedup::probe_video(a + r.name);
        const model::ProbeView v(p);
        EXPECT_NEAR(v.start(), r.clip.start, 0.002) << r.name.toStdString() << " " << p.dump();
        EXPECT_NEAR(v.picture_plays(), r.clip.picture_end, kTableFrame + 0.001) << r.name.toStdString() << " " << p.dump();
        EXPECT_NEAR(std::max(v.picture_plays(), v.sound_plays()), r.clip.length(), kTableFrame + 0.001)
            << r.name.toStdString() << " " << p.dump();
        EXPECT_NEAR(v.num(model::probe_key::CONTAINER_DURATION), r.clip.length(), 0.05) << r.name.toStdString();
        EXPECT_NE(dedup::clip_complete(a + r.name), std::optional<bool>(false)) << r.name.toStdString();
    }

    // ---- every re-encoding road, one batch each, an output per clip
    const QString music = scratch.file("music");
    put(make_clip(clip_spec(8.0, [](ClipSpec& s) { s.vcodec = ""; })), music + "/tune.mp4");
    for (const CardRoad& road : kLateRoads) {
        SCOPED_TRACE(road.label);
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file(QStringLiteral("出片/%1").arg(road.label)),
                                          road_run(road, "late", "迟", src, music), table);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_EQ(r.made.size(), clips.size()) << r.lines.join('\n').toStdString();
        for (const QString& out : r.made) {
            MarkedRow& row = row_of(out);
            SCOPED_TRACE(row.name.toStdString());
            row.seen[road.label] = expect_road_plays(out, road, row.clip, row.standing);
        }
    }

    // ---- a direct card before the page: what it joins by copy, and why not the rest
    {
        direct_verdicts(rows, a, clips, card_target, "direct before");
        EXPECT_EQ(rows[0].seen["direct before"], "直接拼接");
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file("出片/direct_before"), table_run("late_d", "迟直", src, false), table);
        ASSERT_EQ(r.made.size(), 1) << r.lines.join('\n').toStdString();
        SCOPED_TRACE("direct before the page");
        rows[0].seen["direct before"] += QStringLiteral("，出片 ") + expect_plays_as(r.made[0], rows[0]);
    }

    // ---- the page, twice: each converted once, as it plays
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品L · 全部轨道", card_target);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(table)));
    for (MarkedRow& r : rows)
        r.seen["page's verdict"] = verdict_in(0, r.name);
    EXPECT_EQ(rows[0].seen["page's verdict"], "已达标");
    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(table));
    EXPECT_TRUE(status().contains(QStringLiteral("成功 %1 ·").arg(rows.size() - 1)) && status().contains("失败 0"))
        << status().toStdString() << "\n" << p.rows()[0].stat->toolTip().toStdString();
    std::map<QString, QByteArray> made;
    for (MarkedRow& r : rows) {
        const QString path = a + r.name;
        made[r.name] = md5(path);
        if (made[r.name] == r.before) {
            r.seen["product"] = QStringLiteral("不动");
            continue;
        }
        SCOPED_TRACE("the page's product of " + r.name.toStdString());
        r.seen["product"] = QStringLiteral("转出 ") + expect_plays_as(path, r);
    }
    EXPECT_EQ(rows[0].seen["product"], "不动");
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(table)));
    part<QPushButton>("btn_run")->click();
    ASSERT_FALSE(status().startsWith("✅ 完成")) << status().toStdString();
    ASSERT_TRUE(wait_for([&] { return status().startsWith("✅ 完成") || status().startsWith("⏹"); }, media_limit(table)));
    EXPECT_TRUE(status().contains("成功 0 ·")) << status().toStdString();
    for (const MarkedRow& r : rows)
        EXPECT_EQ(md5(a + r.name), made[r.name]) << r.name.toStdString() << " converted twice";

    // ---- a direct card after the page: every clip joins by copy, as it played
    {
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file("出片/direct_after"), table_run("late_e", "迟后", src, false), table);
        EXPECT_EQ(r.made.size(), clips.size()) << r.lines.join('\n').toStdString();
        for (const QString& out : r.made) {
            MarkedRow& row = row_of(out);
            SCOPED_TRACE("direct after the page: " + row.name.toStdString());
            row.seen["direct after"] = expect_plays_as(out, row);
        }
    }
    set_force_encoder(std::nullopt);

    print_marked_table(rows, {"压体积", "final 1.04, drop step 6", "final 1.04 with music", "direct before",
                              "page's verdict", "product", "direct after"});
}
