#pragma once
// The state one batch run shares between its phases (run_thread.cpp,
// run_phases.cpp); it lives for one run only.

#include "engine/core/completion_pool.h"
#include "modules/asset_normalize/run_thread.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace ovx::asset_normalize {

struct RunTh::RunState {
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    QStringList files;
    int total = 0;
    std::vector<std::optional<ClipInfo>> infos;  // one per file, from the pre-check
    BatchCounters c;
    int par = 2;
    std::set<int> warm;        // clips converted by the warm-up
    Json fps2 = Json::object();  // fingerprints learnt in the parallel phase
    bool fps2_dirty = false;
    std::unique_ptr<ConvPool> pool;

    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }
};

}  // namespace ovx::asset_normalize
