#pragma once
// What a batch must avoid and what it may still hope for, from the history
// and the space's round state: the combinations of the current round, those
// recorded for the output folder, and whether the round has any left.

#include "common/json.h"
#include "engine/mix_engine/generator/combo_generator.h"
#include "engine/mix_engine/stores/combo_history.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace ovx::mix {

// Combinations the space produced in its current round: records of the space
// (or of the live adopted space, or without a key) in the current round, in a
// seed folder whatever their round, and records from before rounds existed
// while the space is in its legacy round. `state` null: round 1. Throws
// ValueError when a round in the state is no whole number.
ComboSet round_used_combos(const std::vector<ComboRecord>& records, const Json& state, const QString& space_key = {},
                           const QString& adopt_key = {});

// Combinations recorded for `current_dir`, whatever space or round.
ComboSet dir_recorded_combos(const std::vector<ComboRecord>& records, const QString& current_dir);

// What a batch avoids, from one walk of the history: round_used_combos of the
// records, and dir_recorded_combos of them in two parts: those that are not
// of the round (a set) and those that are (a list, already in the round's
// set: no second set is built for them). Whether any record names the
// folder. Throws as round_used_combos.
struct RoundSets {
    ComboSet round_used;
    ComboSet dir_beyond_round;
    std::vector<Combo> dir_in_round;
    bool dir_named = false;
};
RoundSets round_sets(const ComboHistory& history, const Json& state, const QString& space_key,
                     const QString& adopt_key, const QString& current_dir);

// The output names a folder holds, and how a combination is named there: a
// combination whose output would take one of them is made in that folder,
// whatever its clips' records say (clips rewritten in place since carry the
// same names, and their records no longer match them).
struct TakenNames {
    std::function<QString(const Combo&)> name_fn;
    const QSet<QString>* names = nullptr;
};

// Whether the tracks still yield a combination outside every set of `made`
// (null entries skipped) and, with `taken`, whose output name is free,
// ignoring today's use caps. The sets are looked up where they stand, never
// copied: the answer costs the first unmade combination, not the history.
// True when the question cannot be answered.
bool has_unproduced_combos(const Json& tracks, const std::vector<const ComboSet*>& made,
                           const std::optional<std::vector<long long>>& per_track_spec = std::nullopt,
                           const std::optional<std::vector<bool>>& enabled = std::nullopt,
                           const std::optional<std::vector<int>>& lead_tracks = std::nullopt,
                           const std::optional<MutexGroups>& mutex_groups = std::nullopt,
                           const std::optional<QStringList>& fill_clips = std::nullopt,
                           const TakenNames& taken = {});

}  // namespace ovx::mix
