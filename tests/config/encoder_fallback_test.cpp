// The failure state: per-batch counts, the streak of failed batches, fallback
// events, the hardware-decode switch, and the whole hardware road against a
// stand-in ffmpeg.

#include "encoder_test_util.h"

#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::test;

namespace {

class EncoderFallback : public EncoderTest {};

// Runs a script of operations: F enc_off, S enc_success, R enc_reset_batch,
// H hwaccel_off.
void run_ops(const char* ops)
{
    for (const char* p = ops; *p; ++p) {
        switch (*p) {
        case 'F': enc_off(); break;
        case 'S': enc_success(); break;
        case 'R': enc_reset_batch(); break;
        case 'H': hwaccel_off(); break;
        default: break;
        }
    }
}

TEST_F(EncoderFallback, FreshProcessState)
{
    const EncoderFailInfo i = enc_fail_info();
    EXPECT_FALSE(i.off);
    EXPECT_EQ(i.streak, 0);
    EXPECT_EQ(i.max, 3);
    EXPECT_EQ(i.batch_fail, 0);
    EXPECT_EQ(i.batch_ok, 0);
    EXPECT_TRUE(enc_used());
    EXPECT_TRUE(hwaccel_used());
    EXPECT_TRUE(pop_enc_events().isEmpty());
}

TEST_F(EncoderFallback, StreakAndSwitchTable)
{
    struct Case {
        const char* ops;
        bool off;
        int streak;
        int batch_fail;
        int batch_ok;
        bool hwaccel;
    };
    const Case cases[] = {
        {"R", false, 0, 0, 0, true},                // a batch without anything: no change
        {"F", true, 0, 1, 0, true},                 // a fallback switches off, the streak waits for the batch end
        {"FF", true, 0, 2, 0, true},                // already off: still counts
        {"FS", false, 0, 1, 1, true},               // a success switches on again at once
        {"FSR", false, 0, 0, 0, true},              // a batch with a success clears the streak
        {"FR", false, 1, 0, 0, true},               // one failed batch: streak 1, back on
        {"FRFR", false, 2, 0, 0, true},
        {"FRFRFR", true, 3, 0, 0, true},            // the third failed batch: stays off
        {"FRFRFRR", true, 3, 0, 0, true},           // an empty batch keeps streak 3
        {"FRFRFRFR", true, 4, 0, 0, true},
        {"FRFRFRS", false, 0, 0, 1, true},          // then one success: on at once
        {"FRFRFFSR", false, 0, 0, 0, true},
        {"H", false, 0, 0, 0, false},               // hardware decoding off
        {"HS", false, 0, 0, 1, false},              // a success does not bring decoding back
        {"HR", false, 0, 0, 0, true},               // a batch start below the limit does
        {"FRFRHFR", true, 3, 0, 0, false},          // at the limit it stays off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        _reset_fail_state_for_tests();
        run_ops(c.ops);
        const EncoderFailInfo i = enc_fail_info();
        EXPECT_EQ(i.off, c.off);
        EXPECT_EQ(enc_used(), !c.off);
        EXPECT_EQ(i.streak, c.streak);
        EXPECT_EQ(i.batch_fail, c.batch_fail);
        EXPECT_EQ(i.batch_ok, c.batch_ok);
        EXPECT_EQ(hwaccel_used(), c.hwaccel);
    }
}

TEST_F(EncoderFallback, BatchResetForgetsDetectedEncoderOnlyBelowLimit)
{
    _set_encoder_cache_for_tests(QStringLiteral("h264_nvenc"), 1.0);
    run_ops("FRFR");  // streak 2: forgotten at each start
    EXPECT_EQ(encoder_cache(), std::nullopt);

    _set_encoder_cache_for_tests(QStringLiteral("h264_nvenc"), 1.0);
    run_ops("FR");  // streak 3: kept
    EXPECT_EQ(encoder_cache(), std::optional<QString>("h264_nvenc"));
    EXPECT_EQ(off_ui([] { return detect_encoder(); }), "libx264");
}

TEST_F(EncoderFallback, EventsCarryStreakAndBatchCount)
{
    run_ops("FR");  // streak 1
    enc_off(QStringLiteral("nvenc died"));
    enc_off();
    const QList<EncoderEvent> ev = pop_enc_events();
    ASSERT_EQ(ev.size(), 3);
    EXPECT_EQ(ev[0].what, "enc");
    EXPECT_EQ(ev[0].streak, 0);
    EXPECT_EQ(ev[0].batch_fail, 1);
    EXPECT_EQ(ev[1].reason, "nvenc died");
    EXPECT_EQ(ev[1].streak, 1);
    EXPECT_EQ(ev[1].batch_fail, 1);
    EXPECT_EQ(ev[2].reason, "");
    EXPECT_EQ(ev[2].streak, 1);
    EXPECT_EQ(ev[2].batch_fail, 2);
    EXPECT_TRUE(pop_enc_events().isEmpty());
}

TEST_F(EncoderFallback, EventQueueIsBoundedKeepingNewest)
{
    for (int i = 0; i < ENC_EVENTS_MAX + 50; ++i)
        enc_off();
    const QList<EncoderEvent> ev = pop_enc_events();
    ASSERT_EQ(ev.size(), ENC_EVENTS_MAX);
    EXPECT_EQ(ev.first().batch_fail, 51);
    EXPECT_EQ(ev.last().batch_fail, ENC_EVENTS_MAX + 50);
    EXPECT_EQ(enc_fail_info().batch_fail, ENC_EVENTS_MAX + 50);  // all counted
}

TEST_F(EncoderFallback, ConcurrentCallsCountEveryCallAndLoseNoQueuedEvent)
{
    constexpr int kThreads = 6, kEach = 40;  // stays under the queue bound
    std::atomic<bool> done{false};
    QList<EncoderEvent> taken;
    std::thread popper([&] {
        while (!done.load())
            taken += pop_enc_events();
    });
    std::vector<std::thread> jobs;
    for (int t = 0; t < kThreads; ++t)
        jobs.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                (t % 2) ? enc_off() : enc_success();
        });
    for (auto& j : jobs)
        j.join();
    done.store(true);
    popper.join();
    taken += pop_enc_events();
    const EncoderFailInfo i = enc_fail_info();
    EXPECT_EQ(i.batch_fail, kThreads / 2 * kEach);
    EXPECT_EQ(i.batch_ok, kThreads / 2 * kEach);
    ASSERT_EQ(taken.size(), kThreads / 2 * kEach);
    for (int k = 0; k < taken.size(); ++k)
        EXPECT_EQ(taken[k].batch_fail, k + 1);  // in order, none twice, none lost
}

// The whole road on a machine whose NVIDIA encoder passes its test.
TEST_F(EncoderFallback, HardwareRoadWithStandInFfmpeg)
{
    StubFfmpeg ff;
    ff.listing(QStringLiteral(" V....D h264_nvenc  NVIDIA NVENC H.264 encoder\n"));
    ff.rule("h264_nvenc", "-preset_p1_-bf_0", "ok");
    auto detections = [&] {
        int n = 0;
        for (const QStringList& c : ff.calls())
            n += c == QStringList{"-encoders"};
        return n;
    };
    auto enc = [] { return off_ui([] { return detect_encoder(); }); };
    auto hw = [] { return off_ui([] { return hwaccel_cmd(); }); };
    const QStringList decode{"-hwaccel", "auto"};

    // Batch 1: a success.
    enc_reset_batch();
    EXPECT_EQ(enc(), "h264_nvenc");
    EXPECT_EQ(hw(), decode);
    enc_success();

    // Batch 2: a fallback, then decoding off, then a success on libx264.
    enc_reset_batch();
    EXPECT_EQ(enc(), "h264_nvenc");
    EXPECT_EQ(detections(), 1);  // a batch without a fallback keeps the choice
    enc_off();
    EXPECT_EQ(enc(), "libx264");
    EXPECT_EQ(hw(), QStringList());  // gpu_available sees libx264
    hwaccel_off();
    enc_success();
    EXPECT_EQ(enc(), "h264_nvenc");  // encoding back at once …
    EXPECT_EQ(hw(), QStringList());  // … decoding not in this batch

    // Batches 3-5 end with a fallback and no success.
    for (int b = 0; b < 3; ++b) {
        enc_reset_batch();
        EXPECT_EQ(hw(), decode) << b;  // back at each start below the limit
        EXPECT_EQ(detections(), 2 + b) << "the batch before fell back: tested again";
        enc_off();
    }
    const int before = detections();
    enc_reset_batch();  // streak 3
    EXPECT_EQ(enc_fail_info().streak, 3);
    EXPECT_EQ(enc(), "libx264");
    EXPECT_EQ(hw(), QStringList());
    EXPECT_EQ(encoder_cache(), std::optional<QString>("h264_nvenc"));
    const EncoderStatus st = off_ui([] { return encoder_status(); });
    EXPECT_TRUE(st.degraded);
    EXPECT_FALSE(st.gpu);
    EXPECT_EQ(st.reason, "GPU 连续 3 批失败，本次运行已转 CPU");
    enc_reset_batch();  // an empty batch: still off
    EXPECT_EQ(enc(), "libx264");
    enc_success();      // the first success brings it back, without a new detection
    EXPECT_EQ(enc(), "h264_nvenc");
    EXPECT_EQ(detections(), before);
    EXPECT_EQ(pop_enc_events().size(), 4);
}

}  // namespace
