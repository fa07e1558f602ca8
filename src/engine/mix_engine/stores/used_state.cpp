/*
 * Holds use counts in memory as hashed record maps that remember insertion order, grouped by card
 * and track beside one legacy map, and converts them from and to JSON. Maps are shared through
 * FlatPtr, and writable copies a map with another owner before it is changed, so a reader can keep
 * an old map while the state moves on. The merge functions add counts together, whereas
 * apply_changes replays the difference between two states onto a third. Nothing here locks: where
 * threads share maps, sharing, writable and release_into belong under the caller's lock, because
 * they hinge on the use count.
 */
#include "engine/mix_engine/stores/used_state.h"

#include "common/values.h"

#include <algorithm>

namespace ovx::mix::used {

// The pointer leads into the map and stays good while other keys are added, until this key is
// erased or the map is destroyed.
const Rec* Flat::find(const std::string& key) const
{
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second.rec;
}

// A new value for a known key keeps the key's place: after a, b and a again the order is still a,
// b. A key that was erased and put again gets a new number and goes to the end.
void Flat::put(const std::string& key, Rec rec)
{
    const auto [it, added] = map_.try_emplace(key);
    if (added)
        it->second.seq = next_++;
    it->second.rec = rec;
}

bool Flat::erase(const std::string& key)
{
    return map_.erase(key) > 0;
}

// The hash map has no order of its own, so entries are sorted by the number put gave them. The
// result points into the map, which must outlive it and keep the keys while it is read.
std::vector<std::pair<const std::string*, const Rec*>> Flat::ordered() const
{
    std::vector<std::pair<std::uint64_t, std::pair<const std::string*, const Rec*>>> tmp;
    tmp.reserve(map_.size());
    for (const auto& [k, s] : map_)
        tmp.push_back({s.seq, {&k, &s.rec}});
    std::sort(tmp.begin(), tmp.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<const std::string*, const Rec*>> out;
    out.reserve(tmp.size());
    for (auto& e : tmp)
        out.push_back(e.second);
    return out;
}

// Walks the smaller side and looks up in the other: 3 wanted keys in a map of 50000 cost 3
// lookups. Only the keys of want matter, not their bool values.
std::vector<std::pair<const std::string*, const Rec*>> Flat::ordered_in(
    const std::unordered_map<std::string, bool>& want) const
{
    std::vector<std::pair<std::uint64_t, std::pair<const std::string*, const Rec*>>> tmp;
    if (want.size() < map_.size()) {
        // The key pointer is taken from the map's own entry, not from want, so both branches
        // return pointers with the same lifetime.
        for (const auto& [k, _] : want)
            if (const auto it = map_.find(k); it != map_.end())
                tmp.push_back({it->second.seq, {&it->first, &it->second.rec}});
    } else {
        for (const auto& [k, s] : map_)
            if (want.count(k))
                tmp.push_back({s.seq, {&k, &s.rec}});
    }
    std::sort(tmp.begin(), tmp.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<const std::string*, const Rec*>> out;
    for (auto& e : tmp)
        out.push_back(e.second);
    return out;
}

// Call this before each change to a map that may be shared, and write through the result before
// the pointer is shared again. Later sharers would otherwise see the map change under them.
Flat& writable(FlatPtr& p)
{
    if (!p)
        p = std::make_shared<Flat>();
    else if (p.use_count() > 1)
        p = std::make_shared<Flat>(*p);  // a writer still reads the old one
    return *p;
}

// Sums counts and keeps the later time. Paths new to dst are added at its end in the order of src.
void merge_into(Flat& dst, const Flat& src)
{
    for (const auto& [k, r] : src.ordered()) {
        const Rec* old = dst.find(*k);
        dst.put(*k, old ? Rec{old->n + r->n, std::max(old->t, r->t)} : *r);
    }
}

Track* Card::find(const std::string& tid)
{
    for (Track& t : tracks)
        if (t.tid == tid)
            return &t;
    return nullptr;
}
// The cast is sound because the other find changes nothing, and the result is const again.
const Track* Card::find(const std::string& tid) const
{
    return const_cast<Card*>(this)->find(tid);
}
// Creates the track if it is missing. The reference is good only until another track is added or
// removed, as the vector may move its elements.
FlatPtr& Card::track(const std::string& tid)
{
    if (Track* t = find(tid))
        return t->flat;
    tracks.push_back({tid, std::make_shared<Flat>()});
    return tracks.back().flat;
}

Card* Scopes::find(const std::string& uid)
{
    for (Card& c : cards)
        if (c.uid == uid)
            return &c;
    return nullptr;
}
const Card* Scopes::find(const std::string& uid) const
{
    return const_cast<Scopes*>(this)->find(uid);
}
// As with Card::track, adding or removing another card can leave this reference dangling.
Card& Scopes::card(const std::string& uid)
{
    if (Card* c = find(uid))
        return *c;
    cards.push_back({uid, {}});
    return cards.back();
}
// An unknown uid and a card without tracks both give an empty list, so callers cannot tell them
// apart.
std::vector<Track> Scopes::take(const std::string& uid)
{
    for (auto it = cards.begin(); it != cards.end(); ++it)
        if (it->uid == uid) {
            std::vector<Track> out = std::move(it->tracks);
            cards.erase(it);
            return out;
        }
    return {};
}
// Replaces the card's tracks and does not merge them; the card is created if needed.
void Scopes::set(const std::string& uid, std::vector<Track> tracks)
{
    card(uid).tracks = std::move(tracks);
}

void merge_scopes(Scopes& dst, const Scopes& src)
{
    for (const Card& sc : src.cards) {
        Card& dc = dst.card(sc.uid);
        for (const Track& st : sc.tracks) {
            Track* dt = dc.find(st.tid);
            if (!dt) {
                // The source map is shared, not copied; writable separates the two when one side
                // is changed later.
                dc.tracks.push_back({st.tid, st.flat ? st.flat : std::make_shared<Flat>()});
                continue;
            }
            // An empty source is passed over, since writable could copy the whole target map for
            // no change.
            if (st.flat && !st.flat->empty())
                merge_into(writable(dt->flat), *st.flat);
        }
    }
}

namespace {

// The changes of one map (from -> to) laid over `into`.
void apply_flat(FlatPtr& into, const FlatPtr& from, const FlatPtr& to)
{
    // One pointer on both sides means no change, because a map with two owners is copied before it
    // is written.
    if (from == to)
        return;
    if (to) {
        for (const auto& [k, r] : to->ordered()) {
            const Rec* was = from ? from->find(*k) : nullptr;
            if (was && was->n == r->n && was->t == r->t)
                continue;
            // Only the difference is carried over, so uses that others added to the target
            // survive: from 5 to 7 is a delta of 2, and a target of 6 becomes 8. If the target
            // lost the record, only the 2 added here come back.
            const long long delta = r->n - (was ? was->n : 0);
            const Rec* cur = into ? into->find(*k) : nullptr;
            if (!cur && was && delta <= 0)
                continue;  // gone from the file meanwhile, and nothing added here
            const long long n = (cur ? cur->n : 0) + delta;
            const double t = cur ? std::max(cur->t, r->t) : r->t;
            if (!into)
                into = std::make_shared<Flat>();
            writable(into).put(*k, {n, t});
        }
    }
    // Records that from has and to lacks were removed on purpose, so they leave the target
    // whatever count it holds. The keys are gathered first, so that writable is called only when
    // there is something to erase.
    if (from && into) {
        std::vector<std::string> gone;
        for (const auto& [k, r] : from->ordered())
            if (!to || !to->find(*k))
                gone.push_back(*k);
        if (!gone.empty()) {
            Flat& w = writable(into);
            for (const std::string& k : gone)
                w.erase(k);
        }
    }
}

const Track* track_of(const Scopes& s, const std::string& uid, const std::string& tid)
{
    const Card* c = s.find(uid);
    return c ? c->find(tid) : nullptr;
}

}  // namespace

// Here from is the common starting point, to is the state with this side's changes, and into
// receives them. The date of into is not touched.
void apply_changes(State& into, const State& from, const State& to)
{
    apply_flat(into.legacy, from.legacy, to.legacy);
    static const FlatPtr none;
    for (const Card& c : to.scopes.cards)
        for (const Track& t : c.tracks) {
            const Track* was = track_of(from.scopes, c.uid, t.tid);
            const FlatPtr& before = was ? was->flat : none;
            // Checked before card and track are called, as those would create empty entries in
            // into.
            if (before == t.flat)
                continue;
            apply_flat(into.scopes.card(c.uid).track(t.tid), before, t.flat);
        }
    // The loop above sees only tracks that to still has. For the others each record in from counts
    // as removed; the lookups use find, so nothing is created just to be emptied.
    for (const Card& c : from.scopes.cards)
        for (const Track& t : c.tracks)
            if (!track_of(to.scopes, c.uid, t.tid))
                if (Card* ic = into.scopes.find(c.uid))
                    if (Track* it = ic->find(t.tid))
                        apply_flat(it->flat, t.flat, none);
    // Tracks and cards left without records are not kept.
    for (auto c = into.scopes.cards.begin(); c != into.scopes.cards.end();) {
        for (auto t = c->tracks.begin(); t != c->tracks.end();)
            t = (!t->flat || t->flat->empty()) ? c->tracks.erase(t) : t + 1;
        c = c->tracks.empty() ? into.scopes.cards.erase(c) : c + 1;
    }
    if (!into.legacy)
        into.legacy = std::make_shared<Flat>();
}

long long count_of(const Json& v)
{
    return require_int_or0(v, "use count");
}

double time_of(const Json& v)
{
    return require_num_or0(v, "use time");
}

// The caller picks the failure rule: with a counter, a record that does not convert is skipped and
// counted; with null, the ValueError goes on to the caller. A bare number such as 3 is read as
// count 3 with time 0.
Flat flat_from_json(const Json& d, bool skip_date, long long* dropped)
{
    Flat out;
    if (!d.is_object())
        return out;
    for (const auto& [k, v] : d.items()) {
        if (skip_date && k == "_date")
            continue;
        try {
            if (v.is_object())
                out.put(k, {count_of(member(v, "n")), time_of(member(v, "t"))});
            else
                out.put(k, {count_of(v), 0.0});
        } catch (const ValueError&) {
            if (!dropped)
                throw;
            ++*dropped;  // one unreadable record costs only itself
        }
    }
    return out;
}

// Parts that are no maps are skipped with or without a counter, while a bad record inside a track
// throws when dropped is null. Empty tracks and cards are left out.
Scopes scopes_from_json(const Json& d, long long* dropped)
{
    Scopes out;
    if (!d.is_object())
        return out;
    for (const auto& [uid, tracks] : d.items()) {
        if (!tracks.is_object()) {
            if (dropped)
                ++*dropped;  // a card that is no map of tracks
            continue;
        }
        std::vector<Track> kept;
        for (const auto& [tid, clips] : tracks.items()) {
            if (!clips.is_object()) {
                if (dropped)
                    ++*dropped;  // a track that is no map of records
                continue;
            }
            auto flat = std::make_shared<Flat>(flat_from_json(clips, false, dropped));
            if (!flat->empty())
                kept.push_back({tid, std::move(flat)});
        }
        if (!kept.empty())
            out.cards.push_back({uid, std::move(kept)});
    }
    return out;
}

// Appends without looking for an equal key, which keeps loops over large maps linear. The key must
// not be in the object yet, or it would appear twice.
void append_member(Json& obj, const std::string& key, Json value)
{
    if (!obj.is_object())
        obj = Json::object();
    obj.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

Json rec_json(const Rec& r)
{
    Json out(Json::value_t::object);
    auto& o = out.get_ref<Json::object_t&>();
    o.emplace_back("n", r.n);
    o.emplace_back("t", r.t);
    return out;
}

Json flat_json(const Flat& f)
{
    Json out(Json::value_t::object);
    auto& o = out.get_ref<Json::object_t&>();
    const auto entries = f.ordered();
    o.reserve(entries.size());
    for (const auto& [k, r] : entries)
        o.emplace_back(*k, rec_json(*r));
    return out;
}

Json tracks_json(const std::vector<Track>& tracks)
{
    Json out(Json::value_t::object);
    for (const Track& t : tracks)
        append_member(out, t.tid, t.flat ? flat_json(*t.flat) : Json::object());
    return out;
}

// For a card whose only track is empty, drop_empty gives an empty object, while without it both
// card and track appear with an empty map. The card backups use the second form, so an emptied
// card keeps its entry.
Json scopes_json(const Scopes& s, bool drop_empty)
{
    Json out(Json::value_t::object);
    for (const Card& c : s.cards) {
        Json card(Json::value_t::object);
        for (const Track& t : c.tracks) {
            if (drop_empty && (!t.flat || t.flat->empty()))
                continue;
            append_member(card, t.tid, t.flat ? flat_json(*t.flat) : Json::object());
        }
        if (drop_empty && card.empty())
            continue;
        append_member(out, c.uid, std::move(card));
    }
    return out;
}

// Moves the pointers, so use counts do not rise, and leaves s without cards.
void collect(std::vector<FlatPtr>& out, Scopes&& s)
{
    for (Card& c : s.cards)
        for (Track& t : c.tracks)
            if (t.flat)
                out.push_back(std::move(t.flat));
    s.cards.clear();
}

// Call with the lock held and with a grave declared before it. A map with other owners is let go
// at once; one that has only this owner goes to the grave, so that freeing it can wait until after
// the unlock. If ptrs holds the last two references to one map, the first is reset and the second
// goes to the grave.
void release_into(std::vector<FlatPtr>& grave, std::vector<FlatPtr>&& ptrs)
{
    for (FlatPtr& p : ptrs) {
        if (!p)
            continue;
        if (p.use_count() == 1)
            grave.push_back(std::move(p));
        else
            p.reset();
    }
    ptrs.clear();
}

}  // namespace ovx::mix::used
