// Stop ends the ffprobe runs of a batch: a packet count that hangs on a fifo
// no one writes, a probe and a first-frame test whose ffprobe never answers,
// are killed by the registry kill and by the abort flag, and leave nothing
// registered. A fifo named like a clip is no clip: no ffprobe is started for it.
#include "config/abort.h"
#include "config/process_registry.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "probe_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "support/tool_home.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ovx;
using namespace ovx::dedup;
using namespace ovx::test;

namespace {

using namespace std::chrono_literals;

// ffprobe blocks opening a fifo that has no writer, so the run goes on until
// something ends it.
QString make_fifo(const TempDir& dir)
{
    const QString p = dir.file("stuck.mp4");
    EXPECT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    return p;
}

// A clip our MP4 reader cannot read, and an ffprobe that never answers.
struct SilentProbe {
    TempDir dir;
    ToolHome home;
    QString clip = dir.write("stuck.mkv", QByteArray(4096, '\x33'));
    SilentProbe() { home.write_tool("ffprobe", "exec sleep 600"); }
};

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    return poll_until(cond, limit);
}

class ProbeStop : public testing::Test {
protected:
    void SetUp() override { clear_abort(); }
    void TearDown() override
    {
        clear_abort();
        kill_active_procs();
    }
};

enum class StopBy { RegistryKill, AbortFlag };

// Runs `op` on a pool thread, waits until its ffprobe child is registered,
// stops it and returns how the operation ended.
template <class R>
R run_and_stop(const std::function<R()>& op, StopBy how)
{
    std::packaged_task<R()> task(op);
    auto fut = task.get_future();
    std::thread th(std::move(task));
    const bool started = wait_for([] { return active_proc_count() > 0; }, 20s);
    EXPECT_TRUE(started) << "ffprobe never showed up in the registry";
    if (how == StopBy::RegistryKill)
        kill_active_procs();  // what a worker's forced cancel does
    else
        set_abort();
    // A run that ignored the stop would go on to its time-out (30 to 120 s).
    const bool ended = fut.wait_for(test_limit(20s)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the run did not give up";
    if (!ended)
        kill_active_procs();
    th.join();
    EXPECT_EQ(_registered_count(), 0u);
    return fut.get();
}

}  // namespace

TEST_F(ProbeStop, StopKillsARunningPacketCount)
{
    TempDir dir;
    const QString fifo = make_fifo(dir);
    for (StopBy how : {StopBy::RegistryKill, StopBy::AbortFlag}) {
        clear_abort();
        const auto r = run_and_stop<std::optional<PacketCounts>>([&] { return _packet_count_probe(fifo); }, how);
        EXPECT_FALSE(r.has_value());
    }
}

TEST_F(ProbeStop, StopEndsProbeAndFirstFrameRunsToo)
{
    SilentProbe silent;
    const QString& fifo = silent.clip;
    for (StopBy how : {StopBy::RegistryKill, StopBy::AbortFlag}) {
        clear_abort();
        const bool threw = run_and_stop<bool>(
            [&] {
                try {
                    probe_video(fifo);
                    return false;
                } catch (const ProbeRunError&) {
                    return true;
                }
            },
            how);
        EXPECT_TRUE(threw) << "a stopped probe must not pass for an answer";

        clear_abort();
        _key_cache_clear_for_tests();
        EXPECT_TRUE(run_and_stop<bool>([&] { return first_frame_is_key(fifo); }, how));
        EXPECT_EQ(_key_cache_size(), 0u);
    }
}

TEST_F(ProbeStop, AbortFlagAlreadySet)
{
    ClipSpec s;
    s.container = "mkv";
    const QString clip = make_clip(s);
    ASSERT_FALSE(clip.isEmpty());
    probe_cache_clear();
    _key_cache_clear_for_tests();
    set_abort();
    // The packet count belongs to a batch only: it does not start at all.
    const auto runs = _ffprobe_runs();
    EXPECT_FALSE(_packet_count_probe(clip).has_value());
    EXPECT_FALSE(verify_video(clip));
    EXPECT_EQ(_ffprobe_runs().packet_count, runs.packet_count);
    // The flag stays set after a Stop until the next run; probes made meanwhile
    // outside a batch (card editor, previews, normalisation) still answer.
    EXPECT_GT(probe_video(clip).value("width", 0), 0);
    EXPECT_TRUE(first_frame_is_key(clip));
    EXPECT_EQ(_key_cache_size(), 1u);
}

// A first-frame test that runs out of time answers "not a key frame", so the
// clip is joined by re-encoding rather than copied with a start no player
// shows; the answer is not kept.
TEST_F(ProbeStop, AKeyFrameTestOutOfTimeIsNoKeyFrame)
{
    SilentProbe silent;
    const QString& fifo = silent.clip;
    _key_cache_clear_for_tests();
    _set_key_timeout_for_tests(300);
    const bool key = first_frame_is_key(fifo);
    _set_key_timeout_for_tests(0);
    EXPECT_FALSE(key);
    EXPECT_EQ(_key_cache_size(), 0u);
    EXPECT_EQ(active_proc_count(), 0);
}

// A fifo or a device under a clip's name: the fallback record and "no key
// frame" at once, without an ffprobe run (it would wait on the fifo).
TEST_F(ProbeStop, APipeOrADeviceIsNoClipAndNoFfprobeIsStarted)
{
    TempDir dir;
    const QString fifo = make_fifo(dir);
    const QString zero = dir.file("zero.mp4");
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    probe_cache_clear();
    _key_cache_clear_for_tests();
    const auto runs = _ffprobe_runs();
    for (const QString& p : {fifo, zero}) {
        SCOPED_TRACE(p.toStdString());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(probe_video(p), _probe_fallback());
        EXPECT_FALSE(first_frame_is_key(p));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, test_limit(1s));
    }
    EXPECT_EQ(_ffprobe_runs().probe, runs.probe);
    EXPECT_EQ(_ffprobe_runs().key_frame, runs.key_frame);
    EXPECT_EQ(active_proc_count(), 0);
}
