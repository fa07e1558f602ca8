/*
 * Derives the pool's thread count from the processor count: 16 give 6, 8 give 4, 1 gives 2.
 */
#include "ui/workers/media_pool.h"

#include "platform/sysinfo.h"

#include <algorithm>

namespace ovx {

int media_pool_size(int logical_processors)
{
    const int p = logical_processors > 0 ? logical_processors : 4;
    return std::max(2, std::min(6, p / 2));
}

int media_pool_size()
{
    return media_pool_size(platform::cpu_counts().logical);
}

}  // namespace ovx
