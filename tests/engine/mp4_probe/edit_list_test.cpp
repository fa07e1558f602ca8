// The video track's edit list as the reader states it, on clips made by
// ffmpeg: what a lossless trim writes (samples kept from the key frame on, a
// later start), the lists every coder writes for a whole track, a phone's
// rounded list, a start at 0 that hides the B-frame delay's frames, and the
// empty edit of a copy join. The frames the reader says are shown are the
// frames ffmpeg decodes.
#include "config/run_tool.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/model/probe.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/normalize/footage_words.h"
#include "engine/mp4_probe/track_facts.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QFile>

#include <functional>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// The frames ffmpeg decodes of the first video stream (the edit list applied).
long long decoded_frames(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                             "stream=nb_read_frames", "-of", "csv=p=0", path},
                                 rs);
    bool ok = false;
    const long long n = QString::fromUtf8(r.out).trimmed().toLongLong(&ok);
    return ok ? n : -1;
}

// Where the latest frame ffmpeg decodes of the first video stream is shown, s.
double last_frame_at(const QString& path)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const RunResult r = run_tool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                             "-of", "csv=p=0", path},
                                 rs);
    double latest = -1;
    for (const QString& l : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        bool ok = false;
        const double t = l.section(QLatin1Char(','), 0, 0).toDouble(&ok);
        if (ok)
            latest = std::max(latest, t);
    }
    return latest;
}

// A copy of `from` whose video edit list starts at media time 0 (version 0
// entries), as a muxer that ignores the B-frame delay writes it.
QString edit_starting_at_zero(const QString& from, const TempDir& d)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QByteArray b = in.readAll();
    const qsizetype at = b.indexOf("elst");  // the first track's: the video's
    if (at < 0 || b[at + 4] != 0)
        return {};
    for (int i = 0; i < 4; ++i)
        b[at + 4 + 4 + 4 + 4 + i] = 0;  // size, type, version+flags, count, segment: then media time
    return d.write("zero_start.mp4", b);
}

}  // namespace

TEST(EditList, WhatTheTrackPlays)
{
    TempDir d;
    const ClipSpec main2 = clip_spec(2.0, [](ClipSpec& s) {
        s.profile = "main";
        s.fps = "30";
    });
    const ClipSpec high20 = clip_spec(20.0, [](ClipSpec& s) {
        s.profile = "high";
        s.fps = "30";
        s.width = 160;
        s.height = 284;
    });
    struct Case {
        const char* what;
        QString path;
        bool whole;
        bool listed;
    };
    std::vector<Case> cases = {
        {"a whole clip with B-frames", make_clip(main2), true, true},
        {"a whole clip without B-frames", make_clip(clip_spec(2.0, [](ClipSpec& s) { s.bframes = 0; })), true, true},
        {"cut by copy at 0.5 s, 2 s, main", make_clip(clip_spec(2.0, [&](ClipSpec& s) {
             s = main2;
             s.copy_from = 0.5;
         })),
         false, true},
        {"cut by copy at 0.5 s, 20 s, high", make_clip(clip_spec(20.0, [&](ClipSpec& s) {
             s = high20;
             s.copy_from = 0.5;
         })),
         false, true},
        {"a phone's list on a 1/600 s clock", make_clip(clip_spec(2.0, [](ClipSpec& s) {
             s.fps = "30000/1001";
             s.bframes = 0;
             s.extra_args = {"-movie_timescale", "600"};
         })),
         true, true},
        {"no edit list", make_clip(clip_spec(1.0, [](ClipSpec& s) { s.extra_args = {"-use_editlist", "0"}; })), true,
         false},
        {"copy join of clips with B-frames: an empty edit first", make_clip(clip_spec(1.0, [](ClipSpec& s) {
             s.profile = "high";
             s.join_copies = 2;
         })),
         false, true},
    };
    cases.push_back({"a start at 0 that hides the B-frame delay", edit_starting_at_zero(cases[0].path, d), true, true});

    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.isEmpty()) << c.what;
        const auto f = mp4::read_track_facts(c.path);
        ASSERT_TRUE(f) << c.what;
        const mp4::EditFacts& e = f->edit;
        EXPECT_EQ(e.listed, c.listed) << c.what;
        EXPECT_EQ(mp4::edit_plays_whole(e), c.whole) << c.what;
        EXPECT_EQ(mp4::edit_facts_json(e).is_null(), c.whole) << c.what;
        if (!c.listed)
            continue;
        EXPECT_TRUE(e.readable) << c.what;
        EXPECT_GT(e.stored_frames, 0) << c.what;
        // What the list shows is what ffmpeg decodes (the B-frame delay's
        // hidden frames aside, which ffmpeg still shows).
        if (e.empty_edits == 0 && e.media_time >= e.first_offset) {
            EXPECT_EQ(e.shown_frames, decoded_frames(c.path)) << c.what;
        }
    }

    // The trims in figures: 0.5 s of 30 fps are hidden at the start.
    const mp4::EditFacts cut = mp4::read_track_facts(cases[2].path)->edit;
    EXPECT_EQ(cut.stored_frames, 60);
    EXPECT_EQ(cut.shown_frames, 45);
    EXPECT_EQ(cut.cut_start, 15);
    EXPECT_NEAR(cut.plays_s, 1.5, 0.01);
    EXPECT_NEAR(cut.stored_s, 2.0, 0.01);
    const mp4::EditFacts long_cut = mp4::read_track_facts(cases[3].path)->edit;
    EXPECT_EQ(long_cut.stored_frames, 600);
    EXPECT_EQ(long_cut.shown_frames, 585);
    const mp4::EditFacts joined = mp4::read_track_facts(cases[6].path)->edit;
    EXPECT_EQ(joined.empty_edits, 1);
    EXPECT_EQ(joined.shown_frames, joined.stored_frames);

    // The reader's record says so too, and counts the frames shown.
    const auto rec = mp4::to_dedup_dict(cases[6].path);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->contains("edit_list"));
    EXPECT_EQ((*rec)["edit_list"]["empty_edits"], 1);
    const auto whole = mp4::to_dedup_dict(cases[0].path);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->contains("edit_list"));
}

// A phone's clip copied by ffmpeg: the copy stores the one-tick length the
// demuxer gave its last frame, under a list that ends 1 ms into it (or with
// no list). The picture plays that frame a whole period, as a player shows
// it; the sound's last frame lasts what it holds. A clip as its coder wrote
// it has nothing to add.
TEST(EditList, ACopysShortLastFrameIsShownAWholePeriod)
{
    const QString phone = make_clip(clip_spec(3.0, [](ClipSpec& s) {
        s.width = 180;
        s.height = 320;
        s.fps = "30";
        s.profile = "high";
        s.bframes = 2;
        s.audio_rate = 48000;
        s.container = "mov";
        s.extra_args = {"-video_track_timescale", "600"};
    }));
    ASSERT_FALSE(phone.isEmpty());
    const auto copied = [&](const char* tag, const QStringList& args) {
        return derived_clip(phone, "last_frame", tag, "mov", [&](const QString& src, const QString& out) {
            RunSpec rs;
            rs.timeout_ms = test_limit_ms(120000);
            rs.low_priority = false;
            return run_tool("ffmpeg", QStringList{"-v", "error", "-y", "-i", src, "-map", "0", "-c", "copy"} + args + QStringList{out}, rs)
                .ok();
        });
    };
    struct Case {
        const char* what;
        QString path;
        bool short_last;  // its last frame stored short of a period
    };
    const Case cases[] = {
        {"as its coder wrote it", phone, false},
        {"copied, its list ending 1 ms into the last frame", copied("copy", {"-metadata:s:v", "rotate=90"}), true},
        {"copied without a list", copied("nolist", {"-use_editlist", "0"}), true},
        {"copied to 2.5 s", copied("trim", {"-t", "2.5"}), true},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.isEmpty()) << c.what;
        const auto f = mp4::read_track_facts(c.path);
        ASSERT_TRUE(f) << c.what;
        EXPECT_EQ(f->edit.last_frame_short_s > 0.02, c.short_last) << c.what << ": " << f->edit.last_frame_short_s;
        EXPECT_EQ(f->audio_edit.last_frame_short_s, 0.0) << c.what;
        // The picture ends a frame period after its latest frame.
        const double plays = last_frame_at(c.path) + 1.0 / 30;
        const model::PlayedFacts played = mp4::played_facts(*f);
        EXPECT_NEAR(played.picture.end, plays, 0.002) << c.what;
        // The probe record, from whichever reader reads it, says the same.
        const Json probe = dedup::probe_video(c.path);
        EXPECT_NEAR(model::ProbeView(probe).picture_plays(), plays, 0.002) << c.what << ": " << probe.dump();
    }
}

// The sound track's edit list as the reader states it: the coder's priming
// alone plays the track whole; a sound moved ahead by a stream copy (its
// lead-in hidden), moved later (an empty edit first) or cut with the picture
// does more, in the words the card and the page show.
TEST(EditList, WhatTheSoundPlays)
{
    auto spec = [](const std::function<void(ClipSpec&)>& edit) {
        return make_clip(clip_spec(2.0, [&](ClipSpec& s) {
            s.gop = 25;
            edit(s);
        }));
    };
    struct Case {
        const char* what;
        QString path;
        QString words;  // "" for a sound that plays whole
    };
    const std::vector<Case> cases = {
        {"a whole clip", spec([](ClipSpec&) {}), ""},
        {"no edit list", spec([](ClipSpec& s) { s.extra_args = {"-use_editlist", "0"}; }), ""},
        {"cut by output seeking (the sound a moment before the picture)", spec([](ClipSpec& s) { s.copy_after = 0.5; }), ""},
        {"the picture 2 frames late", spec([](ClipSpec& s) { s.picture_shift = 0.08; }), ""},
        {"the sound 0.17 s ahead", spec([](ClipSpec& s) { s.sound_shift = -0.17; }), "无损剪辑过（声音藏着开头 0.17s）"},
        {"the sound 0.5 s ahead", spec([](ClipSpec& s) { s.sound_shift = -0.5; }), "无损剪辑过（声音藏着开头 0.50s）"},
        // Its empty edit ends where the coder's priming starts, which it plays.
        {"the sound 0.5 s late", spec([](ClipSpec& s) { s.sound_shift = 0.5; }), "无损剪辑过（声音空 0.48s 才开始）"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.isEmpty()) << c.what;
        const auto f = mp4::read_track_facts(c.path);
        ASSERT_TRUE(f) << c.what;
        const mp4::EditFacts& a = f->audio_edit;
        EXPECT_TRUE(a.sound) << c.what;
        EXPECT_EQ(mp4::edit_plays_whole(a), c.words.isEmpty()) << c.what;
        const Json j = mp4::edit_facts_json(a);
        EXPECT_EQ(normalize::sound_cut_words(j), c.words) << c.what << " " << j.dump();
        // The reader's record carries it too, when the reader answers.
        if (const auto rec = mp4::to_dedup_dict(c.path)) {
            EXPECT_EQ(rec->contains("audio_edit_list"), !c.words.isEmpty()) << c.what;
        }
    }
    // The coder's priming in figures: one AAC frame, as the roll group says.
    const mp4::EditFacts whole = mp4::read_track_facts(cases[0].path)->audio_edit;
    EXPECT_TRUE(whole.listed);
    EXPECT_EQ(whole.media_time, 1024);
    EXPECT_EQ(whole.priming, 1024);
    // A cut with the picture hides what the picture hides, and says so by the picture first.
    const QString cut = spec([](ClipSpec& s) { s.copy_from = 0.5; });
    const auto cut_facts = mp4::read_track_facts(cut);
    ASSERT_TRUE(cut_facts);
    EXPECT_FALSE(mp4::edit_plays_whole(cut_facts->audio_edit));
    EXPECT_TRUE(normalize::sound_cut_words(mp4::edit_facts_json(cut_facts->audio_edit)).startsWith("无损剪辑过（声音藏着开头 0.5"));
}

// The frames a file holds are counted, its movie fragments' included: one
// JPEG frame in a fragmented MP4 (no sample table, its time scale as its
// rate) is one frame, for the reader and for the clip probe.
TEST(EditList, FramesCountedInFragments)
{
    const QString jpeg = make_picture("jpeg_in_fragmented_mp4");
    const QString frag = make_clip(clip_spec(1.0, [](ClipSpec& s) { s.extra_args = {"-movflags", "frag_keyframe+empty_moov"}; }));
    const QString plain = make_clip(clip_spec(1.0, [](ClipSpec&) {}));
    for (const auto& [p, n] : {std::pair{jpeg, 1}, {frag, 25}, {plain, 25}}) {
        ASSERT_FALSE(p.isEmpty());
        const auto f = mp4::read_track_facts(p);
        ASSERT_TRUE(f) << p.toStdString();
        EXPECT_EQ(f->frames, n) << p.toStdString();
        EXPECT_EQ(dedup::probe_video(p)["frames"], n) << p.toStdString();
    }
    EXPECT_EQ(normalize::copy_bar_words(dedup::probe_video(jpeg)), "不是视频（jpeg 图片）");
}

// An AVIF still has no movie box: a meta box whose handler is a picture's.
TEST(EditList, StillImageKind)
{
    TempDir d;
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    const QString avif = d.file("still.mp4");
    const RunResult r = run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x64:rate=1",
                                            "-frames:v", "1", "-c:v", "libaom-av1", "-still-picture", "1", "-f", "avif",
                                            avif},
                                 rs);
    if (!r.ok())
        GTEST_SKIP() << "this ffmpeg cannot write AVIF: " << r.err.toStdString();
    EXPECT_EQ(mp4::still_image_kind(avif), "avif");
    EXPECT_FALSE(mp4::read_track_facts(avif));
    EXPECT_EQ(mp4::still_image_kind(make_clip(clip_spec(1.0, [](ClipSpec&) {}))), "");
    EXPECT_EQ(mp4::still_image_kind(d.file("missing.mp4")), "");
    EXPECT_EQ(mp4::still_image_kind(d.write("junk.mp4", QByteArray(100, 'j'))), "");
}
