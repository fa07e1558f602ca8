#pragma once
// "素材概况.txt": per enabled built card, whether its source folder is
// reachable, how many videos the folder tree holds and of which types, never
// a file name; the walks are bounded in time and files.

#include "modules/diag/snapshot.h"

#include <QString>

#include <functional>
#include <optional>

namespace ovx::diag {

struct MaterialsBudget {
    double section_s = 6.0;  // from the start of the card loop, tested before each editor
    double walk_s = 1.2;     // per card, tested after each folder
    long long max_files = 20000;  // the walk stops above this many videos
    std::function<double()> clock;  // steady seconds; empty: the steady clock
};

QString materials_text_with(const std::optional<DiagSnapshot>& snap, const MaterialsBudget& budget);

}  // namespace ovx::diag
