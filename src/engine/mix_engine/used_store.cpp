#include "engine/mix_engine/used_store.h"

namespace ovx {

bool wait_used_flushed(double /*timeout*/)
{
    // No background saver exists yet; the store will wait on its writer here.
    return true;
}

}  // namespace ovx
