// MP4s as recorders and re-muxers leave them, with B-frames: a picture that
// starts two frames after its sound with no edit list to hide the coder's
// delay (a re-mux without one, or a fragmented MP4 as ffmpeg writes one to a
// pipe or for a crash-safe recording), and a fragmented MP4 whose sound ends
// 0.6 s before its picture; beside them the plain MP4s they were made from.
// Through 压体积 and the page, twice: each product measured from its file
// (its frames those the clip shows, every mark in step, as long as the clip
// plays), a second batch leaves every product as it is, and a direct card
// joins each by copy.
//
// And a folder that holds as many copies cut short as whole clips: the cut
// copies sway none of the batch's judgements, so a second batch leaves the
// page's products as they are.
#include "norm_page_marks.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "engine/mp4_probe/track_facts.h"
#include "support/tool_limits.h"

#include <map>

using namespace ovx;
using namespace ovx::test;

namespace {

const CardRoad kCompress{"压体积", "direct", true, 0.0, 0, false, 1.0, 0};

// The marked standard clip of the tables coded with B-frames, as cameras
// and phones code it (High, two B-frames: the picture's first frame is
// presented two frames after it is decoded).
ClipSpec bframe_clip(double sound_s = 0.0)
{
    ClipSpec s = marked_table_clip(3.0, 30);
    s.profile = "high";
    s.bframes = 2;
    s.sound_length = sound_s;
    return s;
}

// The frames a file's first video stream decodes to.
long long decoded_frames(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                             "stream=nb_read_frames", "-of", "csv=p=0", path},
                                 rs);
    EXPECT_TRUE(r.ok()) << r.err.toStdString();
    bool ok = false;
    const long long n = QString::fromUtf8(r.out).trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

// The frames a player shows of a clip as it plays: from where the clip
// starts to its picture's end (a picture that starts late shows its first
// frame over the lead).
long long frames_as_played(const AvMarks& m)
{
    return std::llround(m.picture_end / kTableFrame);
}

}  // namespace

TEST_F(NormPageTest, BFrameMp4sWithoutAnEditListOrFragmentedConvertOnceAsTheyPlay)
{
    const ToolTimeoutFloor tool_floor;
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("录像B");
    const QString a = src + "/a/";

    const QString plain = make_clip(bframe_clip());
    const QString early = make_clip(bframe_clip(2.4));
    const QStringList copy{"--", "-c", "copy"};
    const QStringList piped = copy + QStringList{"-movflags", "frag_keyframe+empty_moov+default_base_moof"};
    put(plain, a + "plain.mp4");
    table_copy(plain, copy + QStringList{"-use_editlist", "0"}, a + "no_edit_list.mp4");
    table_copy(plain, piped, a + "frag.mp4");
    table_copy(plain, copy + QStringList{"-movflags", "frag_keyframe"}, a + "frag_first_in_moov.mp4");
    put(early, a + "early.mp4");
    table_copy(early, piped, a + "early_frag.mp4");

    std::vector<MarkedRow> rows = {
        {"a B-frame MP4 as recorded", "plain.mp4"},
        {"re-muxed without an edit list (picture from 0.067 s)", "no_edit_list.mp4"},
        {"fragmented as to a pipe", "frag.mp4"},
        {"fragmented, its first fragment in the movie box", "frag_first_in_moov.mp4"},
        {"its sound ending 0.6 s early", "early.mp4"},
        {"its sound ending 0.6 s early, fragmented", "early_frag.mp4"},
    };
    const MediaWork table{double(rows.size()), 3.0};
    QStringList clips;
    std::map<QString, long long> want_frames;
    for (MarkedRow& r : rows) {
        clips << a + r.name;
        r.before = md5(a + r.name);
        const std::optional<AvMarks> m = measure_marks(a + r.name);
        ASSERT_TRUE(m) << r.name.toStdString();
        r.clip = *m;
        r.standing = standing_frames(a + r.name);
        want_frames[r.name] = frames_as_played(r.clip);
        ASSERT_GE(mark_offsets(r.clip, kEverySecond).size(), 2u)
            << r.name.toStdString() << ": " << marks_text(r.clip).toStdString();
    }
    // The clips are what their rows say.
    auto row = [&](const char* name) -> MarkedRow& {
        return *std::find_if(rows.begin(), rows.end(), [&](const MarkedRow& x) { return x.name == name; });
    };
    EXPECT_EQ(want_frames["plain.mp4"], 90);
    for (const char* late : {"no_edit_list.mp4", "frag.mp4", "frag_first_in_moov.mp4", "early_frag.mp4"})
        EXPECT_EQ(want_frames[late], 92) << late << ": " << marks_text(row(late).clip).toStdString();
    for (const char* e : {"early.mp4", "early_frag.mp4"})
        EXPECT_LT(row(e).clip.sound_end, row(e).clip.picture_end - 0.5) << e << ": " << marks_text(row(e).clip).toStdString();

    // ---- the page's record of each clip: its frames and each track's length as it plays
    for (const MarkedRow& r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        const auto info = asset_normalize::probe(a + r.name, true, false);
        ASSERT_TRUE(info);
        EXPECT_EQ(member(*info, "frames"), Json(want_frames[r.name])) << info->dump();
        EXPECT_NEAR(require_num_or0(member(*info, "v_plays"), "v_plays"), r.clip.picture_end, kTableFrame + 0.001)
            << info->dump();
        EXPECT_NEAR(require_num_or0(member(*info, "a_plays"), "a_plays"), r.clip.sound_end,
                    kTableFrame + 1024.0 / 44100)
            << info->dump();
    }

    // ---- 压体积: a clip of each row; the plain MP4s in step, as long as they play (the
    // others' figures in the table: this road lays a late picture on its own grid)
    {
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file("出片/压体积"), road_run(kCompress, "bframes", "B", src), table);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.made.size(), rows.size()) << r.lines.join('\n').toStdString();
        for (const QString& out : r.made) {
            MarkedRow& mr = row_of_output(rows, out);
            SCOPED_TRACE(mr.name.toStdString());
            if (mr.name == "plain.mp4" || mr.name == "early.mp4") {
                mr.seen["压体积"] = expect_road_plays(out, kCompress, mr.clip, mr.standing);
            } else if (const std::optional<AvMarks> got = measure_marks(out)) {
                mr.seen["压体积"] = marks_text(*got);
            }
        }
    }

    // ---- the page, twice: each clip converted once, its product every frame the clip shows
    AssetNormalizePage& p = loaded();
    p.add_path(src, "录像B · 全部", card_target);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(table)));
    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(table));
    EXPECT_TRUE(status().contains(QStringLiteral("成功 %1 ·").arg(rows.size())) && status().contains("失败 0"))
        << status().toStdString() << "\n" << p.rows()[0].stat->toolTip().toStdString();
    std::map<QString, QByteArray> made;
    for (MarkedRow& r : rows) {
        SCOPED_TRACE("the page's product of " + r.name.toStdString());
        const QString path = a + r.name;
        made[r.name] = md5(path);
        if (made[r.name] == r.before) {
            ADD_FAILURE() << "not converted";
            r.seen["product"] = QStringLiteral("不动");
            continue;
        }
        const long long frames = decoded_frames(path);
        EXPECT_EQ(frames, want_frames[r.name]);
        r.seen["product"] = QStringLiteral("%1 帧，").arg(frames) + expect_plays_as(path, r.clip, r.standing);
    }
    ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(table)));
    part<QPushButton>("btn_run")->click();
    ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }, media_limit(table)));
    EXPECT_TRUE(status().contains("成功 0 ·")) << status().toStdString();
    for (const MarkedRow& r : rows)
        EXPECT_EQ(md5(a + r.name), made[r.name]) << r.name.toStdString() << " converted twice";

    // ---- a direct card after the page: every product joins by copy, as its clip played
    {
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file("出片/direct_after"), table_run("bframes_d", "B后", src, false), table);
        EXPECT_EQ(r.made.size(), rows.size()) << r.lines.join('\n').toStdString();
        for (const QString& out : r.made) {
            MarkedRow& mr = row_of_output(rows, out);
            SCOPED_TRACE("direct after the page: " + mr.name.toStdString());
            mr.seen["direct after"] = expect_plays_as(out, mr.clip, mr.standing);
        }
    }
    set_force_encoder(std::nullopt);

    print_marked_table(rows, {"压体积", "product", "direct after"});
}

TEST_F(NormPageTest, CopiesCutShortBesideAsManyWholeClipsSwayNoJudgementOfTheBatch)
{
    const ToolTimeoutFloor tool_floor;
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("半截");
    const QString a = src + "/a/";
    // Two whole clips off the standard, and as many copies that stopped
    // halfway, named to come first (their records hold no fingerprint).
    const QString whole = make_clip(clip_spec(2.0, [](ClipSpec& s) {
        s.width = 160;
        s.height = 284;
        s.fps = "30";
        s.profile = "high";
    }));
    put(whole, a + "b1.mp4");
    put(whole, a + "b2.mp4");
    for (const char* ext : {"mkv", "flv"}) {
        const QString full = scratch.file(QStringLiteral("full.%1").arg(ext));
        table_copy(whole, {"--", "-c", "copy"}, full);
        const QByteArray bytes = read_all(full);
        write_file_bytes(a + QStringLiteral("a_cut.%1").arg(ext), bytes.left(bytes.size() / 2));
    }
    const MediaWork work{2.0, 2.0};
    AssetNormalizePage& p = loaded();
    p.add_path(src, "半截 · 全部", card_target);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(work)));
    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(work));
    EXPECT_TRUE(status().contains("成功 2 ·") && status().contains("失败 2")) << status().toStdString();
    const std::map<QString, QByteArray> first = hashes(src);
    EXPECT_NE(first.at(a + "b1.mp4"), md5(whole));
    EXPECT_NE(first.at(a + "b2.mp4"), md5(whole));

    // Each later batch: the products joined by copy as they are, the cut copies named.
    for (int batch = 2; batch <= 3; ++batch) {
        SCOPED_TRACE(batch);
        ASSERT_TRUE(wait_for([&] { return settled(0) && !stat_of(0).contains("扫描"); }, media_limit(work)));
        part<QPushButton>("btn_run")->click();
        ASSERT_TRUE(wait_for([&] { return status().contains("完成") || status().startsWith("⏹"); }, media_limit(work)));
        EXPECT_TRUE(status().contains("成功 0 ·") && status().contains("失败 2")) << status().toStdString();
        EXPECT_EQ(hashes(src), first) << "a product converted again";
        for (const char* cut : {"a_cut.mkv", "a_cut.flv"})
            EXPECT_TRUE(p.rows()[0].stat->toolTip().contains(QString::fromLatin1(cut) + "：" +
                                                             asset_normalize::CLIP_CUT_SHORT_TEXT))
                << p.rows()[0].stat->toolTip().toStdString();
    }
    set_force_encoder(std::nullopt);
}
