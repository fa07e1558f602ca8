// The last test of a run of the suite (the clean-up of the fixture every test
// needs): no process that a test started is still running once its test is
// over. Every process of the suite carries OVX_SUITE_RUN=<mark> in its
// environment; one whose test still runs (outside the fixture, or in another
// run of CTest on this build) has a CTest above it, one that outlived its test
// has lost it. Those are named with their command lines, ended, and fail the
// run.
//
//   suite_leftovers <mark>
#include "support/marked_procs.h"
#include "support/test_time.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace ovx::test;

namespace {

const char* const kSuiteMark = "OVX_SUITE_RUN";

QByteArray stat_of(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether a CTest is among the process's ancestors.
bool under_ctest(pid_t pid)
{
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        const QByteArray s = stat_of(pid);
        const qsizetype open = s.indexOf('('), close = s.lastIndexOf(')');
        if (open < 0 || close < open)
            return false;
        if (depth > 0 && s.mid(open + 1, close - open - 1) == "ctest")
            return true;
        const QList<QByteArray> rest = s.mid(close + 2).split(' ');
        pid = rest.size() > 1 ? pid_t(rest[1].toInt()) : 0;
    }
    return false;
}

std::vector<pid_t> left_behind(const QString& mark)
{
    std::vector<pid_t> out;
    for (const pid_t p : marked_alive(mark, kSuiteMark))
        if (!under_ctest(p))
            out.push_back(p);
    return out;
}

QString command_of(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    QByteArray c = f.readAll();
    c.replace('\0', ' ');
    return QString::fromLocal8Bit(c.trimmed());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: suite_leftovers <mark>\n");
        return 2;
    }
    const QString mark = QString::fromLocal8Bit(argv[1]);
    // A process of the last tests may still be on its way out. Each look
    // reads every process's environment: a few a second.
    const Deadline grace{std::chrono::seconds(20)};
    std::vector<pid_t> left = left_behind(mark);
    while (!left.empty() && !grace.passed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        left = left_behind(mark);
    }
    if (left.empty()) {
        std::printf("no process of the suite is running\n");
        return 0;
    }
    for (const pid_t p : left)
        std::printf("still running after its test: %d %s\n", int(p), qPrintable(command_of(p)));
    end_marked_now(left, mark, kSuiteMark);
    return 1;
}
