/*
 * Raises the abort flag, waits for the registered threads, and then either returns the caller's
 * code or ends the process.
 */
#include "support/test_end.h"

#include "common/threads.h"
#include "config/abort.h"
#include "support/test_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ovx::test {

int end_of_tests(int rc)
{
    set_abort();
    const QStringList still = wait_threads_ended(test_limit(std::chrono::seconds(120)));
    if (still.isEmpty())
        return rc;
    std::fprintf(stderr, "threads still running at the end of the tests: %s\n",
                 qPrintable(still.join(QStringLiteral(", "))));
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no static destructors; an rc of 0 becomes 1.
    std::_Exit(rc != 0 ? rc : 1);
}

}  // namespace ovx::test
