// The ledger under appenders killed at random moments: every row an append
// acknowledged is in the ledger once and reads back; a line cut by the kill
// (a long write is cut where the kill meets it) or by an older crash (planted
// between some of the runs) is kept aside and reported, and never glued to
// the next row.

#include "modules/video_engine/ledger.h"

#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <map>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ovx;

namespace {

// A child process appends up to five rows (short and long ones in turn),
// writing each id to the pipe once its append has returned; it is killed a
// random while after it acknowledged a random number of them. The ids it
// acknowledged.
QStringList append_and_kill(const QString& ledger, const QString& prefix, QRandomGenerator& rng)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        try {
            Ledger books(ledger, QString(), [] { return QDateTime(QDate(2025, 3, 7), QTime(10, 20, 30)); });
            for (int n = 0; n < 5; ++n) {
                const QByteArray id = (prefix + QString::number(n)).toUtf8();
                books.append_row(Json{{"task_id", id.toStdString()},
                                      {"out", std::string(n % 2 ? 12000 : 100, 'x')},
                                      {"status", "done"}});
                const QByteArray ack = id + '\n';
                if (::write(fds[1], ack.constData(), size_t(ack.size())) != ack.size())
                    ::_exit(3);
            }
        } catch (...) {
            ::_exit(4);
        }
        for (;;)
            ::pause();
    }
    ::close(fds[1]);
    // Killed before its first row, between rows, or in the middle of one.
    const int wanted = rng.bounded(4);
    QByteArray out;
    char buf[4096];
    while (out.count('\n') < wanted) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    ::usleep(useconds_t(rng.bounded(3000)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, n);
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the appender ended on its own: " << status;
    QStringList acked;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            acked << QString::fromUtf8(line);
    return acked;
}

}  // namespace

TEST(LedgerAppends, KilledAppendersLoseNoAcknowledgedRow)
{
    test::ScopedBaseDir base;
    const QString ledger = base.file(QStringLiteral("ledger.jsonl"));
    QRandomGenerator rng(20250307);
    QStringList acked;
    int planted = 0;
    for (int run = 0; run < 200; ++run) {
        if (run % 50 == 25) {
            // What a crash in the middle of a write would leave.
            QFile f(ledger);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(QByteArray(QByteArray(R"({"ts": "2025-03-07 10:20:30", "task_id": "torn)") +
                               QByteArray::number(planted++)));
        }
        acked << append_and_kill(ledger, QStringLiteral("r%1-").arg(run), rng);
    }
    ASSERT_GT(acked.size(), 200);  // the kills did meet rows being written

    // Every acknowledged row reads back, once; nothing was glued to a cut line.
    std::map<QString, int> seen;
    for (const Json& row : Ledger(ledger, QString(), {}).rows())
        ++seen[QString::fromStdString(row.value("task_id", std::string()))];
    for (const QString& id : acked)
        EXPECT_EQ(seen[id], 1) << id.toStdString();
    for (const auto& [id, n] : seen)
        EXPECT_EQ(n, 1) << id.toStdString();

    // The cut lines are kept as they were, and were reported.
    const QStringList copies = QDir(base.path()).entryList({QStringLiteral("ledger.jsonl.unreadable-*")}, QDir::Files);
    ASSERT_FALSE(copies.isEmpty());
    QByteArray kept;
    for (const QString& c : copies)
        kept += test::read_all(base.file(c));
    for (int i = 0; i < planted; ++i)
        EXPECT_TRUE(kept.contains(QByteArray(QByteArray(R"("task_id": "torn)") + QByteArray::number(i)))) << i;
    EXPECT_TRUE(test::read_all(base.file(QStringLiteral("ovx_ui.log"))).contains("[WARN]"));
}
