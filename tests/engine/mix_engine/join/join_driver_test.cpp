// The join driver with a stand-in ffmpeg: attempts, the pause, the hardware
// fallbacks, rejection, the abort flag and time-outs.

#include "join_support.h"
#include "support/test_time.h"

#include <QElapsedTimer>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

namespace {

class JoinDriver : public JoinTest {
protected:
    QStringList two_clips() const { return {join_clip(), join_clip()}; }
    QString out() const { return dir_.file("out.mp4"); }
    TempDir dir_;
};

}  // namespace

// Every attempt fails: the GPU encoder is tried twice 0.5 s apart, then the
// software encoder; what is switched off depends on where the driver starts.
// A machine whose encoder is the software one never "falls back" from a GPU:
// its chip shows no downgrade.
TEST_F(JoinDriver, RetriesAndHardwareFallbacks)
{
    struct Case {
        const char* label;
        const char* enc;  // the encoder the selection hands out
        bool gpu_on, hw_on;
        QStringList encoders;  // "-c:v" of each run
        bool downgraded;       // GPU encoding switched off afterwards
    };
    const Case cases[] = {
        {"both hardware paths on", "h264_nvenc", true, true, {"h264_nvenc", "h264_nvenc", "libx264"}, true},
        {"GPU encoding already off", "h264_nvenc", false, true, {"libx264", "libx264"}, true},
        {"both already off", "h264_nvenc", false, false, {"libx264"}, true},
        {"no GPU encoder on this machine", "libx264", true, true, {"libx264", "libx264"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        set_force_encoder(QString::fromLatin1(c.enc));
        if (!c.gpu_on)
            enc_off();
        if (!c.hw_on)
            hwaccel_off();
        StubFfmpeg stub;
        stub.fail("boom");
        EXPECT_FALSE(concat_videos(two_clips(), out(), Json(), Json(), {}, /*force_encode=*/true));
        const auto calls = stub.calls();
        ASSERT_EQ(calls.size(), c.encoders.size());
        for (qsizetype i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].arg_after("-c:v"), c.encoders[i]) << "run " << i;
        if (c.gpu_on && c.downgraded) {
            EXPECT_GE(calls[1].at - calls[0].at, 0.5);
        }
        EXPECT_EQ(enc_used(), !c.downgraded);
        EXPECT_EQ(encoder_status().degraded, c.downgraded) << "what the encoder chip shows";
        EXPECT_FALSE(hwaccel_used());
        EXPECT_EQ(_fail_kind(), "encode");
        EXPECT_TRUE(scratch_now().isEmpty());
    }
}

// Outputs the rate floor drops are not joined again: its own pass already
// tried the software encoder, and another attempt would end the same way.
TEST_F(JoinDriver, ARateShortfallIsNotRetried)
{
    ClipSpec flat = join_spec();
    flat.extra_args = {"-vf", "drawbox=x=0:y=0:w=iw:h=ih:color=red:t=fill"};
    const QString clip = join_clip(flat);
    StubFfmpeg stub;  // the real ffmpeg, counted
    EXPECT_FALSE(concat_videos({clip, clip}, out(), Json(), Json(), {}, /*force_encode=*/true));
    const std::optional<RateShortfall> low = rate_shortfall_take();
    ASSERT_TRUE(low);
    EXPECT_GT(low->first_bps, 0);
    EXPECT_EQ(stub.calls().size(), 2) << "one encode and the floor's one pass";
    EXPECT_TRUE(enc_used());
    EXPECT_TRUE(hwaccel_used());
}

TEST_F(JoinDriver, SuccessOnTheSecondAttemptCountsOnce)
{
    StubFfmpeg stub;
    stub.fail("boom");
    stub.mode("real", 2);
    const int ok_before = enc_fail_info().batch_ok;
    EXPECT_TRUE(concat_videos(two_clips(), out(), Json(), Json(), {}, true));
    EXPECT_EQ(stub.calls().size(), 2);
    EXPECT_EQ(enc_fail_info().batch_ok, ok_before + 1);
    EXPECT_TRUE(enc_used());
    EXPECT_TRUE(dedup::verify_video(out()));
}

// An input that cannot be joined ends the driver after one attempt, with no
// run and nothing switched off.
TEST_F(JoinDriver, RejectionStopsAtOnce)
{
    StubFfmpeg stub;
    const QString junk = dir_.write("broken.mp4", "not a video");
    const QString junk2 = dir_.write("broken2.mp4", "");
    QList<QStringList> told;
    auto on_bad = [&](const QString& p, const QString& why, const auto&) {
        told << QStringList{p, why};
        if (told.size() == 1)
            throw std::runtime_error("the caller's report failed");
    };
    EXPECT_FALSE(concat_videos({join_clip(), junk, junk2}, out(), Json(), Json(), on_bad));
    EXPECT_EQ(told, (QList<QStringList>{{junk, BAD_CLIP_REASON}, {junk2, BAD_CLIP_REASON}}));
    EXPECT_EQ(_fail_kind(), "reject");

    EXPECT_FALSE(concat_videos({}, out()));
    EXPECT_EQ(_fail_kind(), "reject");
    EXPECT_TRUE(stub.calls().isEmpty());
    EXPECT_TRUE(enc_used());
    EXPECT_TRUE(hwaccel_used());
    EXPECT_TRUE(scratch_now().isEmpty());
}

// Copy-only: clips whose decoder parameters differ are refused with the note,
// before any run.
TEST_F(JoinDriver, CopyOnlyWithHardReasonsIsRefused)
{
    StubFfmpeg stub;
    ClipSpec other = join_spec();
    other.preset = "ultrafast";  // other coding tools: other parameter sets
    EXPECT_FALSE(concat_videos({join_clip(), join_clip(other)}, out(), Json(), Json(), {}, false, /*allow_prep=*/false));
    EXPECT_EQ(_fail_kind(), "reject");
    EXPECT_EQ(copy_note_take(), "编码参数不兼容，无法直接拼接");
    EXPECT_TRUE(stub.calls().isEmpty());
    EXPECT_TRUE(scratch_now().isEmpty());
    EXPECT_FALSE(QFile::exists(out()));
}

// A path with a line break would write directives of its own into the list.
TEST_F(JoinDriver, LineBreakInAPathIsRefused)
{
    StubFfmpeg stub;
    const QString odd = dir_.file("a\nfile 'b.mp4");
    ASSERT_TRUE(QFile::copy(join_clip(), odd));
    QStringList told;
    EXPECT_FALSE(concat_videos({join_clip(), odd}, out(), Json(), Json(),
                               [&](const QString& p, const QString& why, const auto&) { told << p << why; }));
    EXPECT_EQ(told, (QStringList{odd, BAD_CLIP_LINE_BREAK}));
    EXPECT_EQ(_fail_kind(), "reject");
    EXPECT_TRUE(stub.calls().isEmpty());
    EXPECT_TRUE(scratch_now().isEmpty());
}

// A pipe or a device put where a clip was: no ffmpeg is given it (it would
// wait on it until its time-out); the clip is left out and named.
TEST_F(JoinDriver, APipeOrADeviceInPlaceOfAClipIsLeftOutAndNamed)
{
    StubFfmpeg stub;
    const QString fifo = dir_.file("pipe.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir_.file("zero.mp4");
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    QStringList told;
    EXPECT_FALSE(concat_videos({join_clip(), fifo, zero}, out(), Json(), Json(),
                               [&](const QString& p, const QString& why, const auto&) { told << p << why; }));
    EXPECT_EQ(told, (QStringList{fifo, "不是普通文件（命名管道）", zero, "不是普通文件（设备）"}));
    EXPECT_EQ(_fail_kind(), "reject");
    EXPECT_TRUE(stub.calls().isEmpty());
    EXPECT_TRUE(scratch_now().isEmpty());
}

TEST_F(JoinDriver, AbortBeforeTheCallChangesNothing)
{
    StubFfmpeg stub;
    _mark_reject();
    copy_note_set("earlier note");
    set_abort();
    EXPECT_FALSE(concat_videos(two_clips(), out()));
    EXPECT_EQ(_fail_kind(), "reject");
    EXPECT_EQ(copy_note_take(), "earlier note");
    EXPECT_TRUE(stub.calls().isEmpty());
}

// A Stop during a run: the child and what it started end at once, the driver
// answers false without another attempt, nothing is switched off.
TEST_F(JoinDriver, StopDuringARunEndsTheJoin)
{
    StubFfmpeg stub;
    stub.mode("sleep");
    const QStringList clips = two_clips();
    auto result = std::async(std::launch::async, [&] { return concat_videos(clips, out(), Json(), Json(), {}, true); });
    ASSERT_TRUE(wait_for([&] { return active_proc_count() > 0 && stub.grandchild() > 0; }));
    QElapsedTimer clock;
    clock.start();
    set_abort();
    kill_active_procs();
    ASSERT_EQ(result.wait_for(test_limit(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(stub.calls().size(), 1);
    EXPECT_TRUE(enc_used());
    EXPECT_TRUE(hwaccel_used());
    EXPECT_EQ(active_proc_count(), 0);
    EXPECT_TRUE(wait_for([&] { return process_gone(stub.grandchild()); }, 2000));
    EXPECT_EQ(processes_mentioning(stub.dir()), 0);
    EXPECT_TRUE(scratch_now().isEmpty());
}

// Past its time limit a run is killed with its group before the attempt ends;
// the attempt starts nothing more.
TEST_F(JoinDriver, TimeOutKillsTheRunAndItsGroup)
{
    StubFfmpeg stub;
    stub.mode("sleep");
    JoinLimits l;
    // Long enough for the stand-in to have logged its call on a loaded
    // machine, far short of its sleep.
    l.copy_ms = test_limit_ms(3000);
    _set_join_limits_for_tests(l);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(_concat_videos(two_clips(), out()));  // the stream-copy join is the run that hangs
    EXPECT_LT(clock.elapsed(), l.copy_ms + test_limit_ms(20000));
    EXPECT_EQ(stub.calls().size(), 1);
    EXPECT_EQ(_fail_kind(), "encode");
    EXPECT_TRUE(wait_for([&] { return process_gone(stub.grandchild()); }, 2000));
    EXPECT_EQ(active_proc_count(), 0);
    EXPECT_TRUE(scratch_now().isEmpty());
}
