// Set-up, use views, the even-spread stage, the attempt loop and its closing.
#include "common/casefold.h"
#include "common/threads.h"
#include "engine/mix_engine/generator/generator_state.h"
#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/used_store.h"

#include <algorithm>
#include <unordered_map>
#include <stdexcept>

namespace ovx::mix {

// The reason run puts into the stats when the attempt loop ends short of the wanted number; %1
// becomes the number of attempts made.
QString attempts_exhausted_reason(long long attempts)
{
    return QStringLiteral("组合空间已用尽（尝试 %1 次仍拿不出新的不重复组合）").arg(attempts);
}

namespace detail {

namespace {

// Code point order of two texts (UTF-16 order differs above the surrogates).
bool cp_less(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Moves surrogates above the units from 0xE000 up, since they stand for code points beyond
        // 0xFFFF. U+FF5E against U+10000 compares as 0xF75E against 0xF800 and sorts first, while
        // the raw units 0xFF5E and 0xD800 would say the opposite.
        auto fix = [](char16_t c) -> unsigned { return c >= 0xE000 ? c - 0x800u : (c >= 0xD800 ? c + 0x2000u : c); };
        return fix(x) < fix(y);
    }
    // With no difference in the common part, the shorter text sorts first.
    return a.size() < b.size();
}

}  // namespace

// Turns the caller's tracks and options into vectors indexed by track and by clip id. The order of
// the steps matters: ids have to be complete before anything is sized by them, and enabled_ must
// be set before ownership and groups are worked out. Input of the wrong shape throws
// std::invalid_argument.
Generator::Generator(const Json& tracks, long long count, const GenerateOptions& opt)
    : opt_(opt), rng_(core::default_rng())
{
    if (!tracks.is_null() && !tracks.is_array())
        throw std::invalid_argument("the tracks are not a list");
    n_ = int(tracks.size());

    // A missing or empty list enables each track. A longer list is cut to the number of tracks; a
    // shorter one is refused.
    if (opt.enabled && !opt.enabled->empty()) {
        if (opt.enabled->size() < std::size_t(n_))
            throw std::invalid_argument("the enabled list is shorter than the tracks");
        enabled_.assign(opt.enabled->begin(), opt.enabled->begin() + n_);
    } else {
        enabled_.assign(std::size_t(n_), 1);
    }
    if (opt.per_track_spec && !opt.per_track_spec->empty())
        spec_ = *opt.per_track_spec;
    else
        spec_.assign(std::size_t(n_), 1);
    // Takes are later cast to std::size_t, where -1 would become a huge number.
    for (int i = 0; i < n_; ++i)
        if (take_of(i) < 0)
            throw std::invalid_argument("a track's take is negative");
    if (opt.use_counts && !opt.use_counts->empty())
        use_counts_ = *opt.use_counts;
    else
        use_counts_.assign(std::size_t(n_), 0);

    // Clip ids, one per distinct path.
    auto id_of = [&](const QString& p) {
        // The same path always gets the same id, whether it comes from several tracks or from the
        // fill clips, so marks and counts by id treat it as one clip.
        auto it = ids_.constFind(p);
        if (it != ids_.constEnd())
            return *it;
        const int id = int(paths_.size());
        ids_.insert(p, id);
        paths_.push_back(p);
        first_track_.push_back(-1);
        return id;
    };
    clips_.resize(std::size_t(n_));
    for (int i = 0; i < n_; ++i) {
        const Json& t = tracks[std::size_t(i)];
        const Json& cl = member(t, "clips");
        if (!cl.is_array())
            throw std::invalid_argument("a track has no clip list");
        clips_[i].reserve(cl.size());
        for (const Json& c : cl) {
            const int id = id_of(str_of(c));
            // Later tracks listing the same clip do not replace the first. A clip known only from
            // the fill list stays at -1.
            if (first_track_[id] < 0)
                first_track_[id] = i;
            clips_[i].push_back(id);
        }
    }
    if (opt.fill_clips)
        for (const QString& c : *opt.fill_clips)
            fill_.push_back(id_of(c));
    // Taken after the fill clips have received their ids; the per-clip vectors below would be too
    // short otherwise.
    const std::size_t n_ids = paths_.size();

    // Owner of each clip among the enabled tracks, for counting the space.
    owner_.assign(n_ids, -1);
    std::vector<int> seen_times(n_ids, 0);
    for (int i = 0; i < n_; ++i) {
        if (!enabled_[i])
            continue;
        // One repetition, within a track or across two enabled tracks, clears disjoint_. owner_
        // then holds the last track seen, but dead_space stops before reading it.
        for (int c : clips_[i]) {
            if (++seen_times[c] > 1)
                disjoint_ = false;
            owner_[c] = i;
        }
    }

    // Each track's clips in code point order of their paths (the lead turns).
    std::vector<int> order(n_ids);
    for (std::size_t i = 0; i < n_ids; ++i)
        order[i] = int(i);
    // Sorting the ids once and comparing ranks afterwards avoids comparing path texts again for
    // each track. An order of 2, 0, 1 gives clip 2 rank 0, clip 0 rank 1 and clip 1 rank 2.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cp_less(paths_[a], paths_[b]); });
    std::vector<int> rank(n_ids);
    for (std::size_t r = 0; r < n_ids; ++r)
        rank[order[r]] = int(r);
    sorted_clips_ = clips_;
    for (auto& v : sorted_clips_)
        std::stable_sort(v.begin(), v.end(), [&](int a, int b) { return rank[a] < rank[b]; });

    // Private use views: the caller's maps are only read.
    auto read_counts = [&](const Json* map, std::vector<long long>& into) {
        into.assign(n_ids, 0);
        if (!map || !map->is_object())
            return;
        for (auto it = map->begin(); it != map->end(); ++it) {
            auto found = ids_.constFind(qs(it.key()));
            if (found == ids_.constEnd())
                continue;
            try {
                into[*found] = _used_n(it.value());
            } catch (const std::exception&) {
                into[*found] = kBadCount;  // fails when the count is first needed
            }
        }
    };
    // Decided by the pointer alone. Tracks beyond the end of the given list, and clips of no
    // track, are counted in flat_, which starts at zero in this mode.
    per_track_ = opt.track_used != nullptr;
    if (per_track_) {
        running_.resize(opt.track_used->size());
        for (std::size_t j = 0; j < running_.size(); ++j)
            read_counts(&(*opt.track_used)[j], running_[j]);
        flat_.assign(n_ids, 0);
    } else {
        read_counts(opt.used_count, flat_);
    }

    // At most 10000 combinations per run. A zero or negative count leaves both generating loops
    // without a single pass.
    limit_ = std::min<long long>(count, 10000);
    if (opt.used_combos) {
        seen_.reserve(std::size_t(opt.used_combos->size()) + std::size_t(std::max<long long>(limit_, 0)));
        // The combinations of a history share their path texts: a text met
        // before is known by where its characters are, without hashing it.
        std::unordered_map<const QChar*, int> by_text;
        for (const Combo& c : *opt.used_combos) {
            // A combination naming a clip this card does not have can never be drawn.
            IdCombo v;
            v.reserve(std::size_t(c.size()));
            bool known = true;
            for (const QString& p : c) {
                int id;
                const auto m = by_text.find(p.constData());
                if (m != by_text.end()) {
                    id = m->second;
                } else {
                    auto it = ids_.constFind(p);
                    id = it == ids_.constEnd() ? -1 : *it;
                    // Unknown paths are remembered as -1 as well, which spares the next lookup of
                    // the same text.
                    if (!p.isEmpty())
                        by_text.emplace(p.constData(), id);
                }
                if (id < 0) {
                    known = false;
                    break;
                }
                v.push_back(id);
            }
            if (known)
                seen_.insert(std::move(v));
        }
    }
    // Only pointers are kept, and made and dead_space look into the sets later. They must stay
    // alive for as long as the generator runs.
    for (const ComboSet* s : opt.made_in_place)
        if (s && !s->isEmpty())
            in_place_.push_back(s);
    if (opt.used_names)
        for (const QString& nm : *opt.used_names)
            if (!nm.isEmpty())
                name_used_.insert(fold_case(nm));

    // With a caller's state, lead turns and group counts continue from one run to the next;
    // otherwise they start fresh and end with this object.
    ls_ = opt.lead_state ? opt.lead_state : &own_state_;
    leadset_.assign(std::size_t(n_), 0);
    if (opt.lead_tracks) {
        // An index out of range is refused, but a disabled lead track is accepted here and passed
        // over by choose_lead.
        for (int t : *opt.lead_tracks) {
            if (t < 0 || t >= n_)
                throw std::invalid_argument("a lead track is not one of the tracks");
            lead_tracks_.push_back(t);
            leadset_[t] = 1;
        }
    }
    prepare_groups();

    mark_.assign(n_ids, 0);
    attempt_plan_.resize(std::size_t(n_));
}

// Keeps only enabled members within range and drops a group left with fewer than two. If a group
// of tracks 1 and 3 has 3 disabled, track 1 works as an ordinary track.
void Generator::prepare_groups()
{
    in_group_.assign(std::size_t(n_), 0);
    if (!opt_.mutex_groups)
        return;
    for (const auto& [gid, members] : *opt_.mutex_groups) {
        std::vector<int> ms;
        for (int m : members)
            if (m >= 0 && m < n_ && enabled_[m])
                ms.push_back(m);
        std::sort(ms.begin(), ms.end());
        if (ms.size() >= 2)
            groups_.emplace_back(gid, std::move(ms));
    }
    // Groups are served in the order of their lowest track, whatever their ids; each has at least
    // two members, so front() exists.
    std::stable_sort(groups_.begin(), groups_.end(),
                     [](const auto& a, const auto& b) { return a.second.front() < b.second.front(); });
    for (const auto& g : groups_)
        for (int m : g.second)
            in_group_[m] = 1;
}

// Reads the use count of clip c as track i sees it. With one flat map all tracks share the count,
// so use by one track counts toward the cap of another. ubump and uunbump must pick the same slot,
// or raises and undos would land in different maps.
long long Generator::uget(int i, int c) const
{
    const long long v = per_track_ && i >= 0 && std::size_t(i) < running_.size() ? running_[i][c] : flat_[c];
    if (v == kBadCount)
        throw ValueError("a use count is no whole number: " + paths_[c].toStdString());
    return v;
}

void Generator::ubump(int i, int c)
{
    long long& v = per_track_ && i >= 0 && std::size_t(i) < running_.size() ? running_[i][c] : flat_[c];
    if (v == kBadCount)
        throw ValueError("a use count is no whole number: " + paths_[c].toStdString());
    ++v;
}

void Generator::uunbump(int i, int c)
{
    long long& v = per_track_ && i >= 0 && std::size_t(i) < running_.size() ? running_[i][c] : flat_[c];
    if (v == kBadCount)
        throw ValueError("a use count is no whole number: " + paths_[c].toStdString());
    v = v - 1 > 0 ? v - 1 : 0;  // a count that falls to nothing leaves no entry
}

// The cap test of avail without the check for the current combination; the even-spread stage and
// dead_space need it that way.
bool Generator::usable(int t, int c) const
{
    const long long cap = cap_of(t);
    return !(cap > 0 && uget(t, c) >= cap);
}

Combo Generator::to_combo(const IdCombo& ids) const
{
    Combo out;
    out.reserve(qsizetype(ids.size()));
    for (int c : ids)
        out << paths_[c];
    return out;
}

// Ids are checked first because the paths have to be rebuilt for the sets looked up in place.
bool Generator::made(const IdCombo& combo) const
{
    if (seen_.contains(combo))
        return true;
    if (in_place_.empty())
        return false;
    const Combo paths = to_combo(combo);
    for (const ComboSet* s : in_place_)
        if (s->contains(paths))
            return true;
    return false;
}

// Fails at the first path this card does not know, leaving `out` partly filled; use it only after
// a true result.
bool Generator::to_ids(const Combo& combo, IdCombo& out) const
{
    out.clear();
    for (const QString& p : combo) {
        const auto it = ids_.constFind(p);
        if (it == ids_.constEnd())
            return false;
        out.push_back(*it);
    }
    return true;
}

bool Generator::name_taken(const IdCombo& combo) const
{
    if (!opt_.name_fn)
        return false;
    try {
        const QString name = opt_.name_fn(to_combo(combo));
        return !name.isEmpty() && name_used_.contains(fold_case(name));
    } catch (const std::exception&) {
        return false;  // a name that cannot be made blocks nothing
    }
}

// Names are stored case-folded, as name_taken looks them up, so two names differing only in case
// collide.
void Generator::name_remember(const IdCombo& combo)
{
    if (!opt_.name_fn)
        return;
    quietly([&] {  // a name that cannot be made is not remembered
        const QString name = opt_.name_fn(to_combo(combo));
        if (!name.isEmpty())
            name_used_.insert(fold_case(name));
    });
}

// Records a combination of the even-spread stage. Use counts are left to the caller, unlike in the
// attempt loop, where they were raised during the build.
void Generator::accept(const IdCombo& combo, const std::vector<std::pair<int, IdCombo>>& plan)
{
    seen_.insert(combo);
    combos_.push_back(combo);
    name_remember(combo);
    if (opt_.return_plans) {
        ComboPlan p;
        for (const auto& [t, cl] : plan)
            if (!cl.empty())
                p[t] = to_combo(cl);
        plans_.insert(to_combo(combo), std::move(p));
    }
}

// Starts a new marking round without clearing the whole array. When the counter wraps to 0, old
// marks could match a new round, so they are wiped once and counting resumes at 1.
void Generator::next_epoch()
{
    if (++epoch_ == 0) {
        std::fill(mark_.begin(), mark_.end(), 0);
        epoch_ = 1;
    }
}

// ---- even spread ----

std::vector<int> Generator::fill_pool(int i)
{
    const long long cap = cap_of(i);
    struct Item {
        long long n;
        double r;
        int c;
    };
    std::vector<Item> items;
    items.reserve(clips_[i].size());
    for (int c : clips_[i]) {
        const long long n = uget(i, c);
        if (cap > 0 && n >= cap)
            continue;
        items.push_back({n, rng_.random(), c});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.n != b.n ? a.n < b.n : a.r < b.r; });
    std::vector<int> out;
    out.reserve(items.size());
    for (const Item& it : items)
        out.push_back(it.c);
    return out;
}

// Takes up to k clips from `head` on and moves `head` past them, including those skipped for their
// cap. Fewer than k means the pool ran out.
IdCombo Generator::deal(const std::vector<int>& pool, std::size_t& head, int i, std::size_t k) const
{
    IdCombo picked;
    while (picked.size() < k && head < pool.size()) {
        const int c = pool[head++];
        if (usable(i, c))
            picked.push_back(c);
    }
    return picked;
}

// Deals combinations from one pool per track, as from a deck, until the limit is reached or no
// progress is possible. Returns true when the limit is reached; otherwise run continues with the
// attempt loop, which keeps the combinations and use counts from here.
bool Generator::even_stage()
{
    std::vector<std::vector<int>> pools(static_cast<std::size_t>(n_));
    std::vector<std::size_t> head(static_cast<std::size_t>(n_), 0);
    for (int i = 0; i < n_; ++i)
        if (enabled_[i])
            pools[i] = fill_pool(i);

    // Consecutive rejections allowed: 300 for a limit of 20, 500 for a limit of 100.
    const long long stall_max = std::max<long long>(300, 5 * limit_);
    long long stall = 0;
    long long next_check = 300;
    bool exhausted = false;
    IdCombo combo;
    std::vector<std::pair<int, IdCombo>> pk;
    while (std::ssize(combos_) < limit_) {
        combo.clear();
        pk.clear();
        bool ok = true;
        for (int i = 0; i < n_ && ok; ++i) {
            if (!enabled_[i])
                continue;
            const std::size_t k = std::size_t(take_of(i));
            // A clip dealt earlier may have reached its cap since the pool was
            // made (listed twice by the track, or shared with another track
            // under one use map): it is passed over, never dealt past its cap.
            IdCombo picked = deal(pools[i], head[i], i, k);
            if (picked.size() < k) {
                // The few clips left in the old pool were not charged, so they return with lower
                // counts. With 5 equally used clips and a take of 2, two combinations leave one
                // clip over; the new pool puts it first.
                pools[i] = fill_pool(i);
                head[i] = 0;
                picked = deal(pools[i], head[i], i, k);
                if (picked.size() < k) {
                    ok = false;
                    break;
                }
            }
            combo.insert(combo.end(), picked.begin(), picked.end());
            pk.emplace_back(i, std::move(picked));
        }
        // Either a track cannot fill its take even from a fresh pool, or each take is 0. Dealing
        // again would change neither.
        if (!ok || combo.empty()) {
            exhausted = true;
            break;
        }
        next_epoch();
        bool dup = false;
        for (int c : combo) {
            if (in_combo(c)) {
                dup = true;
                break;
            }
            put(c);
        }
        // The cheap checks come first; the caller's name function runs only for a combination that
        // is otherwise new.
        if (!dup && !made(combo) && !name_taken(combo)) {
            accept(combo, pk);
            // Use rises only after acceptance, so a rejected candidate needs no undo here.
            for (const auto& [i, picked] : pk)
                for (int c : picked)
                    ubump(i, c);
            stall = 0;
            continue;
        }
        // Rejected: every pool is dealt afresh, the clips of this candidate included.
        for (int i = 0; i < n_; ++i) {
            if (enabled_[i]) {
                pools[i] = fill_pool(i);
                head[i] = 0;
            }
        }
        if (++stall >= stall_max) {
            exhausted = true;
            break;
        }
        // The space check is costly, so its interval doubles after each fruitless one.
        if (stall >= next_check) {
            if (dead_space(true)) {
                exhausted = true;
                break;
            }
            next_check *= 2;
        }
    }
    if (opt_.stats) {
        opt_.stats->space_exhausted = exhausted && std::ssize(combos_) < limit_;
        opt_.stats->reason = exhausted ? SPACE_EXHAUSTED_REASON : QString();
    }
    return std::ssize(combos_) >= limit_;
}

// ---- the attempt loop ----

void Generator::clear_attempt()
{
    attempt_bumps_.clear();
    for (int t : plan_touched_)
        attempt_plan_[t].clear();
    plan_touched_.clear();
}

void Generator::clear_pending()
{
    pending_lead_.reset();
    pending_used_.reset();
    pending_clip_turn_.reset();
    pending_group_.clear();
}

// Makes an accepted attempt final: the combination, its name and its plan are stored, and the
// pending choices are written to the quota and the lead state. This is the only place where
// quotas, stored clip turns and the served counts advance.
void Generator::commit(const IdCombo& combo)
{
    seen_.insert(combo);
    combos_.push_back(combo);
    name_remember(combo);
    if (opt_.return_plans) {
        ComboPlan p;
        for (int t = 0; t < n_; ++t)
            if (!attempt_plan_[t].empty())
                p[t] = to_combo(attempt_plan_[t]);
        plans_.insert(to_combo(combo), std::move(p));
    }
    clear_attempt();  // the attempt's use raises stay
    // pending_lead_ is set only when the quota chose the lead, so leads chosen by fewest turns do
    // not push a quota below zero.
    if (opt_.lead_quota && pending_lead_)
        (*opt_.lead_quota)[*pending_lead_] -= 1;
    if (pending_used_)
        ls_->used[*pending_used_] += 1;
    if (pending_clip_turn_)
        ls_->clip_turn[pending_clip_turn_->first] = pending_clip_turn_->second;
    for (const auto& [gid, g] : pending_group_)
        ls_->group_used[g] += 1;
    clear_pending();
}

// Builds candidates until the limit is reached, the budget is spent or the space proves empty. It
// starts from whatever even_stage has already accepted.
void Generator::attempt_loop()
{
    long long streak = 0;
    long long next_check = 200;
    // 200 attempts per wanted combination, so a limit of 50 allows 10000.
    const long long budget = limit_ * 200;
    while (std::ssize(combos_) < limit_ && attempts_ < budget) {
        clear_attempt();
        const IdCombo combo = build_one();
        ++attempts_;
        if (combo.empty() || made(combo) || name_taken(combo)) {
            // Must come before dead_space, which would otherwise count the rejected attempt's
            // raises as real use.
            rollback_attempt();
            clear_pending();
            // The first check comes after 200 rejections in a row. Each fruitless check doubles
            // the length needed, to 400 and then 800; a success resets the streak but not that
            // length.
            if (++streak >= next_check && attempts_ < budget) {
                if (dead_space(false))
                    break;
                next_check *= 2;
            }
            continue;
        }
        commit(combo);
        streak = 0;
    }
}

// Runs the even-spread stage when it applies, then the attempt loop if combinations are still
// missing, and converts the ids back to paths.
GenerateResult Generator::run()
{
    // The even-spread stage knows neither leads nor groups, so either of them sends the work
    // straight to the attempt loop. There even_spread still rejects short combinations.
    const bool even = opt_.even_spread && lead_tracks_.empty() && (!opt_.mutex_groups || opt_.mutex_groups->empty());
    bool done = false;
    if (even)
        done = even_stage();
    if (!done) {
        attempt_loop();
        // A finding already made by the even-spread stage keeps its own reason.
        if (opt_.stats && std::ssize(combos_) < limit_ && !opt_.stats->space_exhausted.value_or(false)) {
            opt_.stats->space_exhausted = true;
            opt_.stats->reason = attempts_exhausted_reason(attempts_);
        }
    }

    GenerateResult out;
    out.attempts = attempts_;
    long long dropped = 0;
    // Last check that no clip stands twice in a combination. Those that fail are left out and
    // counted, so the result can be shorter than combos_.
    for (const IdCombo& c : combos_) {
        next_epoch();
        bool dup = false;
        for (int x : c) {
            if (in_combo(x)) {
                dup = true;
                break;
            }
            put(x);
        }
        if (dup) {
            ++dropped;
            continue;
        }
        out.combos.push_back(to_combo(c));
    }
    if (opt_.stats && dropped)
        opt_.stats->dropped_dup = dropped;
    out.plans = std::move(plans_);
    return out;
}

}  // namespace detail

// Each call works with its own generator. The use raises made while generating end with it and
// never reach the caller's use maps, whereas a given lead state and lead quota are updated in
// place.
GenerateResult generate_combos(const Json& tracks, long long count, const GenerateOptions& opt)
{
    detail::Generator g(tracks, count, opt);
    return g.run();
}

}  // namespace ovx::mix
