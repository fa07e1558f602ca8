#pragma once
// One way to run an external tool to completion: hidden start, optional
// registration (so Stop can kill it), optional probe slot, time-out, abort flag,
// output captured. The run is over when the tool is: a process it left running
// that still holds the output pipes delays the result by a short grace only. Every run of ffmpeg/ffprobe/nvidia-smi goes through here or
// through platform::Child with the same options.

#include "config/process_registry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ovx {

struct RunSpec {
    int timeout_ms = -1;            // negative: no limit
    bool low_priority = true;       // below-normal priority (nice 10)
    bool capture_out = true;
    bool capture_err = true;
    bool merge_err = false;         // stderr into the stdout capture
    bool register_child = false;    // Stop / Quit kill it with its tree
    bool stop_on_abort = false;     // give up (kill) when the abort flag is set
    bool probe_slot = false;        // hold a probe-semaphore slot while it runs
    QString cwd;
    QStringList env_set;
    std::function<bool()> should_stop;  // further reason to give up, polled
};

struct RunResult {
    bool started = false;
    QString error;          // why it could not start
    bool timed_out = false;
    bool aborted = false;
    int code = -1;          // exit code; minus the signal number when killed
    QByteArray out;
    QByteArray err;

    bool ok() const { return started && !timed_out && !aborted && code == 0; }
};

RunResult run_tool(const QString& program, const QStringList& args, const RunSpec& spec = {});

}  // namespace ovx
