/*
 * Keeps one atomic flag, so threads can set, clear and poll it without a lock.
 */
#include "config/abort.h"

#include <atomic>

namespace ovx {

namespace {
std::atomic<bool> g_abort{false};
}

void set_abort()
{
    g_abort.store(true);
}

void clear_abort()
{
    g_abort.store(false);
}

bool is_aborted()
{
    return g_abort.load();
}

}  // namespace ovx
