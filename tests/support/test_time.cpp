/*
 * Keeps one clock that slows as the machine's load rises and measures the tests' limits on it. A
 * limit handed out, as a figure or as a Deadline, also records its end in g_limits_end. The watch
 * thread counts from the later of that end and the running test's start, and ends the program once
 * the test's own limit is used up.
 */
#include "support/test_time.h"

#include "platform/tree_kill.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef OVX_TEST_TIME_SCALE_DEFAULT
#define OVX_TEST_TIME_SCALE_DEFAULT 1
#endif

namespace ovx::test {

namespace {

using Steady = std::chrono::steady_clock;

double read_scale()
{
    // The whole text must be one finite positive number: "1.5" is taken, while "2x", "0" and "inf"
    // fall back to the configured value.
    const char* env = std::getenv("OVX_TEST_TIME_SCALE");
    if (env && *env) {
        char* end = nullptr;
        const double v = std::strtod(env, &end);
        if (end && *end == '\0' && std::isfinite(v) && v > 0)
            return v;
    }
    const double configured = OVX_TEST_TIME_SCALE_DEFAULT;
    return configured > 0 ? configured : 1.0;
}

// The machine's cores, not the ones this process may use: the load average
// is the whole machine's, and its other work runs on all of them.
int cores()
{
    return std::max(int(sysconf(_SC_NPROCESSORS_ONLN)), 1);
}

// /proc/loadavg: "0.52 0.58 0.59 3/1193 12345"; the one-minute average.
double read_load()
{
    // An average of 8 on 4 cores gives 2, and 2 on 4 cores gives 1; an unreadable file counts as a
    // quiet machine.
    std::ifstream f("/proc/loadavg");
    double one = 0;
    if (!(f >> one))
        return 1.0;
    return std::clamp(one / cores(), 1.0, kMaxLoadFactor);
}

struct MachineClock {
    std::mutex m;
    Steady::time_point last = Steady::now();
    Steady::time_point read = last;
    double seconds = 0;
    double factor = read_load();
};

MachineClock& machine_clock()
{
    static MachineClock c;
    return c;
}

// The end (machine clock) of the latest limit handed to the running test.
std::atomic<double> g_limits_end{0.0};

void handed_out(double end)
{
    // A maximum kept without a lock: a failed exchange reloads cur, and the loop ends once an
    // equal or later end is stored.
    double cur = g_limits_end.load();
    while (end > cur && !g_limits_end.compare_exchange_weak(cur, end)) {
    }
}

double scaled_seconds(std::chrono::milliseconds limit)
{
    return double(limit.count()) / 1000.0 * test_time_scale();
}

pid_t parent_of(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name in the parentheses may itself hold spaces or ')', so the fields are read
    // after the last one: "7 (a) b) S 3" gives 3.
    const std::size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(s.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

struct Watch {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    std::string test = "the start of the tests";
    double start = machine_seconds();
    Steady::time_point start_clock = Steady::now();
    double limit = 300;

    void begin(std::string what)
    {
        std::lock_guard lock(m);
        test = std::move(what);
        start = machine_seconds();
        start_clock = Steady::now();
        // An end left by the previous test would otherwise push this one's limit out.
        g_limits_end = start;
    }

    [[noreturn]] void fire(const std::string& what, double clock_s)
    {
        std::fprintf(stderr,
                     "\n[ LIMIT    ] %s ran past its own limit: %.0f s of the machine clock since it started and since "
                     "its last wait's limit ended (%.0f s on the steady clock; load per core now %.1f). Every process "
                     "it started is killed, and the program ends.\n",
                     what.c_str(), limit, clock_s, load_factor());
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t self = ::getpid();
        for (const pid_t p : platform::descendants_of(self))
            if (parent_of(p) == self)
                platform::kill_tree_of(p, -1, false);
        std::_Exit(1);
    }

    void run()
    {
        std::unique_lock lock(m);
        while (!stop) {
            cv.wait_for(lock, std::chrono::seconds(1));
            const double now = machine_seconds();
            // With a limit of 300, a test started at 100 whose last wait ends at 270 is ended
            // after 570, not 400.
            if (now - std::max(start, g_limits_end.load()) > limit)
                fire(test, std::chrono::duration<double>(Steady::now() - start_clock).count());
        }
    }
};

class WatchListener : public ::testing::EmptyTestEventListener {
public:
    explicit WatchListener(Watch& w) : w_(w) {}
    void OnTestStart(const ::testing::TestInfo& t) override { w_.begin(name(t)); }
    void OnTestEnd(const ::testing::TestInfo& t) override { w_.begin("the end of " + name(t)); }

private:
    static std::string name(const ::testing::TestInfo& t) { return std::string(t.test_suite_name()) + "." + t.name(); }
    Watch& w_;
};

// On the heap: a death test's child (a fork) ends through exit() with the
// watch's thread object still joinable, which a static one would not allow.
Watch* g_watch = nullptr;
WatchListener* g_listener = nullptr;
std::thread* g_watch_thread = nullptr;

}  // namespace

double test_time_scale()
{
    static const double scale = read_scale();
    return scale;
}

double machine_seconds()
{
    MachineClock& c = machine_clock();
    std::lock_guard lock(c.m);
    const Steady::time_point now = Steady::now();
    // The time gone by is charged at the factor held so far, before a new one is read: 10 s at
    // factor 4 add 2.5.
    c.seconds += std::chrono::duration<double>(now - c.last).count() / c.factor;
    c.last = now;
    if (now - c.read >= std::chrono::milliseconds(250)) {
        c.factor = read_load();
        c.read = now;
    }
    return c.seconds;
}

double load_factor()
{
    // Refreshes a factor that is 250 ms old; it runs before the lock below, since it takes the
    // same non-recursive mutex.
    machine_seconds();
    MachineClock& c = machine_clock();
    std::lock_guard lock(c.m);
    return c.factor;
}

std::chrono::milliseconds test_limit(std::chrono::milliseconds limit)
{
    // The recorded end leaves out the load, which the machine clock already accounts for: at scale
    // 2 and load 3, 1000 ms become 2 s there and 6000 ms for the caller.
    handed_out(machine_seconds() + scaled_seconds(limit));
    const double ms = std::ceil(double(limit.count()) * test_time_scale() * load_factor());
    // The cap comes before the cast, as a double too large for long long has no defined
    // conversion.
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(std::min(ms, 1e12))));
}

int test_limit_ms(int ms)
{
    if (ms < 0)
        return ms;  // "no limit" stays so
    return int(std::min<long long>(test_limit(std::chrono::milliseconds(ms)).count(), 0x7fffffff));
}

double test_limit_s(double seconds)
{
    // Zero and negative figures pass through unscaled; others round up to whole milliseconds, so
    // 0.0002 counts as 1 ms.
    if (seconds <= 0)
        return seconds;
    return double(test_limit(std::chrono::milliseconds(std::llround(std::ceil(seconds * 1000.0)))).count()) / 1000.0;
}

Deadline::Deadline(std::chrono::milliseconds limit) : end_(machine_seconds() + scaled_seconds(limit))
{
    handed_out(end_);
}

bool Deadline::passed() const
{
    return machine_seconds() >= end_;
}

std::chrono::milliseconds Deadline::next(std::chrono::milliseconds slice) const
{
    // Turns the machine time left into real time: 0.5 s at load 4 is 2000 ms, then cut to the
    // slice. A passed deadline still gives 1 ms, and std::clamp needs a slice of at least that.
    const double left = (end_ - machine_seconds()) * load_factor() * 1000.0;
    return std::clamp(std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(left, 1.0)))),
                      std::chrono::milliseconds(1), slice);
}

bool poll_until(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const Deadline d(limit);
    while (!cond()) {
        if (d.passed())
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool spin_until_limit(const std::function<bool()>& cond, std::chrono::milliseconds limit)
{
    const Deadline d(limit);
    while (!cond()) {
        if (d.passed())
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // taking a whole core.
        QThread::msleep(1);
    }
    return true;
}

bool wait_thread(QThread& thread, std::chrono::milliseconds limit)
{
    const Deadline d(limit);
    while (!thread.wait(QDeadlineTimer(d.next().count()))) {
        if (d.passed())
            return thread.isFinished();
    }
    return true;
}

std::chrono::milliseconds media_limit(const MediaWork& work)
{
    // Quiet, two jobs on two cores: a card's road over one 20-s clip takes
    // some 28 s with its measurement, over one 4-s clip 6 to 12 s.
    constexpr double kPerRoad = 30, kPerClip = 20, kPerSecond = 15;
    // 2 roads over 3 clips of 4 s give 2 * (30 + 3 * (20 + 4 * 15)) = 540 s. Less than one road
    // counts as one.
    const double s = std::max(work.roads, 1.0) *
                     (kPerRoad + std::max(work.clips, 0.0) * (kPerClip + std::max(work.seconds, 0.0) * kPerSecond));
    return std::chrono::milliseconds(std::llround(s * 1000.0));
}

TestWatch::TestWatch(std::chrono::seconds limit)
{
    g_watch = new Watch;
    g_watch->limit = double(limit.count()) * test_time_scale();
    g_listener = new WatchListener(*g_watch);
    ::testing::UnitTest::GetInstance()->listeners().Append(g_listener);
    g_watch_thread = new std::thread([] { g_watch->run(); });
}

TestWatch::~TestWatch()
{
    {
        std::lock_guard lock(g_watch->m);
        g_watch->stop = true;
    }
    g_watch->cv.notify_all();
    // The thread uses the watch, and destroying a joinable std::thread terminates the program, so
    // the join precedes the deletes.
    g_watch_thread->join();
    delete g_watch_thread;
    g_watch_thread = nullptr;
    // The listener refers to the watch, so it goes first; Release takes it back from gtest, which
    // owns it after Append.
    delete ::testing::UnitTest::GetInstance()->listeners().Release(g_listener);
    delete g_watch;
    g_watch = nullptr;
    g_listener = nullptr;
}

}  // namespace ovx::test
