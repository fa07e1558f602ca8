#pragma once
// The engine log (standard output and error of the program) and the hook that
// every uncaught error reaches.

#include <QString>

#include <exception>

namespace ovx {

inline constexpr qint64 ENGINE_LOG_MAX_BYTES = 8388608;

QString ENGINE_LOG_FILE();  // <program folder>/ovx_engine.log

// Moves a log larger than `max_bytes` to "<path>.old" (replacing an older one).
// Returns whether it moved it. Never throws.
bool _rotate_engine_log(const QString& path, qint64 max_bytes = ENGINE_LOG_MAX_BYTES);

// True when this run should write its output to the engine log: the packaged
// build, or a run whose standard output is missing or goes nowhere (/dev/null).
bool _should_redirect();

// Sends standard output and error to the engine log (rotated once, here, at
// start; line-buffered). Never throws; streams stay as they were on failure.
// What stands in the log's place and is no regular file is left alone: the
// text for the UI log then says so ("" otherwise).
QString _redirect_std_streams();

// Installs _hook for every entry point: thread bodies and slots that use
// run_guarded, event handlers through the application's notify, and the
// terminate handler.
void _install_excepthook();
// Writes "[异常] <report>" to the UI log, hands the tail of the report to the
// service client's error report and writes the report to standard error.
void _hook(const QString& where, std::exception_ptr error);

}  // namespace ovx
