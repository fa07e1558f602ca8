#pragma once
// The process-wide abort flag: Stop sets it, the next run clears it, long work
// polls it.

namespace ovx {

void set_abort();
void clear_abort();
bool is_aborted();

}  // namespace ovx
