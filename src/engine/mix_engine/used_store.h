#pragma once
// Clip use-count store: the part the exit path needs today.

namespace ovx {

// Blocks for at most `timeout` seconds until a pending or running save of the
// use counts (and its backup) has reached the disk. True when it finished in
// time. The store itself is not built yet, so nothing is ever pending.
bool wait_used_flushed(double timeout);

}  // namespace ovx
