#pragma once
// Small services the normalisation shares: which ffmpeg and ffprobe its
// children run, how they start (no terminal, stdin from /dev/null, own process
// group, ordinary priority, never entered in the registry of Stop's children:
// its batch ends them itself), how large its probe pools are, and three UI-log
// writers that never fail.

#include "config/run_tool.h"
#include "platform/process.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

namespace ovx::normalize {

// Where a tool is looked for, in this order: the configured path (FFMPEG() for
// "ffmpeg", FFPROBE() for anything else), <OVX_HOME>/resources/ffmpeg/<name>,
// <executable folder>/resources/ffmpeg/<name>. Only an absolute path to an
// executable file is taken: a bare name is never tested as a path, so a file of
// that name planted in the working folder is never run.
struct ToolPlaces {
    std::function<QString(const QString& name)> configured;
    std::function<QString()> ovx_home;  // the OVX_HOME variable, "" when unset
    std::function<QString()> exe_dir;
};

// The first usable candidate, or `name` itself (looked up on the search path
// when started). Each name is settled once and kept for the life of the
// resolver, the bare-name answer too.
class ToolResolver {
public:
    explicit ToolResolver(ToolPlaces places);
    QString resolve(const QString& name);

private:
    ToolPlaces places_;
    std::mutex mu_;
    QHash<QString, QString> cache_;
};

// The process-wide resolver over the real places.
ToolResolver& tool_resolver();
QString _resolve_tool(const QString& name);

// Probe workers: logical processors (4 when unknown) halved, clamped to 2..8.
int scan_workers_for(int logical_processors);
int _scan_workers();

// "[NORM] <msg>" (or another tag) into the UI log; failures are swallowed.
void _nlog(const QString& msg, const QString& tag = QStringLiteral("[NORM]"));
// A failure line with step `where`, the reason and `extra`; never fails.
void _nfail(const QString& reason, const QString& where = QStringLiteral("规整"), const QString& extra = {});
// A warning line; never fails.
void _nwarn(const QString& where, const QString& text);

// How every child of the normalisation starts (stdout/stderr to be set by the
// caller): own process group, ordinary priority.
platform::SpawnOptions norm_spawn_options();
// A run_tool spec with the same start, the given time-out and output capture.
RunSpec norm_run_spec(int timeout_ms);

}  // namespace ovx::normalize
