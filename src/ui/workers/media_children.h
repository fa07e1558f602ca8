#pragma once
// The ffmpeg/ffprobe children of the media workers (durations, thumbnails,
// large frames, preview renders).
//
// Stop leaves them alone: each ends by itself or at its own time-out, so they
// stay out of the registry that Stop and Quit empty. They are kept in a list of
// their own instead, because the process ends without running destructors:
// after that nobody would enforce their time-outs, so the exit path ends them
// with their process trees (end_media_children).

#include "config/run_tool.h"

#include <QString>
#include <QStringList>

namespace ovx {

// Runs one media child to its end: no terminal, stdin from /dev/null,
// below-normal priority, stderr discarded, stdout captured when `capture_out`,
// at most `timeout_ms` (then it is killed with its tree). `started` is false
// when it could not be started, or when the exit path has already ended the
// media children. Never throws.
RunResult run_media_tool(const QString& program, const QStringList& args, int timeout_ms, bool capture_out = false);

// The exit step: from now on no media child starts, and every running one is
// ended with its process tree. Returns how many were running.
int end_media_children();

// Media children running now.
int media_child_count();
// How many media children have been started since the process began, and
// how many of them from the UI thread (which should never wait for one).
long long media_children_started();
long long media_children_started_on_ui_thread();

namespace detail {
// Tests: lets media children start again after end_media_children.
void reopen_media_children_for_tests();
// Tests: every media child's time-out is at most `ms` (0: as asked).
void set_media_timeout_cap_for_tests(int ms);
}  // namespace detail

}  // namespace ovx
