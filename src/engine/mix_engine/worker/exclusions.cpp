#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/worker/mix_worker.h"

namespace ovx::mix {

Json MixWorker::_drop_excluded(Json tracks) const
{
    return drop_excluded_clips(std::move(tracks), excluded());
}

}  // namespace ovx::mix
