// Stopping a batch: the soft and the forced cancel, the reaper's turns, and a
// forced cancel that really ends running ffmpeg children.
#include "engine/mix_engine/worker/mix_worker.h"

#include "common/threads.h"
#include "config/abort.h"
#include "config/process_registry.h"
#include "config/tools.h"
#include "support/test_time.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace ovx;
using namespace ovx::mix;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<MixWorker> one_output_worker()
{
    return std::make_unique<MixWorker>(Json::array(), 1, QStringLiteral("/tmp/out"));
}

std::vector<LiveThread> reapers()
{
    std::vector<LiveThread> out;
    for (const LiveThread& t : live_threads())
        if (t.name == "MixWorker._reap" && t.running())
            out.push_back(t);
    return out;
}

// Waits until no reaper runs; the time it took, or -1 after `limit`.
qint64 reapers_gone_within(std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    for (const LiveThread& t : reapers())
        if (!t.wait(test::test_limit(limit)))
            return -1;
    return clock.elapsed();
}

struct Cancel : ::testing::Test {
    void SetUp() override
    {
        clear_abort();
        ASSERT_GE(reapers_gone_within(5s), 0);
    }
    void TearDown() override
    {
        EXPECT_GE(reapers_gone_within(5s), 0);
        clear_abort();
    }
};

}  // namespace

TEST(MixWorkerReap, TurnsTable)
{
    struct Case {
        const char* label;
        std::vector<int> counts;  // successive answers of the count; the last repeats
        int want_passes;
    };
    const Case cases[] = {
        {"nothing running: ends at once", {0}, 0},
        {"gone after two passes", {2, 1, 0}, 2},
        {"never dies: ten passes, then gives up", {1}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::size_t asked = 0;
        int kills = 0;
        const int passes = MixWorker::_reap(
            [&] { return c.counts[std::min(asked++, c.counts.size() - 1)]; }, [&] { ++kills; }, 10, 1ms);
        EXPECT_EQ(passes, c.want_passes);
        EXPECT_EQ(kills, c.want_passes);
    }
}

TEST_F(Cancel, SoftCancelStopsNoProcessAndLeavesTheAbortFlag)
{
    const auto w = one_output_worker();
    w->cancel();
    w->cancel();  // again: the same state
    EXPECT_TRUE(w->canceled());
    EXPECT_TRUE(w->pause_evt().is_set());
    EXPECT_FALSE(w->cancel_evt().is_set());
    EXPECT_FALSE(is_aborted());
    EXPECT_TRUE(reapers().empty());
}

TEST_F(Cancel, ForcedCancelWithNothingRunning)
{
    const auto w = one_output_worker();
    ASSERT_EQ(active_proc_count(), 0);
    w->force_cancel();
    EXPECT_TRUE(is_aborted());
    EXPECT_TRUE(w->cancel_evt().is_set());
    EXPECT_TRUE(w->canceled());
    EXPECT_TRUE(w->pause_evt().is_set());
    // The reaper finds nothing in its first turn and ends without a pause.
    const qint64 ms = reapers_gone_within(5s);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 150);
}

TEST_F(Cancel, ForcedCancelEndsRunningFfmpegTrees)
{
    std::vector<std::shared_ptr<platform::Child>> kids;
    for (int i = 0; i < 2; ++i) {
        QString err;
        auto c = platform::Child::start(FFMPEG(),
                                        {"-nostdin", "-hide_banner", "-re", "-f", "lavfi", "-i",
                                         "testsrc=size=64x64:rate=5", "-f", "null", "-"},
                                        hide_subprocess(), &err);
        ASSERT_TRUE(c) << err.toStdString();
        register_proc(c);
        kids.push_back(c);
    }
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(active_proc_count(), 2);

    const auto w = one_output_worker();
    w->force_cancel();
    // Killed, not left to run out: the limit is one only a hang reaches.
    for (auto& c : kids)
        EXPECT_TRUE(c->wait(test::test_limit_ms(20000)).has_value()) << "ffmpeg still running";
    EXPECT_EQ(active_proc_count(), 0);
    EXPECT_GE(reapers_gone_within(3s), 0);
    for (auto& c : kids)
        unregister_proc(c);
}
