// Queries of the use-count store, the whole-state save and the recording of uses.
#include "engine/dedup_engine/pyvalue.h"
#include "engine/mix_engine/stores/used_store_impl.h"

namespace ovx::mix {

using namespace used;

namespace {

Json copy_of(const FlatPtr& p)
{
    return p ? flat_json(*p) : Json::object();
}

}  // namespace

Json UsedStore::load_used()
{
    UsedLock lk(*d_);
    return copy_of(d_->state_locked().legacy);
}

Json UsedStore::load_used_scoped()
{
    UsedLock lk(*d_);
    return scopes_json(d_->state_locked().scopes, false);
}

Json UsedStore::used_for_scope(const QString& card_uid, const QString& track_tid)
{
    if (card_uid.isEmpty() || track_tid.isEmpty())
        return Json::object();
    UsedLock lk(*d_);
    const Card* card = d_->state_locked().scopes.find(u8(card_uid));
    const Track* track = card ? card->find(u8(track_tid)) : nullptr;
    return track ? copy_of(track->flat) : Json::object();
}

Json UsedStore::used_by_track_for(const Json& tracks, const QString& card_uid)
{
    Json out = Json::object();
    UsedLock lk(*d_);
    const State& s = d_->state_locked();
    const Card* card = card_uid.isEmpty() ? nullptr : s.scopes.find(u8(card_uid));
    if (!tracks.is_array())
        return out;
    for (const Json& t : tracks) {
        if (!t.is_object())
            continue;
        const std::string key = u8(track_key(t));
        const Track* track = card ? card->find(key) : nullptr;
        out[key] = track ? copy_of(track->flat) : Json::object();
    }
    return out;
}

Json UsedStore::used_for_card(const QString& card_uid)
{
    if (card_uid.isEmpty())
        return Json::object();
    Flat merged;
    {
        UsedLock lk(*d_);
        const Card* card = d_->state_locked().scopes.find(u8(card_uid));
        if (!card)
            return Json::object();
        for (const Track& t : card->tracks) {
            if (!t.flat)
                continue;
            for (const auto& [path, rec] : t.flat->ordered()) {
                if (rec->n <= 0)
                    continue;
                const Rec* prev = merged.find(*path);
                merged.put(*path, prev ? Rec{prev->n + rec->n, std::max(prev->t, rec->t)} : *rec);
            }
        }
    }
    return flat_json(merged);
}

QSet<QString> UsedStore::used_all_paths()
{
    QSet<QString> out;
    UsedLock lk(*d_);
    const State& s = d_->state_locked();
    auto add = [&](const FlatPtr& f) {
        if (f)
            f->each_key([&](const std::string& k) { out.insert(qs(k)); });
    };
    add(s.legacy);
    for (const Card& c : s.scopes.cards)
        for (const Track& t : c.tracks)
            add(t.flat);
    return out;
}

void UsedStore::save_used(const Json& d)
{
    // Built before the lock: a bad record fails here and changes nothing.
    State next;
    if (d.is_object() && (d.contains("scopes") || d.contains("legacy"))) {
        next.scopes = scopes_from_json(dedup::member(d, "scopes"), nullptr);
        next.legacy = std::make_shared<Flat>(flat_from_json(dedup::member(d, "legacy"), true, nullptr));
    } else {
        next.legacy = std::make_shared<Flat>(flat_from_json(d, true, nullptr));
    }
    UsedLock lk(*d_);
    next.date = d_->today();
    d_->date = next.date;
    d_->val = std::move(next);
    d_->touch_locked();
    d_->schedule_locked();
}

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
    State& s = d_->state_locked();
    Flat& target = scoped ? writable(s.scopes.card(uid).track(tid)) : writable(s.legacy);
    for (const std::string& p : paths) {
        const Rec* old = target.find(p);
        target.put(p, {(old ? old->n : 0) + 1, now});
    }
    d_->touch_locked();
    d_->pending_n += (long long)paths.size();
    if (flush || d_->pending_n >= threshold) {
        d_->pending_n = 0;
        d_->schedule_locked();
    }
}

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
        const long long n = dedup::int_or0(dedup::member(p.value, "n"));
        if (n == 0)
            continue;
        std::optional<double> t;
        if (p.value.is_object() && p.value.contains("t"))
            t = dedup::real_or0(p.value["t"]);
        const bool scoped = !p.card_uid.isEmpty() && !p.track_tid.isEmpty();
        adds.push_back({scoped, u8(p.card_uid), u8(p.track_tid), u8(p.path), n, t});
    }
    const double now = d_->clock.now();
    UsedLock lk(*d_);
    State& s = d_->state_locked();
    for (const Add& a : adds) {
        Flat& target = a.scoped ? writable(s.scopes.card(a.uid).track(a.tid)) : writable(s.legacy);
        const Rec* old = target.find(a.path);
        target.put(a.path, {(old ? old->n : 0) + a.n, a.t ? *a.t : now});
    }
    d_->touch_locked();
    d_->schedule_locked();
}

}  // namespace ovx::mix
