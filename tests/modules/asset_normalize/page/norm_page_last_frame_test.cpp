// The last frame of a phone's clip: H.264 with B-frames on QuickTime's 600
// time scale, whose last frame ffmpeg's demuxer gives a length of one tick;
// the same turned and trimmed by a stream copy (its edit ends a millisecond
// or two into that frame) and at a variable frame rate. Each through a direct
// card, 压体积, final and the page; every output read frame by frame from its
// file against the clip as a player shows it: every frame once, in order,
// none left out, and the sound as long as the picture.
#include "norm_page_marks.h"

#include "config/abort.h"
#include "config/encoder_choice.h"
#include "engine/model/probe.h"
#include "support/tool_limits.h"

#include <QCheckBox>

using namespace ovx;
using namespace ovx::test;

namespace {

const CardRoad kLastFrameRoads[] = {
    {"压体积", "direct", true, 0.0, 0, false, 1.0, 0},
    {"final", "final", false, 1.0, 0, false, 1.0, 0},
};

// ffmpeg making a file from `args` (its inputs included).
void ffmpeg_to(const QStringList& args, const QString& to)
{
    QDir().mkpath(QFileInfo(to).path());
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffmpeg", QStringList{"-v", "error", "-y"} + args + QStringList{to}, rs);
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
}

// A phone's recording: 180x320 (or `size`) at 30 fps (its picture from `vf` on, `vsync`
// its frame timing), 3 s, High profile with two B-frames, AAC at 48 kHz, a
// MOV on the 600 time scale.
void phone_clip(const QString& to, const QString& vf = {}, const QStringList& vsync = {}, const char* size = "180x320")
{
    QStringList a{"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1:r=30:d=3").arg(size), "-f", "lavfi", "-i",
                  "sine=sample_rate=48000:d=3"};
    if (!vf.isEmpty())
        a << "-vf" << vf;
    a << vsync << QStringList{"-c:v", "libx264", "-profile:v", "high", "-bf", "2", "-preset", "veryfast", "-c:a", "aac",
                              "-ar", "48000", "-video_track_timescale", "600", "-f", "mov"};
    ffmpeg_to(a, to);
}

struct LastFrameRow {
    QString what, name;
    int frames = 90;             // what a player shows of it; 0: as ffmpeg's decoder shows it
    QString original = {};       // a copy of the clip as it was, to read its frames from
    AvMarks clip = {};           // the clip as it plays
    std::map<QString, QString> seen = {};  // road -> what it published
};

// The output against its clip: every frame the clip shows, once and in order,
// its sound ending with its picture. What it published, for the table.
QString expect_every_frame(const QString& out, const LastFrameRow& row)
{
    const std::vector<int> shown = frames_shown_of(out, row.original);
    std::vector<int> want(std::size_t(row.frames));
    for (int i = 0; i < row.frames; ++i)
        want[std::size_t(i)] = i;
    EXPECT_EQ(shown, want) << frames_text(shown);
    const std::optional<AvMarks> m = measure_marks(out);
    if (!m) {
        ADD_FAILURE() << out.toStdString() << " cannot be measured";
        return {};
    }
    // As long as the clip, and the sound to the last frame's end, or as far
    // short of it as the clip's own sound stops, within the sound coder's
    // closing frame.
    const double closing = 1024.0 / 44100 + 0.002;
    EXPECT_NEAR(m->length(), row.clip.length(), kTableFrame + closing) << marks_text(*m).toStdString();
    const double gap = std::max(0.0, row.clip.picture_end - row.clip.sound_end);
    EXPECT_GE(m->sound_end, m->picture_end - gap - closing) << marks_text(*m).toStdString();
    EXPECT_LE(m->sound_end, m->picture_end + closing) << marks_text(*m).toStdString();
    return QString::fromStdString(frames_text(shown)) +
           QStringLiteral(", %1 s (sound %2 s)").arg(m->picture_end, 0, 'f', 3).arg(m->sound_end, 0, 'f', 3);
}

}  // namespace

TEST_F(NormPageTest, EveryFrameOfAPhonesClipTheLastIncludedIsInEveryOutput)
{
    const ToolTimeoutFloor tool_floor;
    clear_abort();
    set_force_encoder(QStringLiteral("libx264"));
    TempDir scratch;
    const Json card_target{{"w", 160}, {"h", 284}};
    const QString src = folder("产品L");
    const QString a = src + "/a/";

    const QString phone = scratch.file("phone.mov");
    phone_clip(phone);
    put(phone, a + "phone.mov");
    // A stream copy writes the one-tick last frame it was given, and an edit
    // that ends 1–2 ms into it.
    // Held sideways: stored 320x180, turned upright by its display matrix.
    const QString sideways = scratch.file("sideways.mov");
    phone_clip(sideways, {}, {}, "320x180");
    ffmpeg_to({"-i", sideways, "-map", "0", "-c", "copy", "-metadata:s:v", "rotate=90"}, a + "turned.mov");
    ffmpeg_to({"-i", phone, "-map", "0", "-c", "copy", "-t", "2.92"}, a + "trimmed.mov");
    ffmpeg_to({"-i", phone, "-map", "0", "-c", "copy", "-t", "2.5"}, a + "short.mov");
    ffmpeg_to({"-ss", "0.5", "-i", phone, "-map", "0", "-c", "copy", "-t", "2"}, a + "cut.mov");
    // Frames a few milliseconds off the 30 fps grid, each where the phone stamped it.
    phone_clip(a + "vfr.mov", "settb=1/600,setpts='(N/30+0.005*mod(N\\,2))/TB'",
               {"-vsync", "passthrough", "-enc_time_base", "1/600"});

    std::vector<LastFrameRow> rows = {
        {"a phone's clip, B-frames, time scale 600", "phone.mov"},
        {"turned 90° by a stream copy", "turned.mov"},
        {"trimmed at 2.92 s by a stream copy (edit 2.969 s)", "trimmed.mov"},
        {"trimmed at 2.5 s by a stream copy (edit 2.535 s)", "short.mov", 77},
        {"cut from 0.5 s for 2 s by a stream copy", "cut.mov", 0},
        {"at a variable frame rate", "vfr.mov"},
    };
    QStringList clips;
    for (LastFrameRow& r : rows) {
        SCOPED_TRACE(r.name.toStdString());
        clips << a + r.name;
        r.original = scratch.file("original_" + r.name);
        ASSERT_TRUE(QFile::copy(a + r.name, r.original));
        const int shows = int(frames_shown_of(r.original, r.original).size());
        if (r.frames == 0)
            r.frames = shows;
        // The clips are what their rows say: ffmpeg's own decoder shows every frame.
        EXPECT_EQ(shows, r.frames);
        const std::optional<AvMarks> m = measure_marks(r.original);
        ASSERT_TRUE(m);
        r.clip = *m;
        const Json probe = dedup::probe_video(a + r.name);
        const model::ProbeView v(probe);
        // The frames every road lays the clip out in: its last counted whole.
        EXPECT_EQ(v.played_frames(30.0), r.frames) << probe.dump();
        EXPECT_NEAR(v.picture_plays(), r.frames * kTableFrame, 0.006) << probe.dump();
    }
    const MediaWork table{double(rows.size()), 3.0};
    auto row_of = [&](const QString& out) -> LastFrameRow& {
        const QString stem = QFileInfo(out).fileName().chopped(QStringLiteral("_out.mp4").size());
        for (LastFrameRow& r : rows)
            if (QFileInfo(r.name).completeBaseName() == stem)
                return r;
        ADD_FAILURE() << "no row for " << out.toStdString();
        return rows.front();
    };

    // ---- the re-encoding roads
    for (const CardRoad& road : kLastFrameRoads) {
        SCOPED_TRACE(road.label);
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file(QStringLiteral("出片/%1").arg(road.label)),
                                          road_run(road, "last", "末", src), table);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.made.size(), clips.size()) << r.lines.join('\n').toStdString() << "\n"
                                               << read_all(base.file("dedup_error.log")).toStdString();
        for (const QString& out : r.made) {
            LastFrameRow& row = row_of(out);
            SCOPED_TRACE(row.name.toStdString());
            row.seen[road.label] = expect_every_frame(out, row);
        }
    }

    // ---- the page: each clip converted in place, every frame kept
    AssetNormalizePage& p = loaded();
    p.add_path(src, "产品L · 全部轨道", card_target);
    ASSERT_TRUE(wait_for([&] { return settled(0); }, media_limit(table)));
    ASSERT_NO_FATAL_FAILURE(run_batch_on_cpu(table));
    EXPECT_TRUE(status().contains(QStringLiteral("成功 %1 ·").arg(rows.size()))) << status().toStdString() << "\n"
                                                                                  << p.rows()[0].stat->toolTip().toStdString();
    for (LastFrameRow& r : rows) {
        SCOPED_TRACE("the page's product of " + r.name.toStdString());
        EXPECT_NE(md5(a + r.name), md5(r.original)) << "not converted";
        r.seen["product"] = expect_every_frame(a + r.name, r);
    }
    // ---- a direct card after the page: the products joined by copy, every frame kept
    {
        const TableRun r = run_table_card(Json::array({one_track("a", clips)}), int(clips.size()),
                                          dir.file("出片/direct"), table_run("last_d", "末直", src, false), table);
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        EXPECT_EQ(r.made.size(), clips.size()) << r.lines.join('\n').toStdString() << "\n"
                                               << read_all(base.file("dedup_error.log")).toStdString();
        for (const QString& out : r.made) {
            LastFrameRow& row = row_of(out);
            SCOPED_TRACE("direct: " + row.name.toStdString());
            row.seen["direct"] = expect_every_frame(out, row);
        }
    }
    set_force_encoder(std::nullopt);

    std::cout << "\n| clip | direct | 压体积 | final | product |\n|---|---|---|---|---|\n";
    for (const LastFrameRow& r : rows) {
        std::cout << "| " << r.what.toStdString();
        for (const char* c : {"direct", "压体积", "final", "product"})
            std::cout << " | " << (r.seen.count(c) ? r.seen.at(c) : QString()).toStdString();
        std::cout << " |\n";
    }
}
