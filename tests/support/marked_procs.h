#pragma once
// Processes that a test started, told apart by a mark in their environment, so
// that the test can count the ones that escaped a kill and end them afterwards
// (an escaped process has a new parent and no longer shows in any tree of ours).

#include <QString>

#include <sys/types.h>
#include <vector>

namespace ovx::test {

// A fresh mark; pass mark_env(mark) in the environment of the first process.
QString new_mark();
QString mark_env(const QString& mark);  // "OVX_TEST_MARK=<mark>"

// Processes of ours, not zombies, whose environment carries the mark.
std::vector<pid_t> marked_alive(const QString& mark);

// Ends every process carrying the mark (freezing first, so that forking ones
// cannot outrun it) and waits up to ms for them to be gone; true when none is left.
bool end_marked(const QString& mark, int ms = 10000);

// The same for a mark under another name (`var`: the suite's OVX_SUITE_RUN):
// the processes carrying it, and one round of freezing and killing `pids`
// (each only while it still carries the mark).
std::vector<pid_t> marked_alive(const QString& mark, const char* var);
void end_marked_now(const std::vector<pid_t>& pids, const QString& mark, const char* var);

// Bytes this process has read through read calls, its reaped children's
// included (the kernel adds a reaped child's count to its parent's); -1
// when it cannot be told.
long long bytes_read_so_far();

}  // namespace ovx::test
