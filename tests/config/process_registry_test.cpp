/*
 * Checks how running child processes are counted, stopped and forgotten by the process registry.
 * The registry keeps two records: the registered handles, and remembered pids that outlast
 * unregistration while the child still runs. Most tests drive it with fake handles whose answers
 * they set, and one stops a real shell run from a second thread. The registry is shared by the
 * whole process, so the fixture empties it after each test and checks that both records are back
 * to zero.
 */
#include "config/process_registry.h"
#include "config/run_tool.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using ovx::ProcPtr;

namespace {

// A child as the registry sees it, with every answer under the test's control.
struct FakeProc : ovx::platform::ProcessHandle {
    explicit FakeProc(pid_t p = 0, bool running = true) : pid_(p), running_(running) {}
    pid_t pid() const override { return pid_; }
    std::optional<int> poll() override
    {
        // Comes before the running state, so a handle set to throw does so whether or not it has
        // ended.
        if (poll_throws)
            throw std::runtime_error("poll failed");
        return running_ ? std::nullopt : std::optional<int>(0);
    }
    // Ignores the time limit and returns at once, so no test with a fake handle can block.
    std::optional<int> wait(int) override { return poll(); }
    bool kill() override
    {
        // Counted before the possible throw, so a failed attempt still shows up in kills.
        ++kills;
        if (kill_throws)
            throw std::runtime_error("access denied");
        if (dies_on_kill)
            running_ = false;
        return true;
    }
    // Does not throw even with kill_throws set; that switch affects kill() alone.
    void kill_tree() override
    {
        ++tree_kills;
        if (dies_on_kill)
            running_ = false;
    }
    pid_t pid_;
    bool running_;
    bool dies_on_kill = true;
    bool kill_throws = false;
    bool poll_throws = false;
    int kills = 0;
    int tree_kills = 0;
};

std::shared_ptr<FakeProc> fake(pid_t pid, bool running = true)
{
    return std::make_shared<FakeProc>(pid, running);
}

// Each test leaves the registry as it found it (empty).
class Registry : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto& p : mine) {
            // Must come before unregistering: a child that still runs would stay remembered. The
            // kill pass below then drops the pids that are now dead.
            p->running_ = false;
            ovx::unregister_proc(p);
        }
        ovx::kill_active_procs();
        EXPECT_EQ(ovx::_registered_count(), 0u);
        EXPECT_EQ(ovx::_remembered_count(), 0u);
    }
    // Creates a fake and notes it for TearDown but does not register it; tests do that themselves.
    // TearDown unregisters each fake once, so a test may leave at most one registration per fake.
    std::shared_ptr<FakeProc> add(pid_t pid, bool running = true)
    {
        auto p = fake(pid, running);
        mine.push_back(p);
        return p;
    }
    std::vector<std::shared_ptr<FakeProc>> mine;
};

}  // namespace

TEST_F(Registry, RegisterAndUnregisterCounting)
{
    // Pid 0 stands for a child without a pid: it counts as registered, but there is nothing to
    // remember.
    auto nopid = add(0);
    ovx::register_proc(nopid);
    EXPECT_EQ(ovx::_registered_count(), 1u);
    EXPECT_EQ(ovx::_remembered_count(), 0u);

    auto twice = add(901);
    ovx::register_proc(twice);
    // Neither record removes repeats: the second registration adds another handle and another
    // remembered pid, and one unregistration takes back a single handle.
    ovx::register_proc(twice);
    EXPECT_EQ(ovx::_registered_count(), 3u);
    EXPECT_EQ(ovx::_remembered_count(), 2u);
    ovx::unregister_proc(twice);  // still running: its pid stays remembered
    EXPECT_EQ(ovx::_registered_count(), 2u);
    EXPECT_EQ(ovx::_remembered_count(), 2u);

    auto never = add(902, false);
    ovx::unregister_proc(never);  // not registered: nothing happens, nothing raised
    EXPECT_EQ(ovx::_registered_count(), 2u);
}

TEST_F(Registry, CountsRunningChildrenElseRememberedPids)
{
    auto a = add(911), b = add(912);
    ovx::register_proc(a);
    ovx::register_proc(b);
    auto r1 = add(921), r2 = add(922), r3 = add(923);
    for (auto& r : {r1, r2, r3}) {
        ovx::register_proc(r);
        ovx::unregister_proc(r);  // still running: remembered only
    }
    // Remembered pids are not added to the running registered children, or this would be 5. They
    // count only once no registered child runs, as the 3 below shows.
    EXPECT_EQ(ovx::active_proc_count(), 2);
    a->running_ = false;
    b->running_ = false;
    EXPECT_EQ(ovx::active_proc_count(), 3);
}

TEST_F(Registry, KillPassEndsEverythingAndForgetsTheDead)
{
    // The result is the number of processes that survived the pass, so an empty registry gives 0.
    EXPECT_EQ(ovx::kill_active_procs(), 0);

    auto a = add(931);
    ovx::register_proc(a);
    auto gone = add(932);
    ovx::register_proc(gone);
    ovx::unregister_proc(gone);
    // The pass must check this before it kills, because the system may have given the pid of an
    // ended process to another one.
    gone->running_ = false;  // ended after its unregistration
    auto lingering = add(933);
    ovx::register_proc(lingering);
    ovx::unregister_proc(lingering);

    testing::internal::CaptureStdout();
    // Three pids are remembered at this point. 931 dies with the registered children and 932 was
    // dead already, so both are dropped, while 933 is found alive and killed.
    EXPECT_EQ(ovx::kill_active_procs(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(a->tree_kills, 1);
    // The child itself is killed as well as its tree, even though the tree kill has already ended
    // it.
    EXPECT_EQ(a->kills, 1);
    EXPECT_EQ(lingering->tree_kills, 1);
    EXPECT_EQ(gone->tree_kills, 0);
    // The pass unregisters nothing; dead remembered pids are forgotten.
    EXPECT_EQ(ovx::_registered_count(), 1u);
    EXPECT_EQ(ovx::_remembered_count(), 1u);  // the lingering one, killed after this check
    EXPECT_EQ(ovx::kill_active_procs(), 0);
    EXPECT_EQ(ovx::_remembered_count(), 0u);
}

TEST_F(Registry, SurvivorsCountOnceAndAreReported)
{
    // This child is both registered and remembered under the same pid, yet it counts as one
    // survivor, so the total is 2 and not 3. Its throwing kill is reported and does not end the
    // pass.
    auto stubborn = add(941);
    stubborn->dies_on_kill = false;
    stubborn->kill_throws = true;
    ovx::register_proc(stubborn);
    auto remembered = add(942);
    remembered->dies_on_kill = false;
    ovx::register_proc(remembered);
    ovx::unregister_proc(remembered);

    testing::internal::CaptureStdout();
    EXPECT_EQ(ovx::kill_active_procs(), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[kill_one] pid=941 kill 失败: access denied\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[kill_active_procs] 仍有 2 个进程未能停止\n"), std::string::npos) << out;
}

TEST_F(Registry, FailingPollIsSkippedByTheCountButEndsTheKillPass)
{
    auto bad = add(951);
    ovx::register_proc(bad);
    bad->poll_throws = true;
    EXPECT_EQ(ovx::active_proc_count(), 0);
    EXPECT_THROW(ovx::kill_active_procs(), std::runtime_error);
    // Without this the kill pass in TearDown would throw as well.
    bad->poll_throws = false;
}

TEST(RegistryReal, StopEndsARegisteredRunAndItsTree)
{
    std::atomic<bool> done{false};
    ovx::RunResult r;
    std::thread t([&] {
        ovx::RunSpec s;
        // Puts the child into the registry, which is how the main thread can see and stop it.
        s.register_child = true;
        s.timeout_ms = ovx::test::test_limit_ms(60000);
        r = ovx::run_tool("sh", {"-c", "sleep 30 & sleep 30 & wait"}, s);
        done = true;
    });
    // The child starts on the other thread, so wait up to 500 * 10 ms = 5 seconds for it to
    // appear.
    for (int i = 0; i < 500 && ovx::active_proc_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ovx::active_proc_count(), 1);
    EXPECT_EQ(ovx::kill_active_procs(), 0);
    // r is written by the thread without a lock, so it may be read only after the join.
    t.join();
    EXPECT_TRUE(done);
    // A negative code stands for the signal that ended the child, here signal 9 (SIGKILL).
    EXPECT_EQ(r.code, -9);
    EXPECT_EQ(ovx::active_proc_count(), 0);
    // The kill pass unregisters nothing, so this zero shows that the run removed its own entry.
    EXPECT_EQ(ovx::_registered_count(), 0u);
}

TEST(RegistryReal, StartOptions)
{
    auto o = ovx::hide_subprocess();
    EXPECT_TRUE(o.low_priority);
    EXPECT_TRUE(o.own_group);
    EXPECT_EQ(o.out, ovx::platform::Stream::Null);
    // The argument switches the low priority off; it is on by default.
    EXPECT_FALSE(ovx::hide_subprocess(false).low_priority);
}
