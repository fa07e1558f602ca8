#include "platform/sysinfo.h"

#include <QFile>
#include <QSet>
#include <QString>

#include <chrono>
#include <mutex>
#include <thread>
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
        if (i == 4 || i == 5)
            t.idle += v;
    }
    return t;
}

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
        QByteArray phys = "0";
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const int colon = raw.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = raw.left(colon).trimmed();
            const QByteArray val = raw.mid(colon + 1).trimmed();
            if (key == "physical id")
                phys = val;
            else if (key == "core id")
                cores.insert(QString::fromLatin1(phys + ':' + val));
        }
        c.physical = int(cores.size());
    }
    if (c.physical == 0)
        c.physical = c.logical;
    return c;
}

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
    if (!have_avail)
        m.available = (free_kb + buffers + cached) * 1024;
    return m;
}

}  // namespace ovx::platform
