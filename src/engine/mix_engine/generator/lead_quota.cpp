/*
 * Splits a target into per-track shares, charges finished combinations against them by their first
 * clip, and returns what is left.
 */
#include "engine/mix_engine/generator/lead_quota.h"

#include "engine/mix_engine/mix_values.h"

#include <QHash>

namespace ovx::mix {

std::optional<LeadQuota> lead_quota_of(const Json& tracks, const std::optional<std::vector<int>>& lead_tracks,
                                       long long target, const ComboSet* done_combos)
{
    if (!lead_tracks || lead_tracks->empty())
        return std::nullopt;
    const std::vector<int>& leads = *lead_tracks;
    const long long n = std::ssize(leads);
    long long base = target / n;  // rounded down, the remainder 0 .. n-1
    // Division truncates toward zero, so a negative target needs one step down: -7 over 3 leads
    // gives base -3 and rem 2, while 7 gives shares 3, 2, 2.
    if (target % n != 0 && target < 0)
        --base;
    const long long rem = target - base * n;
    LeadQuota quota;
    for (long long i = 0; i < n; ++i)
        quota[leads[std::size_t(i)]] = base + (i < rem ? 1 : 0);

    if (done_combos && !done_combos->isEmpty()) {
        QHash<QString, int> c2t;  // a clip of several tracks belongs to the last
        if (tracks.is_array()) {
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                const Json& clips = member(tracks[t], "clips");
                if (!clips.is_array())
                    continue;
                for (const Json& c : clips)
                    c2t.insert(str_of(c), int(t));
            }
        }
        for (const Combo& combo : *done_combos) {
            if (combo.isEmpty())
                continue;
            // A first clip that no track lists, or whose track is no lead, is charged to nobody.
            auto it = c2t.constFind(combo.first());
            if (it == c2t.constEnd())
                continue;
            if (auto q = quota.find(*it); q != quota.end())
                q->second -= 1;
        }
    }
    // Charging has no floor, so shares can be negative here. When all are used up the map is
    // empty, unlike the nullopt for no lead tracks.
    LeadQuota out;
    for (const auto& [t, q] : quota)
        if (q > 0)
            out[t] = q;
    return out;
}

}  // namespace ovx::mix
