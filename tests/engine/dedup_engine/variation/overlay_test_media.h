#pragma once
// Small overlay material made with the real ffmpeg, a fake tool home for runs
// that must be counted or stopped, and folder helpers for the overlay tests.

#include "config/run_tool.h"
#include "config/tools.h"
#include "support/qt_printers.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"
#include "support/tool_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace ovx::test {

// Runs ffmpeg with the arguments; fails the test when it does not succeed.
inline bool ffmpeg_make(const QStringList& args)
{
    RunSpec rs;
    rs.timeout_ms = test_limit_ms(120000);
    rs.low_priority = false;
    QStringList full{"-hide_banner", "-loglevel", "error", "-y"};
    full << args;
    const RunResult r = run_tool("ffmpeg", full, rs);
    if (!r.ok())
        ADD_FAILURE() << "ffmpeg failed: " << full.join(' ').toStdString() << "\n" << r.err.toStdString();
    return r.ok();
}

// A one-frame picture of a lavfi source ("color=c=green:s=64x64", …).
inline QString make_picture(const QString& path, const QString& source)
{
    ffmpeg_make({"-f", "lavfi", "-i", source, "-frames:v", "1", path});
    return path;
}

inline void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// For its lifetime ffprobe (and ffmpeg, when given) are shell scripts in a
// fake resource home.
class FakeToolHome {
public:
    // Writes the tool `name` as a shell script with this body.
    void script(const QString& name, const QByteArray& body) { home_.write_tool(name, body); }
    QString path() const { return home_.path(); }
    // Lines the scripts appended to runs.log (one per run).
    int runs() const { return int(read_all(home_.path() + "/runs.log").count('\n')); }
    QByteArray log_line() const { return "echo run >> '" + home_.path().toLocal8Bit() + "/runs.log'\n"; }

private:
    ToolHome home_;
};

}  // namespace ovx::test
