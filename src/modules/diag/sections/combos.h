#pragma once
// "组合与已用.txt": today's use counts per card (section 一), the recent
// combination records by output folder and round and each card's round
// (section 二), and the newest run-log line of each kind of outcome
// (section 三); cards by number, folders by label, names and paths masked.

#include "common/json.h"

#include <QString>

#include <functional>

namespace ovx::diag {

// The engine's stores as the section reads them.
struct ComboStores {
    std::function<Json()> load_used_scoped;  // uid -> tid -> clip -> {n, t}
    // The round key of (source folder, product[, card uid, mode]).
    std::function<QString(const QString& src, const QString& product, const QString& uid, const QString& mode)>
        round_key_of;
    std::function<Json()> rounds_load;  // {"version", "spaces"}
};
// Where the section gets the stores: empty means the program's own (the use
// counts, round state and combination history of the program folder). A
// function that throws stands for stores that cannot be had.
std::function<ComboStores()>& combo_stores_seam();

}  // namespace ovx::diag
