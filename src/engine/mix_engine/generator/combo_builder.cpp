// The single-combination builder of the attempt loop: lead tracks, exclusive
// groups, ordinary tracks, filling; and the undo of a rejected attempt.
#include "engine/mix_engine/generator/generator_state.h"

#include <algorithm>
#include <unordered_set>

namespace ovx::mix::detail {

namespace {

// Remainder in 0..m-1 for a positive m. C++ % keeps the sign of a, so mod(-1, 5) first gives r =
// -1 and then 4. m must not be 0.
long long mod(long long a, long long m)
{
    const long long r = a % m;
    return r < 0 ? r + m : r;
}

}  // namespace

// Lists into `out` what track t can still give to the combination being built: clips not marked as
// in it and below the track's use cap. Listed order is kept, and a clip the track lists twice
// appears twice.
void Generator::avail(int t, std::vector<int>& out) const
{
    out.clear();
    const long long cap = cap_of(t);
    for (int c : clips_[t]) {
        if (in_combo(c))
            continue;
        // A cap of 0 or less means no cap. The count is then not read, so an unreadable count
        // raises an error only on a capped track.
        if (cap > 0 && uget(t, c) >= cap)
            continue;
        out.push_back(c);
    }
}

// Same filter as avail, but in code point order of the paths. Lead turns are positions in this
// list, so its order must not depend on how the caller lists the clips.
void Generator::avail_sorted(int t, std::vector<int>& out) const
{
    out.clear();
    const long long cap = cap_of(t);
    for (int c : sorted_clips_[t]) {
        if (in_combo(c))
            continue;
        if (cap > 0 && uget(t, c) >= cap)
            continue;
        out.push_back(c);
    }
}

// Must keep the same test as avail: build_one relies on a chosen lead having a non-empty list.
bool Generator::has_avail(int t) const
{
    const long long cap = cap_of(t);
    for (int c : clips_[t])
        if (!in_combo(c) && !(cap > 0 && uget(t, c) >= cap))
            return true;
    return false;
}

void Generator::sample(std::vector<int>& pool, std::size_t k)
{
    // k distinct positions, uniformly, in the order drawn.
    k = std::min(k, pool.size());
    for (std::size_t j = 0; j < k; ++j) {
        // Only positions from j on are drawn, so those already chosen cannot come up again. With 5
        // clips and k = 2, the first draw has 5 candidates and the second has 4.
        const std::size_t r = j + rng_.index(pool.size() - j);
        std::swap(pool[j], pool[r]);
    }
    pool.resize(k);
}

// Raises the use counts as soon as clips are picked, so later steps of the same attempt see them
// against the caps. Each raise is logged for rollback_attempt, and the clips are noted in the
// track's plan. The callers mark the clips with put themselves.
void Generator::consume(int i, const std::vector<int>& picked)
{
    for (int p : picked) {
        ubump(i, p);
        attempt_bumps_.emplace_back(i, p);
        // Tested before the push, so a track enters plan_touched_ only once per attempt.
        if (attempt_plan_[i].empty())
            plan_touched_.push_back(i);
        attempt_plan_[i].push_back(p);
    }
}

// Like consume, for clips drawn without regard to a track. Each is charged to the first track that
// lists it, even if that track is disabled, and goes into that track's plan.
void Generator::consume_any(const std::vector<int>& picked)
{
    for (int p : picked) {
        const int t = first_track_[p];  // a fill clip of no track counts under -1
        ubump(t, p);
        attempt_bumps_.emplace_back(t, p);
        if (t >= 0) {
            if (attempt_plan_[t].empty())
                plan_touched_.push_back(t);
            attempt_plan_[t].push_back(p);
        }
    }
}

// Takes back each use raise of the attempt, then forgets its log and plan. The log must be
// replayed before clear_attempt empties it. Pending lead and group choices are separate:
// clear_pending drops those.
void Generator::rollback_attempt()
{
    for (const auto& [i, p] : attempt_bumps_)
        uunbump(i, p);
    clear_attempt();
}

// A clip listed by two enabled tracks is appended twice here. build_one's closing pass keeps only
// one of them.
void Generator::all_remaining(std::vector<int>& out) const
{
    out.clear();
    std::vector<int> one;
    for (int i = 0; i < n_; ++i) {
        if (!enabled_[i])
            continue;
        avail(i, one);
        out.insert(out.end(), one.begin(), one.end());
    }
}

// Appends up to the missing number of clips to `combo`. With a fill pool, its distinct unused
// clips come first, and if there is at least one, the call ends there even when the gap is not
// closed. If the pool has nothing left, or none is given, clips are drawn at random from what the
// enabled tracks still have.
void Generator::fill_gap(IdCombo& combo, long long want, const std::vector<int>* fill_pool)
{
    const long long shortage = want - std::ssize(combo);
    if (shortage <= 0)
        return;
    std::vector<int>& rest = scratch2_;
    if (fill_pool) {
        rest.clear();
        std::unordered_set<int> once;
        for (int c : *fill_pool)
            if (!in_combo(c) && once.insert(c).second)
                rest.push_back(c);
        if (!rest.empty()) {
            // Least used first by the count outside any track, ties in random order;
            // no use cap applies to fill clips.
            struct Item {
                long long n;
                double r;
                int c;
            };
            std::vector<Item> items;
            items.reserve(rest.size());
            // The random key is drawn once per clip before sorting. Drawing it inside the
            // comparison would give an inconsistent order, which std::stable_sort does not allow.
            for (int c : rest)
                items.push_back({uget(-1, c), rng_.random(), c});
            std::stable_sort(items.begin(), items.end(),
                             [](const Item& a, const Item& b) { return a.n != b.n ? a.n < b.n : a.r < b.r; });
            const std::size_t take = std::min<std::size_t>(std::size_t(shortage), items.size());
            std::vector<int> picked;
            for (std::size_t j = 0; j < take; ++j)
                picked.push_back(items[j].c);
            consume_any(picked);
            for (int p : picked)
                put(p);
            combo.insert(combo.end(), picked.begin(), picked.end());
            return;
        }
    }
    all_remaining(rest);
    if (rest.empty())
        return;
    sample(rest, std::size_t(shortage));
    const std::vector<int> picked = rest;
    consume_any(picked);
    for (int p : picked)
        put(p);
    combo.insert(combo.end(), picked.begin(), picked.end());
}

// Picks the lead without changing any state, so dead_space can ask the same question as build_one.
// any_enabled false means no lead track is enabled; any_enabled true with a track of -1 means the
// enabled ones have no clip to give.
LeadChoice Generator::choose_lead() const
{
    LeadChoice ch;
    std::vector<int> cand;
    for (int t : lead_tracks_) {
        if (!enabled_[t])
            continue;
        ch.any_enabled = true;
        if (has_avail(t))
            cand.push_back(t);
    }
    if (!ch.any_enabled)
        return ch;
    auto fewest_led = [&] {
        int best = -1;
        long long best_n = 0;
        for (int t : cand) {
            auto it = ls_->used.find(t);
            const long long n = it == ls_->used.end() ? 0 : it->second;
            // Strict comparison: on a tie the track that comes first in lead_tracks_ wins.
            if (best < 0 || n < best_n) {
                best = t;
                best_n = n;
            }
        }
        return best;
    };
    // The largest remaining quota leads. With quotas 2 and 5 the second track leads three accepted
    // combinations, until both stand at 2, and then the first wins the tie. When no candidate has
    // quota left, the choice falls to the track that has led least.
    if (opt_.lead_quota) {
        int best = -1;
        long long best_q = 0;
        for (int t : cand) {
            auto it = opt_.lead_quota->find(t);
            const long long q = it == opt_.lead_quota->end() ? 0 : it->second;
            if (q > 0 && (best < 0 || q > best_q)) {
                best = t;
                best_q = q;
            }
        }
        if (best >= 0) {
            ch.track = best;
            ch.by_quota = true;
            return ch;
        }
    }
    ch.track = fewest_led();
    return ch;
}

// Returns the group member served least so far, or -1. Lead tracks are passed over even when none
// of them leads this time. Members are sorted by index, so a tie goes to the lowest one.
int Generator::choose_member(const std::vector<int>& members) const
{
    int best = -1;
    long long best_n = 0;
    for (int m : members) {
        if (leadset_[m] || !has_avail(m))
            continue;
        auto it = ls_->group_used.find(m);
        const long long n = it == ls_->group_used.end() ? 0 : it->second;
        if (best < 0 || n < best_n) {
            best = m;
            best_n = n;
        }
    }
    return best;
}

// Builds one candidate, which may be short or empty. Use counts are raised along the way, so the
// caller must follow with either commit or rollback_attempt. Lead, turn and group choices are only
// noted in the pending fields, which keeps a rejected attempt from using up anyone's turn.
IdCombo Generator::build_one()
{
    // Unmarks all clips of the previous build; avail and has_avail depend on it.
    next_epoch();
    IdCombo combo;
    pending_lead_.reset();
    pending_used_.reset();
    pending_clip_turn_.reset();
    std::vector<int>& pool = scratch_;

    // Lead: one enabled lead track with a clip opens the combination.
    int lead = -1;
    long long lead_n = 0;
    if (!lead_tracks_.empty()) {
        const LeadChoice ch = choose_lead();
        if (ch.any_enabled) {
            if (ch.track >= 0) {
                lead = ch.track;
                if (ch.by_quota)
                    pending_lead_ = lead;
                pending_used_ = lead;
            }
            // Counts attempts that had an enabled lead track, rejected ones included; it is not
            // taken back.
            ls_->turn += 1;
            if (lead >= 0) {
                avail_sorted(lead, pool);
                // L is at least 1: choose_lead returns a track only if has_avail found a clip, and
                // nothing has been marked since.
                const long long L = std::ssize(pool);
                auto it = ls_->clip_turn.find(lead);
                // A lead without a stored turn starts at a random position; later ones continue
                // where the last accepted combination stopped.
                const long long start = it != ls_->clip_turn.end() ? it->second : rng_.whole(0, L - 1);
                lead_n = std::max<long long>(1, std::min<long long>(take_of(lead), L));
                std::vector<int> picked;
                // Consecutive clips, wrapping at the end. With L = 5, start = 4 and a take of 3,
                // positions 4, 0 and 1 are used and the next turn is stored as 7, which mod reads
                // as position 2 while the list keeps its length.
                for (long long j = 0; j < lead_n; ++j)
                    picked.push_back(pool[std::size_t(mod(start + j, L))]);
                pending_clip_turn_ = std::make_pair(lead, start + lead_n);
                consume(lead, picked);
                for (int p : picked)
                    put(p);
                combo = picked;
            }
        }
    }

    // Exclusive groups: the member served least so far gives its take.
    struct GroupPick {
        long long gid;
        int member;
        std::vector<int> clips;
    };
    std::vector<GroupPick> grp;
    pending_group_.clear();
    // Groups draw before the ordinary tracks, so a clip shared with an ordinary track goes to the
    // group. The clips are kept aside and placed in track order further down.
    for (const auto& [gid, ms] : groups_) {
        if (lead >= 0 && std::find(ms.begin(), ms.end(), lead) != ms.end())
            continue;  // the lead stands for its group
        const int gi = choose_member(ms);
        if (gi < 0)
            continue;
        avail(gi, pool);
        sample(pool, std::size_t(std::min<long long>(take_of(gi), std::ssize(pool))));
        if (pool.empty())
            continue;
        consume(gi, pool);
        for (int p : pool)
            put(p);
        grp.push_back({gid, gi, pool});
    }
    for (const GroupPick& g : grp)
        pending_group_.emplace_back(g.gid, g.member);

    // The length a full combination should have. Ordinary tracks count with their take even if
    // they cannot deliver it, while lead and groups count with what they gave. Lead 1, group 1 and
    // takes of 2 and 1 make 5; if the track taking 2 has one clip left, the gap is 1.
    long long want = lead_n;
    for (int i = 0; i < n_; ++i) {
        // When a lead was found, the other lead tracks sit out. When none was found, lead tracks
        // outside a group give clips like ordinary tracks.
        if (!enabled_[i] || in_group_[i] || (lead >= 0 && leadset_[i]))
            continue;
        want += take_of(i);
    }
    for (const GroupPick& g : grp)
        want += std::ssize(g.clips);

    // Tracks in index order; a group's clips stand at its chosen member.
    for (int i = 0; i < n_; ++i) {
        if (!enabled_[i] || (lead >= 0 && leadset_[i]))
            continue;
        if (in_group_[i]) {
            for (const GroupPick& g : grp)
                if (g.member == i)
                    combo.insert(combo.end(), g.clips.begin(), g.clips.end());
            continue;
        }
        avail(i, pool);
        sample(pool, std::size_t(std::min<long long>(take_of(i), std::ssize(pool))));
        consume(i, pool);
        for (int p : pool)
            put(p);
        combo.insert(combo.end(), pool.begin(), pool.end());
    }

    if (std::ssize(combo) < want) {
        if (opt_.fill_clips && !fill_.empty())
            fill_gap(combo, want, &fill_);
        if (std::ssize(combo) < want && opt_.strategy == QStringLiteral("random_fill"))
            fill_gap(combo, want, nullptr);
    }

    // One clip twice (a clip listed by two tracks): the first stays.
    next_epoch();
    IdCombo unique;
    unique.reserve(combo.size());
    for (int c : combo) {
        if (!in_combo(c)) {
            put(c);
            unique.push_back(c);
        }
    }
    // An empty result counts as a rejected attempt, so even spread never accepts a short
    // combination.
    if (opt_.even_spread && std::ssize(unique) < want)
        return {};
    return unique;
}

// ---- a space with nothing left ----

bool Generator::dead_space(bool even_stage)
{
    // The product below counts combinations exactly only when no clip is listed twice among the
    // enabled tracks and no fill clips can step in.
    if (!disjoint_ || !fill_.empty())
        return false;
    try {
        next_epoch();
        struct Seg {
            int track;
            long long m;
        };
        std::vector<Seg> segs;
        auto count_avail = [&](int t) {
            long long k = 0;
            for (int c : clips_[t])
                if (usable(t, c))
                    ++k;
            return k;
        };

        int lead = -1;
        long long lead_n = 0;
        std::vector<int> lead_pool;
        std::optional<long long> start;
        std::vector<std::pair<int, long long>> chosen;  // group member -> clips it gives
        // The even-spread stage deals without leads or groups, so both stay unset for it.
        if (!even_stage) {
            lead = choose_lead().track;
            if (lead >= 0) {
                avail_sorted(lead, lead_pool);
                lead_n = std::max<long long>(1, std::min<long long>(take_of(lead), std::ssize(lead_pool)));
                if (auto it = ls_->clip_turn.find(lead); it != ls_->clip_turn.end())
                    start = it->second;
            }
            for (const auto& [gid, ms] : groups_) {
                if (lead >= 0 && std::find(ms.begin(), ms.end(), lead) != ms.end())
                    continue;
                const int gi = choose_member(ms);
                if (gi < 0)
                    continue;
                const long long m = std::min<long long>(take_of(gi), count_avail(gi));
                if (m > 0)
                    chosen.emplace_back(gi, m);
            }
        }
        // Mirrors build_one: `want` is the full length, `total` the length that can be reached
        // now. A change to the length rules there has to be made here too.
        long long want = lead_n;
        long long total = lead_n;
        for (const auto& [g, m] : chosen)
            want += m;
        for (int i = 0; i < n_; ++i) {
            if (!enabled_[i] || (lead >= 0 && leadset_[i]))
                continue;
            if (in_group_[i]) {
                for (const auto& [g, m] : chosen)
                    if (g == i)
                        segs.push_back({i, m});
                continue;
            }
            want += take_of(i);
            segs.push_back({i, std::min<long long>(take_of(i), count_avail(i))});
        }
        for (const Seg& s : segs)
            total += s.m;
        if (total == 0)
            return true;  // every build comes out empty
        if (total < want) {
            if (even_stage || opt_.even_spread)
                return true;  // every candidate is short and dropped
            if (opt_.strategy == QStringLiteral("random_fill"))
                return false;
        }

        // How many candidates there are, saturating far above any made set.
        constexpr unsigned long long kMax = ~0ull;
        // Without a stored turn, each position of the lead list can open a combination; with one,
        // the lead's part is fixed. Each other segment then multiplies in its ordered draws. A
        // lead with 4 clips and no turn, plus a track giving 2 of 5, makes 4 * 5 * 4 = 80.
        unsigned long long space = lead >= 0 && !start ? (unsigned long long)lead_pool.size() : 1;
        auto mul = [&](unsigned long long f) {
            if (f == 0)
                space = 0;
            else if (space > kMax / f)
                space = kMax;
            else
                space *= f;
        };
        for (const Seg& s : segs) {
            const long long na = count_avail(s.track);
            for (long long j = 0; j < s.m; ++j)
                mul((unsigned long long)(na - j));
        }
        // The made sets hold at most this many distinct combinations.
        unsigned long long made_n = seen_.size();
        for (const ComboSet* m : in_place_)
            made_n += (unsigned long long)m->size();
        // More possible combinations than made ones means at least one is still new, and the
        // costly scan below is spared.
        if (space > made_n)
            return false;

        const long long L = std::ssize(lead_pool);
        // Could the builder produce `s` right now? The lead's clips must run consecutively from
        // the right start, then each segment's clips must belong to its track, be below the cap
        // and not repeat. Older combinations that fail this do not reduce the present space.
        auto in_space = [&](const IdCombo& s) {
            if (std::ssize(s) != total)
                return false;
            next_epoch();
            std::size_t pos = 0;
            if (lead >= 0) {
                long long from = 0;
                if (start) {
                    from = mod(*start, L);
                } else {
                    // Without a stored turn the start is read off the first clip. For the list a,
                    // b, c and two lead clips, c a is accepted and c b is not.
                    auto it = std::find(lead_pool.begin(), lead_pool.end(), s[0]);
                    if (it == lead_pool.end())
                        return false;
                    from = it - lead_pool.begin();
                }
                for (long long j = 0; j < lead_n; ++j, ++pos)
                    if (s[pos] != lead_pool[std::size_t(mod(from + j, L))])
                        return false;
            }
            for (const Seg& sg : segs) {
                for (long long j = 0; j < sg.m; ++j, ++pos) {
                    const int c = s[pos];
                    if (owner_[c] != sg.track || in_combo(c) || !usable(sg.track, c))
                        return false;
                    put(c);
                }
            }
            return true;
        };
        unsigned long long covered = 0;
        for (const IdCombo& s : seen_)
            if (in_space(s))
                ++covered;
        // Each combination of the sets looked up in place once: one that
        // seen_ or an earlier set holds too is counted there.
        IdCombo ids;
        for (std::size_t i = 0; i < in_place_.size(); ++i)
            for (const Combo& c : *in_place_[i]) {
                bool earlier = false;
                for (std::size_t j = 0; j < i && !earlier; ++j)
                    earlier = in_place_[j]->contains(c);
                if (!earlier && to_ids(c, ids) && !seen_.contains(ids) && in_space(ids))
                    ++covered;
            }
        // Combinations refused only because of their name are not counted as covered, so that case
        // runs on to the callers' own limits.
        return covered >= space;
    } catch (const std::exception&) {
        return false;  // a count that cannot be read: leave it to the builder to report
    }
}

}  // namespace ovx::mix::detail
