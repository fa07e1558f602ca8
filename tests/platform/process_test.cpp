#include "platform/process.h"
#include "platform/tree_kill.h"
#include "support/marked_procs.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using ovx::platform::Child;
using ovx::platform::SpawnOptions;
using ovx::platform::Stream;

namespace {

// Alive means running, not a zombie waiting for its parent.
bool alive(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = f.readAll();
    const int close = s.lastIndexOf(')');
    return close > 0 && s.size() > close + 2 && s[close + 2] != 'Z' && s[close + 2] != 'X';
}

bool wait_until(const std::function<bool()>& cond, int ms = 5000)
{
    return ovx::test::poll_until(cond, std::chrono::milliseconds(ms));
}

SpawnOptions piped()
{
    SpawnOptions o;
    o.out = Stream::Pipe;
    o.err = Stream::Pipe;
    return o;
}

}  // namespace

TEST(Child, RunsHiddenInItsOwnGroupAtLowPriority)
{
    auto c = Child::start("sleep", {"30"}, piped());
    ASSERT_TRUE(c);
    EXPECT_EQ(::getpgid(c->pid()), c->pid());
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(c->pid())), 10);
    c->kill_tree();
    EXPECT_EQ(c->wait(ovx::test::test_limit_ms(10000)), -SIGKILL);

    auto io = Child::start("sh", {"-c", "readlink /proc/self/fd/0; echo err >&2"}, piped());
    ASSERT_TRUE(io);
    auto r = io->communicate(ovx::test::test_limit_ms(30000));
    EXPECT_EQ(r.out.trimmed(), "/dev/null");
    EXPECT_EQ(r.err.trimmed(), "err");
    EXPECT_EQ(r.status, 0);

    SpawnOptions normal = piped();
    normal.low_priority = false;
    auto n = Child::start("sleep", {"5"}, normal);
    ASSERT_TRUE(n);
    EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(n->pid())), getpriority(PRIO_PROCESS, 0));
}

TEST(Child, CollectsOutputAndExitCode)
{
    auto c = Child::start("sh", {"-c", "printf 'hello'; printf 'oops' >&2; exit 3"}, piped());
    ASSERT_TRUE(c);
    auto r = c->communicate(ovx::test::test_limit_ms(10000));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "oops");
    EXPECT_EQ(r.status, 3);

    // Large output on both pipes does not dead-lock.
    auto big = Child::start("sh", {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}, piped());
    ASSERT_TRUE(big);
    r = big->communicate(ovx::test::test_limit_ms(20000));
    EXPECT_EQ(r.out.size(), 3000000);
    EXPECT_EQ(r.err.size(), 3000000);
    EXPECT_EQ(r.status, 0);
}

TEST(Child, TimeOutAndStopKillTheTree)
{
    auto c = Child::start("sh", {"-c", "sleep 30 & sleep 30 & wait"}, piped());
    ASSERT_TRUE(c);
    ASSERT_TRUE(wait_until([&] { return ovx::platform::descendants_of(c->pid()).size() == 2; }));
    const auto kids = ovx::platform::descendants_of(c->pid());
    auto r = c->communicate(300);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -SIGKILL);
    for (pid_t k : kids)
        EXPECT_TRUE(wait_until([&] { return !alive(k); })) << k;

    bool stop = false;
    auto s = Child::start("sleep", {"30"}, piped());
    ASSERT_TRUE(s);
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    r = s->communicate(-1, [&] { return stop; });
    t.join();
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.timed_out);
}

TEST(Child, TreeKillReachesDescendantsThatLeftTheGroup)
{
    // The grandchild starts a session of its own: only the walk of the process
    // tree finds it.
    auto c = Child::start("sh", {"-c", "setsid sleep 30 & sleep 30 & wait"}, piped());
    ASSERT_TRUE(c);
    ASSERT_TRUE(wait_until([&] { return ovx::platform::descendants_of(c->pid()).size() == 2; }));
    const auto kids = ovx::platform::descendants_of(c->pid());
    c->kill_tree();
    c->wait(ovx::test::test_limit_ms(5000));
    for (pid_t k : kids)
        EXPECT_TRUE(wait_until([&] { return !alive(k); })) << k;
}

// A walk of /proc reads one process at a time. A member that ends during the
// walk (reaped by its still running parent) frees its number; a stranger that
// gets the number and starts children, read later in the same walk, looks like
// a member's parent. The kill must leave the stranger and its children alone
// (they used to be killed, and the stranger's "wait" then ended it with 0: a
// stopped run of another test seen as a success). Process numbers are steered
// through ns_last_pid, so the test needs the right to write it; filler
// processes numbered between the member and the stranger's children keep the
// walk long enough for the swap.
TEST(Child, TreeKillSparesAStrangerThatTookAMembersNumber)
{
    using namespace std::chrono_literals;
    const auto next_pid_after = [](long n) {
        QFile f(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        return f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(qlonglong(n))) > 0;
    };
    QFile max_file(QStringLiteral("/proc/sys/kernel/pid_max"));
    const long pid_max = max_file.open(QIODevice::ReadOnly) ? max_file.readAll().trimmed().toLong() : 0;
    if (pid_max < 32768 || !next_pid_after(pid_max / 32))
        GTEST_SKIP() << "process numbers cannot be chosen here";

    struct Fillers {
        std::vector<pid_t> pids;
        ~Fillers()
        {
            for (pid_t p : pids)
                ::kill(p, SIGKILL);
            for (pid_t p : pids)
                ::waitpid(p, nullptr, 0);
        }
    } fillers;
    next_pid_after(pid_max / 4);
    for (int i = 0; i < 3000; ++i) {
        const pid_t p = ::fork();
        if (p == 0) {
            ::pause();
            ::_exit(0);
        }
        ASSERT_GT(p, 0);
        fillers.pids.push_back(p);
    }

    int swapped = 0;
    for (int round = 0; round < 16 && swapped < 4; ++round) {
        next_pid_after(pid_max / 32);
        // The member's parent left the group (as in the fork storm below), so the
        // group's stop does not keep it from reaping the member.
        auto c = Child::start("sh", {"-c", "setsid sh -c 'sleep 300 & wait' & wait"}, piped());
        ASSERT_TRUE(c);
        ASSERT_TRUE(wait_until([&] { return ovx::platform::descendants_of(c->pid()).size() == 2; }));
        const pid_t member = ovx::platform::descendants_of(c->pid()).back();  // the sleep below the inner shell
        std::shared_ptr<Child> stranger;
        std::thread swap([&] {
            std::this_thread::sleep_for(3ms);  // the walk has read the member by now
            const int fd = ovx::platform::pidfd_open_checked(member);
            ovx::platform::pidfd_signal(fd, SIGKILL);
            ::close(fd);
            const QString entry = QStringLiteral("/proc/%1").arg(member);
            for (int i = 0; i < 20000 && QFile::exists(entry); ++i)
                std::this_thread::sleep_for(100us);
            next_pid_after(member - 1);
            stranger = Child::start("sh", {"-c", "sleep 300 & sleep 300 & wait"}, piped());
            next_pid_after(pid_max * 7 / 8);
        });
        c->kill_tree();
        swap.join();
        // Killed, or ended on its own: on a loaded machine the member may die
        // (above) and both shells wait out before the kill reaches them.
        const std::optional<int> ended = c->wait(ovx::test::test_limit_ms(10000));
        EXPECT_TRUE(ended == -SIGKILL || ended == 0) << (ended ? *ended : 999);
        ASSERT_TRUE(stranger);
        if (stranger->pid() != member)
            continue;  // another program took the number first
        ++swapped;
        EXPECT_FALSE(stranger->wait(300).has_value()) << "round " << round << ": the stranger's children were killed";
        stranger->kill_tree();
        EXPECT_EQ(stranger->wait(ovx::test::test_limit_ms(10000)), -SIGKILL);
    }
    if (swapped == 0)
        GTEST_SKIP() << "no process took a member's number in time";
}

TEST(Child, TreeKillLeavesNoDescendantOfAForkStorm)
{
    // A grandchild in a session of its own forks as fast as it can. Whatever
    // is forked while the kill is under way must die with the rest; a process
    // that escapes is re-parented and keeps running unseen. A kill that looks
    // at /proc only once lets some escape within the first few rounds.
    const QString storm = "setsid sh -c 'for i in $(seq 3000); do sleep 300 & done; wait' & wait";
    for (int round = 0; round < 20; ++round) {
        const QString mark = ovx::test::new_mark();
        SpawnOptions o;
        o.env_set = {ovx::test::mark_env(mark)};
        auto c = Child::start("sh", {"-c", storm}, o);
        ASSERT_TRUE(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c->kill_tree();
        EXPECT_EQ(c->wait(ovx::test::test_limit_ms(10000)), -SIGKILL);
        // Killed members below normal priority may need a while on a loaded
        // machine to end; one that escaped sleeps on for minutes.
        const bool none_left = wait_until([&] { return ovx::test::marked_alive(mark).empty(); }, 30000);
        const size_t left = ovx::test::marked_alive(mark).size();
        EXPECT_TRUE(ovx::test::end_marked(mark));
        ASSERT_TRUE(none_left) << "round " << round << ": " << left << " processes escaped the kill";
    }
}

TEST(Child, NeverSignalsAfterReaping)
{
    auto c = Child::start("true", {}, piped());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wait(ovx::test::test_limit_ms(5000)), 0);
    // The number may belong to someone else by now: no signal goes out.
    EXPECT_FALSE(c->kill());
    c->kill_tree();
    EXPECT_EQ(c->poll(), 0);
}

TEST(Child, StartFailures)
{
    QString err;
    EXPECT_FALSE(Child::start("no-such-program-here", {}, piped(), &err));
    EXPECT_TRUE(err.contains("No such file")) << err.toStdString();

    QTemporaryDir dir;
    const QString script = dir.filePath("not-exec.sh");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho hi\n");
    f.close();
    err.clear();
    EXPECT_FALSE(Child::start(script, {}, piped(), &err));

    SpawnOptions bad_cwd = piped();
    bad_cwd.cwd = dir.filePath("missing");
    err.clear();
    EXPECT_FALSE(Child::start("true", {}, bad_cwd, &err));
    EXPECT_FALSE(err.isEmpty());
}

TEST(Child, EnvironmentAndFiles)
{
    QTemporaryDir dir;
    SpawnOptions o;
    o.out = Stream::File;
    o.out_file = dir.filePath("out.txt");
    o.err = Stream::ToStdout;
    o.env_set = {"OVX_TEST_VALUE=42"};
    o.cwd = dir.path();
    auto c = Child::start("sh", {"-c", "echo $OVX_TEST_VALUE; pwd; echo e >&2"}, o);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wait(ovx::test::test_limit_ms(5000)), 0);
    QFile f(dir.filePath("out.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "42\n" + QFile::encodeName(dir.path()) + "\ne\n");
}

TEST(Child, DestroyingARunningChildEndsIt)
{
    pid_t pid;
    {
        auto c = Child::start("sleep", {"30"}, piped());
        ASSERT_TRUE(c);
        pid = c->pid();
    }
    EXPECT_FALSE(alive(pid));
}

TEST(Child, QuietChildAfterAFullPipeStillMeetsDeadlineAndStop)
{
    // The child fills exactly one read's worth of the pipe and then goes quiet
    // while still running: reading must not wait for more output, or the
    // deadline and the stop test would not be looked at until it ends.
    for (const bool by_stop : {false, true}) {
        auto c = Child::start("sh", {"-c", "head -c 65536 /dev/zero; exec sleep 20"}, piped());
        ASSERT_TRUE(c);
        const auto comm = [&] {
            QFile f(QStringLiteral("/proc/%1/comm").arg(c->pid()));
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        };
        ASSERT_TRUE(wait_until([&] { return comm() == "sleep"; })) << "the output did not fit the pipe";
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = by_stop ? c->communicate(-1, [&] {
            return std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(300);
        })
                               : c->communicate(300);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::seconds(5)) << (by_stop ? "stop" : "time-out");
        EXPECT_EQ(r.out.size(), 65536);
        EXPECT_EQ(r.timed_out, !by_stop);
        EXPECT_EQ(r.aborted, by_stop);
        EXPECT_EQ(r.status, -SIGKILL);
    }
}

namespace {

// A mask line of /proc/<pid>/status ("SigBlk", "SigIgn"), as bits.
unsigned long long status_mask(pid_t pid, const char* key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return ~0ULL;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(QByteArray(key) + ':')))
            return line.mid(int(qstrlen(key)) + 1).trimmed().toULongLong(nullptr, 16);
    return ~0ULL;
}

unsigned long long bit(int sig)
{
    return 1ULL << (sig - 1);
}

void on_usr2(int) {}

}  // namespace

TEST(Child, StartsCleanFromAThreadThatBlocksAndCatchesSignals)
{
    // The starting thread blocks one signal, ignores another and catches a
    // third, as the program's threads may: the child starts with nothing
    // blocked and SIGPIPE at its default, and the thread keeps its own set-up.
    struct sigaction usr2 {};
    usr2.sa_handler = on_usr2;
    struct sigaction old_usr2 {}, old_pipe {};
    ASSERT_EQ(::sigaction(SIGUSR2, &usr2, &old_usr2), 0);
    ASSERT_NE(::signal(SIGPIPE, SIG_IGN), SIG_ERR);
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &before), 0);

    auto c = Child::start("sleep", {"30"}, piped());

    sigset_t now;
    ::pthread_sigmask(SIG_SETMASK, &before, &now);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    (void)old_pipe;
    ASSERT_TRUE(c);
    EXPECT_TRUE(sigismember(&now, SIGUSR1)) << "the starting thread's mask was not given back";
    EXPECT_FALSE(sigismember(&now, SIGUSR2));
    ASSERT_TRUE(wait_until([&] {
        QFile f(QStringLiteral("/proc/%1/comm").arg(c->pid()));
        return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "sleep";
    }));
    EXPECT_EQ(status_mask(c->pid(), "SigBlk"), 0ULL);
    EXPECT_EQ(status_mask(c->pid(), "SigIgn") & bit(SIGPIPE), 0ULL);
    c->kill_tree();
    EXPECT_EQ(c->wait(ovx::test::test_limit_ms(10000)), -SIGKILL);
}

TEST(Child, DiesWithTheThreadThatStartedItOnlyWhenAsked)
{
    // A tool child is waited for by the thread that started it: when that
    // thread ends, the child goes too. Without the request it stays.
    for (const bool die : {true, false}) {
        std::shared_ptr<Child> c;
        std::thread starter([&] {
            SpawnOptions o = piped();
            o.die_with_parent = die;
            c = Child::start("sleep", {"30"}, o);
        });
        starter.join();
        ASSERT_TRUE(c);
        if (die) {
            EXPECT_EQ(c->wait(ovx::test::test_limit_ms(10000)), -SIGKILL);
        } else {
            EXPECT_EQ(c->wait(300), std::nullopt);
            c->kill_tree();
            EXPECT_EQ(c->wait(ovx::test::test_limit_ms(10000)), -SIGKILL);
        }
    }
}

TEST(Child, ManyThreadsStartingAtOnceEachGetTheirOwnChild)
{
    // Every start prepares its child's arguments, streams and folder on its
    // own: starts racing on many threads never mix them up.
    constexpr int kThreads = 8, kEach = 12;
    QTemporaryDir dir;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const QString mark = QStringLiteral("%1-%2").arg(t).arg(i);
                SpawnOptions o = piped();
                o.cwd = dir.path();
                o.env_set = {QStringLiteral("OVX_MARK=") + mark};
                auto c = Child::start("sh", {"-c", "printf '%s %s' \"$1\" \"$OVX_MARK\"; pwd >&2", "sh", mark}, o);
                const auto r = c ? c->communicate(ovx::test::test_limit_ms(30000)) : Child::Collected{};
                if (!c || r.status != 0 || r.out != (mark + ' ' + mark).toUtf8() ||
                    r.err.trimmed() != QFile::encodeName(dir.path()))
                    ++wrong;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Child, StartingOneLeavesOurMemoryWritable)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds start children by fork()";
#endif
    // A start must not copy our page tables: fork() would, and every page of
    // ours written afterwards would fault once more (on the UI thread, in the
    // window). Pages written before and after a start cost no new faults.
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t pages = (32u << 20) / page;
    void* mem = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    ::madvise(mem, pages * page, MADV_NOHUGEPAGE);
    auto* bytes = static_cast<volatile char*>(mem);
    auto write_all = [&](char v) {
        for (std::size_t i = 0; i < pages; ++i)
            bytes[i * page] = v;
    };
    auto faults = [] {
        rusage u {};
        ::getrusage(RUSAGE_THREAD, &u);
        return u.ru_minflt;
    };
    write_all(1);
    auto c = Child::start("true", {}, piped());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wait(ovx::test::test_limit_ms(10000)), 0);
    const long before = faults();
    write_all(2);
    const long after = faults();
    ::munmap(mem, pages * page);
    EXPECT_LT(after - before, long(pages / 8)) << "of " << pages << " pages";
}
