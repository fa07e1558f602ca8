/*
 * Reads processor, memory and process-time figures from /proc and the system clocks. The counters
 * there only accumulate, so a load figure needs two readings and comes from their difference.
 * cpu_percent keeps its earlier reading in a static shared by all callers, while OthersLoad keeps
 * its own in the object. OthersLoad combines machine_ticks with tree_ticks for our own process,
 * and others_percent subtracts the second from the first. Most readers return an empty optional
 * when their source cannot be read.
 */
#include "platform/sysinfo.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <chrono>
#include <mutex>
#include <thread>
#include <ctime>
#include <unistd.h>

namespace ovx::platform {

namespace {

struct CpuTimes {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};

std::optional<CpuTimes> read_cpu_times()
{
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = f.readLine();
    // The blank matters: it selects the line summed over all processors, not "cpu0" and its like.
    if (!line.startsWith("cpu "))
        return std::nullopt;
    const QList<QByteArray> parts = line.simplified().split(' ');
    CpuTimes t;
    for (int i = 1; i < parts.size(); ++i) {
        const std::uint64_t v = parts[i].toULongLong();
        // user nice system idle iowait irq softirq steal [guest guest_nice are inside user]
        if (i > 8)
            break;
        t.total += v;
        // Waiting for I/O (field 5) counts as idle, since the processor is free for other work
        // meanwhile.
        if (i == 4 || i == 5)
            t.idle += v;
    }
    return t;
}

// With total up by 200 and idle up by 150, busy is 50 and the result 25. Two readings within the
// same tick give 0 instead of a division by zero.
double percent_between(const CpuTimes& a, const CpuTimes& b)
{
    const double total = double(b.total - a.total);
    if (total <= 0)
        return 0.0;
    const double busy = total - double(b.idle - a.idle);
    return std::max(0.0, std::min(100.0, busy * 100.0 / total));
}

}  // namespace

CpuCounts cpu_counts()
{
    CpuCounts c;
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    c.logical = n > 0 ? int(n) : 0;
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (f.open(QIODevice::ReadOnly)) {
        QSet<QString> cores;
        // Stands in for the package number where no "physical id" line precedes the core's.
        QByteArray phys = "0";
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const int colon = raw.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = raw.left(colon).trimmed();
            const QByteArray val = raw.mid(colon + 1).trimmed();
            // Core numbers repeat between packages, so a core is identified by the pair. Hardware
            // threads of one core share the pair and collapse in the set: two packages with cores
            // 0 to 3 give 8, however many threads each runs.
            if (key == "physical id")
                phys = val;
            else if (key == "core id")
                cores.insert(QString::fromLatin1(phys + ':' + val));
        }
        c.physical = int(cores.size());
    }
    // Without any "core id" line, or without the file, the logical count is the best answer left.
    if (c.physical == 0)
        c.physical = c.logical;
    return c;
}

// With a positive interval the call blocks that long and measures exactly that span. Otherwise it
// returns at once with the load since the last successful call of either kind, by any caller; the
// very first gives 0.
std::optional<double> cpu_percent(double interval_s)
{
    static std::mutex mu;
    static std::optional<CpuTimes> last;
    if (interval_s > 0) {
        auto a = read_cpu_times();
        std::this_thread::sleep_for(std::chrono::duration<double>(interval_s));
        auto b = read_cpu_times();
        if (!a || !b)
            return std::nullopt;
        // Locked only after the sleep, so a measuring caller does not hold up the others.
        std::lock_guard lk(mu);
        last = b;
        return percent_between(*a, *b);
    }
    auto now = read_cpu_times();
    if (!now)
        return std::nullopt;
    std::lock_guard lk(mu);
    const auto prev = last;
    last = now;
    if (!prev)
        return 0.0;
    return percent_between(*prev, *now);
}

std::optional<MachineTicks> machine_ticks()
{
    const auto t = read_cpu_times();
    if (!t)
        return std::nullopt;
    return MachineTicks{t->total - t->idle, t->total};
}

namespace {

// utime + stime + cutime + cstime of one /proc/<pid>/stat; empty when it
// cannot be read.
std::optional<std::uint64_t> stat_ticks(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray s = f.readAll();
    // The command name may hold blanks and parentheses: the fields start after its last ")".
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> f3 = s.mid(close + 2).split(' ');  // field 3 (state) onwards
    // Field n sits at index n - 3, so field 17, the last one needed, is index 14 and takes 15
    // entries.
    if (f3.size() < 15)
        return std::nullopt;
    std::uint64_t sum = 0;
    for (int field = 14; field <= 17; ++field)
        sum += f3[field - 3].toULongLong();
    return sum;
}

// The children of a process, from the children lists of its threads.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> out;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(task + QLatin1Char('/') + tid + QStringLiteral("/children"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // An empty list still splits into one empty entry, which converts to 0 and is dropped by
        // the test.
        for (const QByteArray& p : f.readAll().simplified().split(' '))
            if (const pid_t c = pid_t(p.toLongLong()); c > 0)
                out.push_back(c);
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> tree_ticks(pid_t pid)
{
    // The descendants first and the process last: a child reaped meanwhile
    // then shows in the process's own reaped-children time rather than in
    // neither.
    std::uint64_t sum = 0;
    std::vector<pid_t> todo = children_of(pid);
    // The process tree changes during the walk, so a pid may turn up twice; the set counts it once
    // and keeps the loop finite.
    std::unordered_set<pid_t> seen{pid};
    while (!todo.empty()) {
        const pid_t c = todo.back();
        todo.pop_back();
        if (!seen.insert(c).second)
            continue;
        // A descendant that has ended meanwhile adds nothing here and does not fail the whole
        // reading.
        if (const auto t = stat_ticks(c))
            sum += *t;
        for (pid_t g : children_of(c))
            todo.push_back(g);
    }
    const auto own = stat_ticks(pid);
    if (!own)
        return std::nullopt;
    return sum + *own;
}

// If the machine advanced 1000 ticks, 600 of them busy, and our tree used 200, the others had 40
// percent. A tree sum that shrank, as when a descendant left the tree, counts as no use of our
// own.
double others_percent(const MachineTicks& a, const MachineTicks& b, std::uint64_t tree_a, std::uint64_t tree_b)
{
    const double total = b.total > a.total ? double(b.total - a.total) : 0.0;
    if (total <= 0)
        return 0.0;
    const double busy = b.busy > a.busy ? double(b.busy - a.busy) : 0.0;
    const double ours = tree_b > tree_a ? double(tree_b - tree_a) : 0.0;
    return std::clamp((busy - ours) * 100.0 / total, 0.0, 100.0);
}

OthersLoad::OthersLoad(std::chrono::milliseconds min_window) : min_window_(min_window) {}

std::optional<double> OthersLoad::read()
{
    // Calls closer together than min_window_ get the previous figure and leave the baseline alone,
    // so frequent callers cannot shrink the measured span to a few coarse ticks.
    const auto now = std::chrono::steady_clock::now();
    if (machine_ && now - at_ < min_window_)
        return last_;
    const auto tree = tree_ticks(::getpid());
    const auto machine = machine_ticks();
    // A failed reading changes no member, so the next good one is compared with the old baseline
    // over a longer span.
    if (!tree || !machine)
        return std::nullopt;
    // The first good reading has nothing to compare with: it only sets the baseline and returns
    // last_ as it stands.
    const bool first = !machine_;
    if (!first)
        last_ = others_percent(*machine_, *machine, tree_, *tree);
    machine_ = machine;
    tree_ = *tree;
    at_ = now;
    return last_;
}

// Covers all threads of this process but not its children, unlike tree_ticks.
double process_cpu_seconds()
{
    timespec ts{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0)
        return 0.0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::optional<MemoryInfo> memory_info()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    MemoryInfo m;
    bool have_total = false, have_avail = false;
    std::uint64_t free_kb = 0, buffers = 0, cached = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QList<QByteArray> p = raw.simplified().split(' ');
        if (p.size() < 2)
            continue;
        const std::uint64_t kb = p[1].toULongLong();
        if (p[0] == "MemTotal:")
            m.total = kb * 1024, have_total = true;
        else if (p[0] == "MemAvailable:")
            m.available = kb * 1024, have_avail = true;
        else if (p[0] == "MemFree:")
            free_kb = kb;
        else if (p[0] == "Buffers:")
            buffers = kb;
        else if (p[0] == "Cached:")
            cached = kb;
    }
    if (!have_total)
        return std::nullopt;
    // Where the kernel gives no estimate, memory it can reclaim is added to the free part: 1000
    // free, 200 buffers and 800 cached make 2000 kB, or 2048000 bytes.
    if (!have_avail)
        m.available = (free_kb + buffers + cached) * 1024;
    return m;
}

}  // namespace ovx::platform
