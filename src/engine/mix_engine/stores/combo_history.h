#pragma once
// Combination history: the part the exit path needs today.

namespace ovx {

// Hands the queued combination records to their writer (which does not wait
// for them) and asks the use-count store to save. The history is not built
// yet, so there is never anything queued.
void flush_pending();

}  // namespace ovx
