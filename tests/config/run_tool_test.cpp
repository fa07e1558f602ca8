#include "config/run_tool.h"
#include "config/abort.h"
#include "support/marked_procs.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RunTool, AProcessLeftRunningByTheChildDoesNotHoldTheRun)
{
    // The child starts a daemon that keeps our pipes as its output, then
    // prints and exits. The run is over when the child is: its own output and
    // exit code come back, neither as a time-out nor after the daemon ends.
    struct Case {
        const char* script;
        QByteArray out;
        int code;
    };
    const Case cases[] = {
        {"setsid -f sleep 20; echo done", "done\n", 0},
        {"setsid -f sleep 20; head -c 60000 /dev/zero | tr '\\0' x; exit 3", QByteArray(60000, 'x'), 3},
    };
    for (const Case& c : cases) {
        for (const int timeout_ms : {3000, -1}) {
            SCOPED_TRACE(testing::Message() << c.script << " | time-out " << timeout_ms);
            const QString mark = ovx::test::new_mark();
            ovx::RunSpec s;
            s.timeout_ms = timeout_ms;
            s.env_set = {ovx::test::mark_env(mark)};
            const auto r = ovx::run_tool("sh", {"-c", c.script}, s);
            EXPECT_TRUE(r.started);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.out, c.out);
            // It came back while the daemon was still there holding the pipe.
            EXPECT_EQ(ovx::test::marked_alive(mark).size(), 1u);
            EXPECT_TRUE(ovx::test::end_marked(mark));
        }
    }
}

TEST(RunTool, NothingStartsOnceStopCameFirst)
{
    // A run asked to give way to Stop does not start its tool after Stop; one
    // that ignores the flag still runs.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        bool stop_on_abort;
        bool should_stop;
        bool runs;
    };
    const Case cases[] = {
        {"abort flag", true, false, false},
        {"own stop test", false, true, false},
        {"flag not asked for", false, false, true},
    };
    ovx::set_abort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString mark = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_'));
        ovx::RunSpec s;
        s.stop_on_abort = c.stop_on_abort;
        if (c.should_stop)
            s.should_stop = [] { return true; };
        const auto r = ovx::run_tool("sh", {"-c", "touch \"$0\"", mark}, s);
        EXPECT_EQ(QFileInfo::exists(mark), c.runs);
        EXPECT_EQ(r.aborted, !c.runs);
        EXPECT_EQ(r.ok(), c.runs);
    }
    ovx::clear_abort();
}
