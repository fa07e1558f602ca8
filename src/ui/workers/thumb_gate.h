#pragma once
// Thumbnails give way to a batch that has published nothing yet: its first
// outputs are what the operator waits for, and on a machine of few cores one
// more ffmpeg beside its joins slows them. The window holds the gate from a
// batch's start to its first output (or its end); a thumbnail worker waits
// before each extraction while it is held, at most THUMB_GATE_MAX_MS in all,
// and a cancelled worker stops waiting at once.

#include <atomic>

namespace ovx {

inline constexpr int THUMB_GATE_MAX_MS = 20000;

// Holds (true) or opens (false) the gate; any thread.
void hold_thumbs_for_batch(bool hold);
bool thumbs_held();
// Waits while the gate is held, until `cancelled` or `max_ms` passed; the ms
// it waited.
int wait_thumb_gate(const std::atomic<bool>& cancelled, int max_ms = THUMB_GATE_MAX_MS);

}  // namespace ovx
