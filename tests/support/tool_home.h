#pragma once
// A resource home of a test's own, where stand-in ffmpeg / ffprobe scripts go.

#include "support/temp_dirs.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ovx::test {

// For its lifetime the resource home (VELMOR_HOME) is a fresh folder; the
// tool location is searched again on entry, on exit and after each tool
// written. Until a tool is written into tools_dir(), the program's usual
// search finds the real ffmpeg / ffprobe on the search path.
class ToolHome {
public:
    ToolHome();
    ~ToolHome();
    ToolHome(const ToolHome&) = delete;
    ToolHome& operator=(const ToolHome&) = delete;

    QString path() const { return home_.path(); }
    // Where the tools are looked for: <home>/ffmpeg.
    QString tools_dir() const { return home_.path() + QStringLiteral("/ffmpeg"); }
    // Writes the tool `name` into tools_dir() as a shell script running `body`
    // (owner-only, executable); returns its path.
    QString write_tool(const QString& name, const QByteArray& body) const;

private:
    TempDir home_;
    std::optional<ScopedEnv> env_;
};

}  // namespace ovx::test
