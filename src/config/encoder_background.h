#pragma once
// Background work of the encoder selection: a detection (or card query) that
// the UI thread asked for without waiting. At most one job of each kind runs;
// when the application object goes away (or the process exits) running jobs
// are told to stop, which ends their tool runs, and are waited for briefly.

#include <functional>

namespace ovx::detail {

enum class EncBgKind { Detect = 0, GpuInfo = 1 };

// Starts fn on a thread of its own unless a job of that kind still runs or
// the program is shutting down. True when it started one.
bool start_encoder_background(EncBgKind kind, std::function<void()> fn);
// Whether a job of that kind is running.
bool encoder_background_running(EncBgKind kind);
// Set once the program shuts down: tool runs of the encoder selection stop.
bool encoder_shutting_down();
// A Stop or the shutdown: what ends the encoder selection's tool runs.
bool encoder_stop_requested();
// Tells running jobs to stop and waits up to timeout_ms for them to end.
void stop_encoder_background(int timeout_ms);
// Waits up to timeout_ms until no job runs (tests). True when none runs.
bool wait_encoder_background(int timeout_ms);
// Allows jobs again after stop_encoder_background (tests).
void _reset_encoder_background_for_tests();

}  // namespace ovx::detail
