#pragma once
// How many more outputs a card can make today, and which track holds it back.
// Counts are exact: a card's combination space easily passes 64 bits.

#include "common/json.h"
#include "engine/mix_engine/generator/big_uint.h"
#include "engine/mix_engine/stores/combo_history.h"

#include <QSet>
#include <QString>

#include <functional>

namespace ovx::mix {

// Ordered selections of k clips out of n: n!/(n-k)!; 0 when k > n, k < 0 or n < 0.
BigUInt comb_count(long long n, long long k);

struct CapacityEstimate {
    BigUInt space;           // distinct combinations the track rules allow today
    long long done_today = 0;  // this card's combinations recorded today
    BigUInt avail;           // outputs still possible today (<= space)
    long long target = 0;    // as passed
    bool ok = false;         // avail >= target
    QString why;             // the operator's reason; empty when nothing limits avail below space
};

// Where the estimate reads today's state; empty members read the program's
// own stores (the use counts, today's combination day file).
struct EstimateSources {
    std::function<Json()> load_used;
    std::function<long long(const QSet<QString>& card_clips, long long total_k)> today_count;
};

// `used`: today's flat use map (null: loaded); `used_by_track`: tid -> use map,
// which alone supplies the use maps when given; `combos` is accepted and not
// used. Throws ValueError when a take, use or group is no whole number.
CapacityEstimate estimate_card_space(const Json& tracks, long long target, const Json* used = nullptr,
                                     const ComboSet* combos = nullptr, const Json* used_by_track = nullptr,
                                     const EstimateSources& sources = {});

}  // namespace ovx::mix
