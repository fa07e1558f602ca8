// Checks of finished outputs: the minimum bit-rate pass and the decode smoke
// test; and a Stop during each kind of run a join starts.

#include "join_support.h"

#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/join/join_plan.h"
#include "engine/mix_engine/join/output_checks.h"
#include "engine/mix_engine/join/qing_params.h"
#include "support/av_marks.h"
#include "support/test_time.h"

#include <QElapsedTimer>

#include <future>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

class OutputChecks : public JoinTest {
protected:
    // A copy of a clip under this test's folder.
    QString copy_of(const QString& clip, const QString& name) const
    {
        const QString p = dir_.file(name);
        QFile::remove(p);
        EXPECT_TRUE(QFile::copy(clip, p));
        QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return p;
    }
    // The file's middle third overwritten with noise: its picture data garbled.
    static bool garble_middle(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite))
            return false;
        const qint64 size = f.size();
        QByteArray noise(int(size / 3), '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        return f.seek(size / 3) && f.write(noise) == noise.size();
    }
    static long long rate_of(const QString& p) { return dedup::probe_video(p).value("bit_rate", 0LL); }
    static QString low_clip(int audio_tracks = 1)
    {
        ClipSpec s = join_spec();
        s.audio_tracks = audio_tracks;
        s.extra_args = {"-vf", "noise=alls=40:allf=t+u", "-b:v", "500k", "-maxrate", "500k", "-bufsize", "500k"};
        return join_clip(s);
    }
    TempDir dir_;
};

}  // namespace

TEST_F(OutputChecks, BitRatePassRaisesALowOutput)
{
    for (int tracks : {1, 0}) {
        SCOPED_TRACE(tracks ? "with sound" : "without sound");
        const QString out = copy_of(low_clip(tracks), "low.mp4");
        ASSERT_LT(rate_of(out), MIN_VIDEO_BITRATE);
        StubFfmpeg stub;
        EXPECT_TRUE(_ensure_min_video_bitrate(out, "libx264", 0, "small"));
        ASSERT_EQ(stub.calls().size(), 1);  // libx264 alone
        EXPECT_EQ(stub.calls()[0].arg_after("-b:v"), "2200k");
        EXPECT_GE(rate_of(out), MIN_VIDEO_BITRATE);
        EXPECT_FALSE(QFile::exists(out + ".br.mp4"));
        EXPECT_TRUE(dedup::verify_video(out));
    }
}

TEST_F(OutputChecks, BitRatePassLeavesGoodAndMissingOutputs)
{
    StubFfmpeg stub;
    const QString good = copy_of(join_clip(), "good.mp4");
    const QByteArray before = read_all(good);
    EXPECT_TRUE(_ensure_min_video_bitrate(good));
    EXPECT_EQ(read_all(good), before);
    EXPECT_FALSE(_ensure_min_video_bitrate(dir_.file("missing.mp4")));
    EXPECT_FALSE(_ensure_min_video_bitrate(dir_.write("empty.mp4", "")));
    // A file whose rate cannot be read stands.
    EXPECT_TRUE(_ensure_min_video_bitrate(dir_.write("junk.mp4", "not a video")));
    EXPECT_TRUE(stub.calls().isEmpty());
}

// With a hardware encoder the software one follows; when neither reaches the
// minimum the output stays as it was and no temporary file is left.
TEST_F(OutputChecks, BitRatePassFallsBackThenGivesUp)
{
    {
        StubFfmpeg stub;  // the real ffmpeg has no h264_nvenc here
        const QString out = copy_of(low_clip(), "hw.mp4");
        EXPECT_TRUE(_ensure_min_video_bitrate(out, "h264_nvenc", 0, "5000"));
        const auto calls = stub.calls();
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0].arg_after("-c:v"), "h264_nvenc");
        EXPECT_EQ(calls[1].arg_after("-c:v"), "libx264");
        EXPECT_EQ(calls[1].arg_after("-b:v"), "5000k");
        EXPECT_GE(rate_of(out), MIN_VIDEO_BITRATE);
    }
    {
        StubFfmpeg stub;
        stub.mode("copy_input");  // each try comes out as low as before
        const QString out = copy_of(low_clip(), "stays.mp4");
        const QByteArray before = read_all(out);
        EXPECT_FALSE(_ensure_min_video_bitrate(out, "h264_qsv"));
        EXPECT_EQ(stub.calls().size(), 2);
        EXPECT_EQ(read_all(out), before);
        EXPECT_FALSE(QFile::exists(out + ".br.mp4"));
    }
}

// The pass re-encodes the picture alone: the sound keeps its place, mark by mark.
TEST_F(OutputChecks, BitRatePassKeepsPictureAndSoundTogether)
{
    ClipSpec s = marked_spec(4.0);
    s.extra_args = {"-b:v", "500k", "-maxrate", "500k", "-bufsize", "500k", "-x264-params", "scenecut=0"};
    const QString out = copy_of(make_marked_clip({"marked at a low rate", s}), "low_marked.mp4");
    ASSERT_LT(rate_of(out), MIN_VIDEO_BITRATE);
    const std::optional<AvMarks> before = measure_marks(out);
    ASSERT_TRUE(before);
    ASSERT_TRUE(_ensure_min_video_bitrate(out, "libx264", 0, "small"));
    ASSERT_GE(rate_of(out), MIN_VIDEO_BITRATE);
    const std::optional<AvMarks> after = measure_marks(out);
    ASSERT_TRUE(after);
    const std::vector<MarkOffset> want = mark_offsets(*before), got = mark_offsets(*after);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i].lag, want[i].lag, after->frame) << "mark " << i;
    EXPECT_NEAR(after->length(), before->length(), after->frame);
}

// Picture and sound of an output against the lengths the graph laid out.
TEST(OutputTracks, InStepWithinAFrame)
{
    struct Case {
        const char* label;
        double pic, snd, want_pic, want_snd;
        int rounding;
        bool ok;
    };
    const double f = 1.0 / 30.0, aac = 1024.0 / 44100.0;
    const Case cases[] = {
        {"both as laid out", 19.5, 19.5, 19.5, 19.5, 0, true},
        {"the coded sound a frame of its own longer", 2.0, 2.0 + aac, 2.0, 2.0, 0, true},
        {"one picture frame apart", 4.0, 4.0 - f, 4.0, 4.0, 0, true},
        {"two picture frames apart", 4.0, 4.0 - 2 * f - aac, 4.0, 4.0, 0, false},
        {"a varied picture rounds by a frame more", 16.767, 16.741 - f, 16.7375, 16.7375, 1, true},
        {"that frame more is the varied picture's alone", 16.767, 16.741 - f, 16.7375, 16.7375, 0, false},
        {"the sound sped 2.5 %", 19.5, 19.5 / 1.025, 19.5, 19.5, 0, false},
        {"the picture's 1.5 s lead lost", 18.0, 19.5, 19.5, 19.5, 0, false},
        {"a sound that may end early ends early", 4.0, 3.83, 4.0, 3.83, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_tracks_in_step(c.pic, c.snd, c.want_pic, c.want_snd, 30.0, c.rounding), c.ok) << c.label;
}

// A join whose output came out with its sound sped against its picture (a
// stand-in encode hands back such a clip) is refused on each re-encoding
// road: removed, the drift noted for the run's failure log.
TEST_F(OutputChecks, AnOutputOutOfStepIsRefused)
{
    const QString sped = make_marked_clip({"sound sped 2.5 %", marked_spec(4.0), MarkCut::sound_sped, 1.025});
    ASSERT_FALSE(sped.isEmpty());
    struct Road {
        const char* label;
        Json params;
        bool force_encode;
    };
    const Road roads[] = {
        {"one-format re-encode (压体积)", clean_qing_params(dedup::build_params({{"encoder", "libx264"}})), false},
        {"normalising re-encode", Json(), true},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.label);
        StubFfmpeg stub;
        stub.mode("copy_input");
        const QString out = dir_.file("out.mp4");
        EXPECT_FALSE(_concat_videos({sped}, out, r.params, Json(), {}, r.force_encode));
        EXPECT_FALSE(QFile::exists(out));
        const std::optional<TrackDrift> d = track_drift_take();
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->picture_s, 4.0, 0.05);
        EXPECT_NEAR(d->sound_s, 4.0 / 1.025, 0.05);
        EXPECT_NEAR(d->want_sound_s, 4.0, 0.05);
    }
}

// Where the tracks start as played, against a frame: a file's own edit lists
// tell it (an empty edit before the picture; the sound's priming skipped).
TEST_F(OutputChecks, TracksStartTogetherWithinAFrame)
{
    const double f = 1.0 / 30.0;
    EXPECT_TRUE(_start_together({0.0, 0.0}, 30.0));
    EXPECT_TRUE(_start_together({f, 0.0}, 30.0));
    EXPECT_FALSE(_start_together({0.0, f + 0.002}, 30.0));
    EXPECT_FALSE(_start_together({0.1, 0.0}, 30.0));

    const std::optional<PlayedStarts> plain = _played_starts(make_marked_clip({"plain 2 s", marked_spec(2.0)}));
    ASSERT_TRUE(plain);
    EXPECT_NEAR(plain->picture_s, 0.0, 0.001);
    EXPECT_NEAR(plain->sound_s, 0.0, 0.001);
    const std::optional<PlayedStarts> late =
        _played_starts(make_marked_clip({"picture 0.1 s late", marked_spec(2.0), MarkCut::picture_delay, 0.1}));
    ASSERT_TRUE(late);
    EXPECT_NEAR(late->picture_s, 0.1, 0.001);
    EXPECT_NEAR(late->sound_s, 0.0, 0.001);
    // Both tracks moved past the sound's priming (-avoid_negative_ts): the
    // priming plays first, and the sound with the picture after it.
    ClipSpec moved = marked_spec(2.0);
    moved.fps = "60";
    moved.gop = 120;
    moved.extra_args << "-avoid_negative_ts" << "make_zero";
    const std::optional<PlayedStarts> past = _played_starts(make_marked_clip({"moved past the priming", moved}));
    ASSERT_TRUE(past);
    EXPECT_GT(past->picture_s, 0.02);
    EXPECT_NEAR(past->sound_s, past->picture_s, 0.001);
    EXPECT_TRUE(_start_together(*past, 60.0));
    ClipSpec mute = join_spec();
    mute.audio_tracks = 0;
    EXPECT_FALSE(_played_starts(join_clip(mute)));  // no sound: nothing to compare
}

// An output whose picture starts 0.1 s after its sound, both tracks as long
// as the graph laid them out (a stand-in encode hands back such a clip), is
// refused on each re-encoding road: its lengths alone would pass.
TEST_F(OutputChecks, AnOutputWhoseTracksStartApartIsRefused)
{
    const QString late = make_marked_clip({"picture 0.1 s late", marked_spec(2.0), MarkCut::picture_delay, 0.1});
    ASSERT_FALSE(late.isEmpty());
    const Json probe = dedup::probe_video(late);
    ASSERT_NEAR(probe.value("video_duration", 0.0), probe.value("audio_duration", 0.0), 0.001);
    const Json roads[] = {clean_qing_params(dedup::build_params({{"encoder", "libx264"}})), Json()};
    for (const Json& params : roads) {
        SCOPED_TRACE(params.is_null() ? "normalising re-encode" : "one-format re-encode (压体积)");
        StubFfmpeg stub;
        stub.mode("copy_input");
        const QString out = dir_.file("out.mp4");
        EXPECT_FALSE(_concat_videos({late}, out, params, Json(), {}, params.is_null()));
        EXPECT_FALSE(QFile::exists(out));
        const std::optional<TrackDrift> d = track_drift_take();
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->picture_start_s, 0.1, 0.001);
        EXPECT_NEAR(d->sound_start_s, 0.0, 0.001);
    }
}

// A source clip cut off behind its index (the index at the front, so every
// probe reads it as whole) fails the decode of the whole clip; the whole clip
// passes.
TEST_F(OutputChecks, WholeClipDecodeFindsAClipCutShort)
{
    ClipSpec s = join_spec();
    s.duration = 3.0;
    s.faststart = true;
    s.extra_args = {"-vf", "noise=alls=40:allf=t+u", "-b:v", "1500k"};
    const QString whole = copy_of(join_clip(s), "whole.mp4");
    const QByteArray bytes = read_all(whole);
    ASSERT_GT(bytes.size(), 60000);
    const QString cut = dir_.write("cut.mp4", bytes.left(20000));
    EXPECT_TRUE(dedup::probe_video(cut).value("duration", 0.0) > 2.0) << "the index still tells the whole length";
    EXPECT_TRUE(clip_decodes_clean(whole));
    EXPECT_FALSE(clip_decodes_clean(cut));
}

TEST_F(OutputChecks, SmokeTestFlagsAGarbledFileAndPassesAGoodOne)
{
    const QString good = copy_of(join_clip(join_spec(180, 320, 3.0)), "good.mp4");
    EXPECT_TRUE(_decode_smoke_test(good, 3.0));

    // The same file with its picture data overwritten in the middle.
    const QString bad = copy_of(good, "bad.mp4");
    ASSERT_TRUE(garble_middle(bad));
    EXPECT_FALSE(_decode_smoke_test(bad, 3.0));
}

// The outputs of a batch are decoded side by side in cheaper runs (no
// deblocking, one thread a decoder), one an output; a damaged one shows in
// its own run, and only it gets the single test, which names it.
TEST_F(OutputChecks, CheaperDecodesOfSeveralOutputsFindTheDamagedOne)
{
    const QString good = copy_of(join_clip(join_spec(180, 320, 3.0)), "good.mp4");
    const QString other = copy_of(good, "other.mp4");
    const QString bad = copy_of(good, "bad.mp4");
    ASSERT_TRUE(garble_middle(bad));
    struct Case {
        std::vector<SmokeSample> samples;
        std::vector<int> bad;
    };
    const Case cases[] = {
        {{{good, 3.0}, {other, 3.0}}, {}},
        {{{good, 3.0}, {bad, 3.0}}, {1}},
        {{{bad, 3.0}, {good, 0.0}}, {0}},
        {{{bad, 3.0}}, {0}},
    };
    const auto opened = [](const StubFfmpeg::Call& call) {
        QStringList files;
        for (qsizetype k = 0; k + 1 < call.args.size(); ++k)
            if (call.args[k] == "-i" && !files.contains(call.args[k + 1]))
                files << call.args[k + 1];
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad.empty() ? "all good" : "one damaged");
        StubFfmpeg stub;  // the real ffmpeg, every call taken down
        EXPECT_EQ(decode_smoke_tests(c.samples), c.bad);
        QStringList seen, cheap, single;  // the file each run opened
        for (const auto& call : stub.calls()) {
            seen << call.args.join(' ');
            const QStringList files = opened(call);
            ASSERT_EQ(files.size(), 1) << "a run opens one output, once a stretch";
            if (!call.args.contains("-skip_loop_filter")) {
                EXPECT_EQ(call.args.count("-threads"), 0) << "the single test decodes as it always did";
                single << files[0];
                continue;
            }
            EXPECT_EQ(call.args.count("-skip_loop_filter"), call.args.count("-i"));
            EXPECT_EQ(call.args.count("-threads"), call.args.count("-i"));
            cheap << files[0];
        }
        // One cheaper run an output (a run the machine could not start is
        // only missing from the log); the single test for the damaged one only.
        QStringList want_single;
        for (const int i : c.bad)
            want_single << c.samples[std::size_t(i)].path;
        EXPECT_EQ(single, want_single) << seen.join('\n').toStdString();
        EXPECT_LE(cheap.size(), qsizetype(c.samples.size())) << seen.join('\n').toStdString();
        EXPECT_EQ(cheap.removeDuplicates(), 0) << seen.join('\n').toStdString();
        for (const QString& d : want_single)
            EXPECT_TRUE(cheap.contains(d)) << "the damaged output's own run spoke first";
    }
}

TEST_F(OutputChecks, SmokeTestStretchesAndVerdicts)
{
    struct Case {
        double total;
        double seg;
        QStringList starts;  // "-ss" of each run, "" for none
    };
    const Case cases[] = {
        {0, 2.0, {""}},         {10, 2.0, {""}},
        {11, 2.0, {"", "5.50"}}, {12, 2.0, {"", "6.00"}},
        {13, 2.0, {"", "6.50", "10.00"}}, {30, 1.5, {"", "15.00", "27.50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        StubFfmpeg stub;
        stub.fail("[h264 @ 0x1] some warning", 1);  // a failing run without a fatal message
        EXPECT_TRUE(_decode_smoke_test(dir_.file("x.mp4"), c.total, c.seg));
        QStringList starts;
        for (const auto& call : stub.calls()) {
            starts << call.arg_after("-ss");
            EXPECT_EQ(call.arg_after("-t"), QString::number(c.seg, 'f', 1));
            EXPECT_EQ(call.args.mid(call.args.size() - 3), (QStringList{"-f", "null", "-"}));
        }
        EXPECT_EQ(starts, c.starts);
    }
    // A fatal fragment in any letter case ends the test at the first stretch.
    for (const QByteArray& err : {QByteArray("[h264 @ 0x1] Error While Decoding MB 3 4"), QByteArray("x CONCEALING 12 errors")}) {
        StubFfmpeg stub;
        stub.fail(err, 0);
        EXPECT_FALSE(_decode_smoke_test(dir_.file("x.mp4"), 30.0));
        EXPECT_EQ(stub.calls().size(), 1);
    }
    // No ffmpeg to start: inconclusive, so not flagged.
    StubFfmpeg gone;
    QFile::setPermissions(gone.dir() + "/ffmpeg", QFileDevice::ReadOwner);
    EXPECT_TRUE(_decode_smoke_test(dir_.file("x.mp4"), 30.0));
}

// A Stop while any kind of run of a join is going ends it and everything it
// started at once, and nothing more of that join starts.
TEST_F(OutputChecks, StopDuringEachKindOfRunLeavesNoProcess)
{
    const QString good = join_clip();
    const QString low = low_clip();
    const Json music{{"path", u8(music_file(3.0))}};
    const Json vary = dedup::build_params({{"encoder", "libx264"}});
    struct Case {
        const char* label;
        std::function<bool(const QString& out)> run;
        bool want;
        QString marker;  // an argument of the run that hangs
    };
    const std::vector<Case> cases = {
        {"stream-copy join", [&](const QString& o) { return concat_videos({good, good}, o); }, false, "copy"},
        {"music pass", [&](const QString& o) { return concat_videos({good, good}, o, Json(), music); }, false, "-stream_loop"},
        {"final encode", [&](const QString& o) { return concat_videos({good, good}, o, Json(), Json(), {}, true); }, false,
         "-bf"},
        {"variation encode", [&](const QString& o) { return concat_videos({good, good}, o, vary); }, false, "[fout]"},
        {"bit-rate pass",
         [&](const QString& o) {
             QFile::copy(low, o);
             return _ensure_min_video_bitrate(o);
         },
         false, "0:v:0"},
        {"smoke test", [&](const QString&) { return _decode_smoke_test(good, 1.0); }, true, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        StubFfmpeg stub;
        stub.mode("sleep");
        const QString out = dir_.file(QStringLiteral("stop_%1.mp4").arg(c.label).replace(' ', '_'));
        auto result = std::async(std::launch::async, [&] { return c.run(out); });
        ASSERT_TRUE(wait_for([&] { return stub.grandchild() > 0 && active_proc_count() > 0; }));
        set_abort();
        kill_active_procs();
        ASSERT_EQ(result.wait_for(test_limit(std::chrono::seconds(10))), std::future_status::ready);
        EXPECT_EQ(result.get(), c.want);
        ASSERT_EQ(stub.calls().size(), 1);
        EXPECT_TRUE(stub.calls()[0].args.contains(c.marker));
        EXPECT_EQ(active_proc_count(), 0);
        EXPECT_TRUE(wait_for([&] { return process_gone(stub.grandchild()); }, 2000));
        EXPECT_EQ(processes_mentioning(stub.dir()), 0);
        EXPECT_TRUE(scratch_now().isEmpty());
        EXPECT_FALSE(QFile::exists(out + ".br.mp4"));
    }
}
