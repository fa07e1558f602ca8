/*
 * Settles which ffmpeg and ffprobe to run, how many probe workers to use and how children start,
 * and wraps the UI log so that its failures stay here. ToolResolver gathers candidate paths from
 * its three callbacks, takes the first usable one and remembers the answer by name under its
 * mutex.
 */
#include "engine/normalize/tools.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "config/process_registry.h"
#include "config/tools.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ovx::normalize {

namespace {

bool usable(const QString& candidate)
{
    if (candidate.isEmpty() || !QDir::isAbsolutePath(candidate))
        return false;
    const QFileInfo fi(candidate);
    // A folder can carry the executable bit too, so both tests are needed.
    return fi.isFile() && fi.isExecutable();
}

}  // namespace

ToolResolver::ToolResolver(ToolPlaces places) : places_(std::move(places)) {}

QString ToolResolver::resolve(const QString& name)
{
    // Held while the callbacks run, so two threads cannot settle the same name twice. A callback
    // must not call resolve on this resolver, as the mutex is not recursive.
    std::lock_guard lock(mu_);
    const auto hit = cache_.constFind(name);
    if (hit != cache_.constEnd() && !hit->isEmpty())
        return *hit;

    QStringList candidates;
    // Each source has its own guard: one that throws loses only its own candidate and the later
    // ones are still tried.
    quietly([&] {
        if (places_.configured)
            candidates << places_.configured(name);
    });
    auto add_home = [&](const QString& home) {
        if (!home.isEmpty())
            candidates << QDir(home).filePath(QStringLiteral("resources/ffmpeg/") + name);
    };
    quietly([&] {
        if (places_.ovx_home)
            add_home(places_.ovx_home());
    });
    quietly([&] {
        if (places_.exe_dir)
            add_home(places_.exe_dir());
    });
    QString found = name;
    for (const QString& c : candidates) {
        bool ok = false;
        quietly([&] { ok = usable(c); });
        if (ok) {
            found = c;
            break;
        }
    }
    cache_.insert(name, found);
    return found;
}

ToolResolver& tool_resolver()
{
    // The places are read when a name is first resolved, not when the resolver is built.
    static ToolResolver r(ToolPlaces{
        [](const QString& name) { return name == u"ffmpeg" ? FFMPEG() : FFPROBE(); },
        [] { return qEnvironmentVariable("OVX_HOME"); },
        [] { return platform::program_dir(); },
    });
    return r;
}

QString _resolve_tool(const QString& name)
{
    return tool_resolver().resolve(name);
}

int scan_workers_for(int logical_processors)
{
    const int cpus = logical_processors > 0 ? logical_processors : 4;
    // 12 processors give 6 workers, 32 give 8, and 1 gives 2. An unknown count is taken as 4 and
    // gives 2.
    return std::clamp(cpus / 2, 2, 8);
}

int _scan_workers()
{
    // Stays at 4 only when reading the processor count throws.
    int n = 4;
    quietly([&] { n = scan_workers_for(platform::cpu_counts().logical); });
    return n;
}

void _nlog(const QString& msg, const QString& tag)
{
    quietly([&] { ui_log(tag + QLatin1Char(' ') + msg); });
}

void _nfail(const QString& reason, const QString& where, const QString& extra)
{
    // The order changes here: fail_log takes the step before the reason.
    quietly([&] { fail_log(where, reason, {}, {}, {}, extra); });
}

void _nwarn(const QString& where, const QString& text)
{
    quietly([&] { warn_log(where, text); });
}

platform::SpawnOptions norm_spawn_options()
{
    return hide_subprocess(false);
}

RunSpec norm_run_spec(int timeout_ms)
{
    RunSpec s;
    s.timeout_ms = timeout_ms;
    s.low_priority = false;
    s.register_child = false;
    return s;
}

}  // namespace ovx::normalize
