#pragma once
// Finding and ending the descendants of a process without hitting a process that
// merely reuses a number we saw a moment ago.

#include <sys/types.h>
#include <vector>

namespace ovx::platform {

// All processes below `root` (children, grandchildren, …) found in /proc now.
std::vector<pid_t> descendants_of(pid_t root);

// Ends `root` and everything it started, also what is forked while the kill is
// under way. `root` must be a child of ours that has not been reaped, so its
// number (and its process group, when `own_group`) cannot belong to anyone
// else; `root_pidfd` is its pidfd or -1.
//
// A single look at /proc is not enough: a descendant that forks fast has new
// children by the time the look is over, and once their parent dies they are
// re-parented away from the tree and never found. So every member found is
// frozen first (SIGSTOP: a stopped process forks no more), /proc is walked
// again until a walk made after every member has stopped finds nobody new,
// and only then does everyone get SIGKILL. Each descendant is reached through
// a pidfd whose process is checked (start time) to be the one the walk saw,
// and is stopped only while its parent is the root or a member already
// stopped: a walk that read a member before it ended and its number went to
// another program's process must not take that process's children along.
// Returns how many descendants were killed.
int kill_tree_of(pid_t root, int root_pidfd, bool own_group);

// pidfd helpers; -1 / false where the kernel lacks them.
int pidfd_open_checked(pid_t pid);
bool pidfd_signal(int pidfd, int sig);

}  // namespace ovx::platform
