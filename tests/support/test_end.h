#pragma once
// The end of a test program: every thread a test started has ended before
// main returns, since the application object, the program folder and the
// static objects go right after.

namespace ovx::test {

// Asks every run to stop (the abort flag), then waits a generous time for
// every registered thread. Returns `rc` when none is left; otherwise names
// the threads still running on standard error and ends the process at once
// with a failure, before a static object can go under a running thread.
int end_of_tests(int rc);

}  // namespace ovx::test
