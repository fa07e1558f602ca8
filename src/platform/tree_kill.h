#pragma once
// Finding and ending the descendants of a process without hitting a process that
// merely reuses a number we saw a moment ago.

#include <sys/types.h>
#include <vector>

namespace ovx::platform {

// All processes below `root` (children, grandchildren, …) found in /proc now.
std::vector<pid_t> descendants_of(pid_t root);

// SIGKILL to every current descendant of `root`. Each one is opened as a pidfd
// and its identity (parent and start time) checked again before the signal, so
// a number reused in between is left alone. Returns how many were signalled.
int kill_descendants(pid_t root);

// pidfd helpers; -1 / false where the kernel lacks them.
int pidfd_open_checked(pid_t pid);
bool pidfd_signal(int pidfd, int sig);

}  // namespace ovx::platform
