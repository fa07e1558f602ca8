#pragma once
// The combination generator: draws up to `count` new clip combinations for one
// card. Every enabled track gives its take of clips; a clip at its track's use
// cap for today is not offered; no combination listed as made comes back; no
// combination whose output name is taken (compared case-folded) is accepted; no
// clip stands twice in a combination.
//
// Two stages: with even spread (and no lead tracks or groups) clips are dealt
// least used first; everything else comes from an attempt loop around a
// single-combination builder that applies lead tracks (taking turns through
// their clips), exclusive groups (one member each), fill clips and the
// strategy, and rolls a rejected attempt back.
//
// The generator reads no file and never changes the use maps, the made
// combinations or the names it is given; only the lead state, the lead quota
// and the statistics (all owned by the caller) change.

#include "common/json.h"
#include "engine/mix_engine/stores/combo_history.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace ovx::mix {

// Track index -> the clips it gave to one combination, in pick order (tracks
// that gave nothing have no entry).
using ComboPlan = std::map<int, QStringList>;
using ComboPlans = QHash<Combo, ComboPlan>;

// Lead track index -> how many more combinations it should open.
using LeadQuota = std::map<int, long long>;

// Group id -> member track indexes, in the card's order of groups.
using MutexGroups = std::vector<std::pair<long long, std::vector<int>>>;

// Lead and group counters the caller keeps across the calls of one round.
struct LeadState {
    long long turn = 0;                   // builds in which a lead track was enabled
    std::map<int, long long> clip_turn;   // lead track -> start of its next turn through its clips
    std::map<int, long long> used;        // lead track -> combinations it opened
    std::map<int, long long> group_used;  // group member -> combinations it served its group in
};

// What the generator reports when it asks for it; a member not written stays empty.
struct ComboStats {
    std::optional<bool> space_exhausted;
    std::optional<QString> reason;
    std::optional<long long> dropped_dup;
};

inline const QString SPACE_EXHAUSTED_REASON = QStringLiteral("组合空间已用尽");
// "%1": the builder calls made.
QString attempts_exhausted_reason(long long attempts);

struct GenerateOptions {
    std::optional<std::vector<long long>> per_track_spec;  // take per track; missing entries 1
    std::optional<std::vector<bool>> enabled;               // per track; shorter than the tracks: error
    QString strategy = QStringLiteral("short");             // "random_fill" tops short combinations up
    std::optional<std::vector<long long>> use_counts;       // cap per clip per day per track; <= 0 none
    const Json* used_count = nullptr;                       // flat use map (clip -> record)
    const std::vector<Json>* track_used = nullptr;          // one use map per track: per-track counting
    bool return_plans = false;
    std::optional<QStringList> fill_clips;
    bool even_spread = false;
    const ComboSet* used_combos = nullptr;  // copied into the generator's own set
    // Made combinations looked up where they stand, never copied: for a call
    // that wants one combination past a large history, where the copy would
    // cost more than the answer. Null entries are skipped; the sets may
    // overlap each other.
    std::vector<const ComboSet*> made_in_place;
    std::function<QString(const Combo&)> name_fn;  // output name of a combination; "" none
    const QSet<QString>* used_names = nullptr;
    std::optional<std::vector<int>> lead_tracks;
    LeadState* lead_state = nullptr;  // null: a fresh state for this call
    LeadQuota* lead_quota = nullptr;  // null: no quota
    std::optional<MutexGroups> mutex_groups;
    ComboStats* stats = nullptr;
};

struct GenerateResult {
    std::vector<Combo> combos;  // in order of acceptance
    ComboPlans plans;           // filled when return_plans is set
    long long attempts = 0;     // builder calls of the attempt loop
};

// Throws std::invalid_argument for caller errors (a track without "clips", an
// `enabled` list shorter than the tracks, a negative take, a lead track index
// outside the tracks) and ValueError for a use count that is no number.
GenerateResult generate_combos(const Json& tracks, long long count, const GenerateOptions& opt = {});

}  // namespace ovx::mix
