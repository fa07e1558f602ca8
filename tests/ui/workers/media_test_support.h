#pragma once
// Shared pieces of the media worker and picker tests: a resource home with
// stand-in ffmpeg / ffprobe scripts, a fixture that leaves no worker running
// behind a test, and waiting for signals on the UI thread.

#include "config/tools.h"
#include "support/temp_dirs.h"
#include "support/tool_home.h"
#include "ui/workers/media_children.h"
#include "ui/workers/media_keeper.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace ovx::test {

// VELMOR_HOME points at a folder of its own for the fixture's lifetime; until
// a script is written there, the real ffmpeg / ffprobe on the search path run.
class FakeMediaTools {
public:
    // Writes the tool `name` ("ffmpeg", "ffprobe") as a shell script. Every run
    // appends its arguments as one line to <name>.log first.
    void script(const QString& name, const QByteArray& body)
    {
        home_.write_tool(name, "echo \"$*\" >> '" + log(name).toUtf8() + "'\n" + body);
    }
    QString log(const QString& name) const { return home_.path() + "/" + name + ".log"; }
    // Argument lines of the runs of `name` so far.
    QStringList runs(const QString& name) const
    {
        return QString::fromUtf8(read_all(log(name))).split('\n', Qt::SkipEmptyParts);
    }
    QString path() const { return home_.path(); }

private:
    ToolHome home_;
};

// Every media test starts with media children allowed and ends with no kept
// worker left running.
class MediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        detail::reopen_media_children_for_tests();
        detail::set_media_timeout_cap_for_tests(0);
    }
    void TearDown() override
    {
        EXPECT_TRUE(wait_kept_workers(test_limit_ms(60000))) << "a media worker was still running";
        detail::set_media_timeout_cap_for_tests(0);
    }
};

// Runs the event loop until `done` answers true or `ms` pass; true when it did.
inline bool spin_until(const std::function<bool()>& done, int ms = 30000)
{
    return spin_until_limit(done, std::chrono::milliseconds(ms));
}

// Runs the event loop for `ms`, and once more after: a timer due within them
// has run even when this process got no CPU near their end.
inline void spin_for(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace ovx::test
