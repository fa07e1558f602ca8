/*
 * Finds processes by scanning /proc for an exact NAME=mark entry in their environment, which a
 * child inherits from its parent even after it is reparented. Listing gives bare pids, and
 * signalling goes back through signal_marked, which checks the entry again for each one. entry_of
 * builds the string that both sides compare. Nothing is kept between calls, so end_marked rescans
 * until a scan comes back empty or its time is up.
 */
#include "support/marked_procs.h"

#include "platform/tree_kill.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace ovx::test {

namespace {

const char* const kTestMark = "OVX_TEST_MARK";

bool running(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = f.readAll();
    const int close = s.lastIndexOf(')');
    // The state letter stands two places after the last ')', since the command name may itself
    // hold parentheses: in "12 (a) b) S 1" close is 8 and s[10] is 'S'.
    return close > 0 && s.size() > close + 2 && s[close + 2] != 'Z' && s[close + 2] != 'X';
}

bool carries(pid_t pid, const QByteArray& want)
{
    QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
    return env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains(want);
}

// A listing of /proc is old by the time it is acted on: the number may have
// gone to another process since. The pidfd pins the process, and its mark is
// read again before the signal goes out.
void signal_marked(pid_t pid, const QByteArray& entry, int sig)
{
    const int fd = platform::pidfd_open_checked(pid);
    if (fd < 0)
        return;
    if (carries(pid, entry))
        platform::pidfd_signal(fd, sig);
    ::close(fd);
}

QByteArray entry_of(const QString& mark, const char* var)
{
    return QByteArray(var) + '=' + mark.toLatin1();
}

}  // namespace

QString new_mark()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString mark_env(const QString& mark)
{
    return QString::fromLatin1(entry_of(mark, kTestMark));
}

std::vector<pid_t> marked_alive(const QString& mark)
{
    return marked_alive(mark, kTestMark);
}

std::vector<pid_t> marked_alive(const QString& mark, const char* var)
{
    const QByteArray want = entry_of(mark, var);
    std::vector<pid_t> out;
    const auto names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const pid_t pid = pid_t(name.toInt(&ok));
        // Names that are not numbers, such as "self", are skipped, and so is the caller, which
        // end_marked would otherwise freeze.
        if (!ok || pid == ::getpid())
            continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!env.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> vars = env.readAll().split('\0');
        if (vars.contains(want) && running(pid))
            out.push_back(pid);
    }
    return out;
}

bool end_marked(const QString& mark, int ms)
{
    const Deadline end{std::chrono::milliseconds(ms)};
    for (;;) {
        auto pids = marked_alive(mark);
        if (pids.empty())
            return true;
        // Checked after the scan, so even with ms at 0 marks already gone give true.
        if (end.passed())
            return false;
        const QByteArray entry = entry_of(mark, kTestMark);
        for (pid_t p : pids)
            signal_marked(p, entry, SIGSTOP);
        // A second scan catches children forked before their parent was frozen; SIGKILL also ends
        // stopped processes.
        for (pid_t p : marked_alive(mark))
            signal_marked(p, entry, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void end_marked_now(const std::vector<pid_t>& pids, const QString& mark, const char* var)
{
    const QByteArray entry = entry_of(mark, var);
    // Works on the given pids alone: no rescan, no waiting.
    for (pid_t p : pids)
        signal_marked(p, entry, SIGSTOP);
    for (pid_t p : pids)
        signal_marked(p, entry, SIGKILL);
}

long long bytes_read_so_far()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

}  // namespace ovx::test
