// Queries of the use-count store, the whole-state save and the recording of uses.
#include "common/values.h"
#include "engine/mix_engine/stores/used_store_impl.h"

namespace ovx::mix {

using namespace used;

namespace {

Json copy_of(const FlatPtr& p)
{
    return p ? flat_json(*p) : Json::object();
}

// Record maps taken under the lock and read after it: the live state never
// changes a map that someone else holds (it copies it first), so what is read
// here is the state as it stood when the lock was held. They are let go under
// the lock again.
class Borrowed {
public:
    explicit Borrowed(UsedStore::Impl& d) : d_(d) {}
    // Takes the lock itself, so a Borrowed is declared before the block that locks and destroyed
    // after that block has ended. Maps whose last owner is this object move to the grave, which is
    // freed after the unlock.
    ~Borrowed()
    {
        std::vector<FlatPtr> grave;
        UsedLock lk(d_);
        release_into(grave, std::move(ptrs));
    }
    // The returned reference is good only until the next hold, which may move the vector's
    // contents.
    const FlatPtr& hold(const FlatPtr& p)
    {
        ptrs.push_back(p);
        return ptrs.back();
    }
    std::vector<FlatPtr> ptrs;

private:
    UsedStore::Impl& d_;
};

}  // namespace

// The lock covers just the sharing of one pointer; the conversion to JSON, which grows with the
// map, runs outside it.
Json UsedStore::load_used()
{
    Borrowed b(*d_);
    {
        UsedLock lk(*d_);
        b.hold(d_->_used_state_locked().legacy);
    }
    return copy_of(b.ptrs.front());
}

Json UsedStore::load_used_scoped()
{
    Borrowed b(*d_);
    Scopes s;
    {
        UsedLock lk(*d_);
        s = d_->_used_state_locked().scopes;  // shares the maps
    }
    Json out = scopes_json(s, false);
    // The pointers move into b so that they are let go under the lock. Left in s, they would be
    // dropped without it, while a writer may be testing their use count.
    collect(b.ptrs, std::move(s));
    return out;
}

// Both ids are needed, and there is no fallback to the legacy map: an unknown card or track gives
// an empty object.
Json UsedStore::used_for_scope(const QString& card_uid, const QString& track_tid)
{
    if (card_uid.isEmpty() || track_tid.isEmpty())
        return Json::object();
    Borrowed b(*d_);
    {
        UsedLock lk(*d_);
        const Card* card = d_->_used_state_locked().scopes.find(u8(card_uid));
        const Track* track = card ? card->find(u8(track_tid)) : nullptr;
        if (!track)
            return Json::object();
        b.hold(track->flat);
    }
    return copy_of(b.ptrs.front());
}

// Gives each track key an entry, with an empty object for a track without records or when the card
// uid is empty. Array elements that are no objects are skipped. A key listed twice appears once,
// since the second assignment writes the same records again.
Json UsedStore::used_by_track_for(const Json& tracks, const QString& card_uid)
{
    std::vector<std::pair<std::string, size_t>> keys;  // track key -> index into the held maps, or npos
    Borrowed b(*d_);
    {
        UsedLock lk(*d_);
        const State& s = d_->_used_state_locked();
        const Card* card = card_uid.isEmpty() ? nullptr : s.scopes.find(u8(card_uid));
        if (tracks.is_array())
            for (const Json& t : tracks) {
                if (!t.is_object())
                    continue;
                std::string key = u8(track_key(t));
                const Track* track = card ? card->find(key) : nullptr;
                size_t at = std::string::npos;
                if (track && track->flat) {
                    // An index stays right while the vector grows, where a reference could be left
                    // dangling.
                    at = b.ptrs.size();
                    b.hold(track->flat);
                }
                keys.emplace_back(std::move(key), at);
            }
    }
    Json out = Json::object();
    for (const auto& [key, at] : keys)
        out[key] = at == std::string::npos ? Json::object() : flat_json(*b.ptrs[at]);
    return out;
}

// Adds up a clip's records over the card's tracks and keeps the latest time: n 2 at time 10 and n
// 3 at time 7 give n 5 at time 10. Records at zero or below are passed over, so they neither
// appear nor lower the sum.
Json UsedStore::used_for_card(const QString& card_uid)
{
    if (card_uid.isEmpty())
        return Json::object();
    Borrowed b(*d_);
    {
        UsedLock lk(*d_);
        const Card* card = d_->_used_state_locked().scopes.find(u8(card_uid));
        if (!card)
            return Json::object();
        for (const Track& t : card->tracks)
            if (t.flat)
                b.hold(t.flat);
    }
    Flat merged;
    for (const FlatPtr& f : b.ptrs)
        for (const auto& [path, rec] : f->ordered()) {
            if (rec->n <= 0)
                continue;
            const Rec* prev = merged.find(*path);
            merged.put(*path, prev ? Rec{prev->n + rec->n, std::max(prev->t, rec->t)} : *rec);
        }
    return flat_json(merged);
}

// Collects paths whatever their count, from the legacy map and the tracks of all cards; the set
// keeps a path once. The legacy pointer is held without a test, hence the null check in the loop.
QSet<QString> UsedStore::used_all_paths()
{
    Borrowed b(*d_);
    {
        UsedLock lk(*d_);
        const State& s = d_->_used_state_locked();
        b.hold(s.legacy);
        for (const Card& c : s.scopes.cards)
            for (const Track& t : c.tracks)
                if (t.flat)
                    b.hold(t.flat);
    }
    QSet<QString> out;
    for (const FlatPtr& f : b.ptrs)
        if (f)
            f->each_key([&](const std::string& k) { out.insert(qs(k)); });
    return out;
}

// Replaces the whole state. An object with "scopes" or "legacy" is read as the full form, anything
// else as a bare legacy map, which leaves no scoped counts. The null counter passed to the
// converters makes a record that does not convert throw instead of being skipped.
void UsedStore::save_used(const Json& d)
{
    // Built before the lock: a bad record fails here and changes nothing.
    State next;
    if (d.is_object() && (d.contains("scopes") || d.contains("legacy"))) {
        next.scopes = scopes_from_json(member(d, "scopes"), nullptr);
        next.legacy = std::make_shared<Flat>(flat_from_json(member(d, "legacy"), true, nullptr));
    } else {
        next.legacy = std::make_shared<Flat>(flat_from_json(d, true, nullptr));
    }
    UsedLock lk(*d_);
    next.date = d_->today();
    d_->date = next.date;
    d_->val = std::move(next);
    d_->_used_touch_locked();
    d_->_used_schedule_locked();
}

// Each list entry counts, so a path given twice gains 2. A scoped count needs both card and track;
// with only one of them the uses go to the legacy map.
void UsedStore::record_used_batch(const QStringList& clip_paths, bool flush, long long threshold,
                                  const QString& card_uid, const QString& track_tid)
{
    if (clip_paths.isEmpty())
        return;
    std::vector<std::string> paths;
    paths.reserve(size_t(clip_paths.size()));
    for (const QString& p : clip_paths)
        paths.push_back(u8(p));
    const bool scoped = !card_uid.isEmpty() && !track_tid.isEmpty();
    const std::string uid = scoped ? u8(card_uid) : std::string();
    const std::string tid = scoped ? u8(track_tid) : std::string();
    const double now = d_->clock.now();

    UsedLock lk(*d_);
    State& s = d_->_used_state_locked();
    // A shared map is copied at most once here, before the loop. The reference stays valid because
    // others can share the map only under the lock.
    Flat& target = scoped ? writable(s.scopes.card(uid).track(tid)) : writable(s.legacy);
    for (const std::string& p : paths) {
        const Rec* old = target.find(p);
        target.put(p, {(old ? old->n : 0) + 1, now});
    }
    d_->_used_touch_locked();
    // Saves are held back until enough uses gather. With a threshold of 10, three batches of 4
    // bring the sum to 4, 8 and 12; the third schedules the save and sets it back to 0. The state
    // in memory is up to date in any case.
    d_->pending_n += (long long)paths.size();
    if (flush || d_->pending_n >= threshold) {
        d_->pending_n = 0;
        d_->_used_schedule_locked();
    }
}

// Adds the pending uses to the state in memory and leaves the file to the scheduled save. Entries
// with a count of 0 are left out early, so they cannot create an empty card or track.
void UsedStore::_write_used_disk(const std::vector<PendingUse>& pending)
{
    if (pending.empty())
        return;
    struct Add {
        bool scoped;
        std::string uid, tid, path;
        long long n;
        std::optional<double> t;
    };
    // Converted first, so that a bad value fails before anything changes.
    std::vector<Add> adds;
    for (const PendingUse& p : pending) {
        const long long n = count_of(member(p.value, "n"));
        if (n == 0)
            continue;
        // The optional tells a given time of 0 from no time at all; only the latter is replaced by
        // the current time.
        std::optional<double> t;
        if (p.value.is_object() && p.value.contains("t"))
            t = time_of(p.value["t"]);
        const bool scoped = !p.card_uid.isEmpty() && !p.track_tid.isEmpty();
        adds.push_back({scoped, u8(p.card_uid), u8(p.track_tid), u8(p.path), n, t});
    }
    const double now = d_->clock.now();
    UsedLock lk(*d_);
    State& s = d_->_used_state_locked();
    for (const Add& a : adds) {
        Flat& target = a.scoped ? writable(s.scopes.card(a.uid).track(a.tid)) : writable(s.legacy);
        const Rec* old = target.find(a.path);
        target.put(a.path, {(old ? old->n : 0) + a.n, a.t ? *a.t : now});
    }
    d_->_used_touch_locked();
    d_->_used_schedule_locked();
}

}  // namespace ovx::mix
