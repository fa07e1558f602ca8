// Reset, undo and clean-up of use counts, with the backups that make them
// undoable (mix_used_card_bak.json, mix_used_undo.json) and their writer.
#include "common/atomic_file.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store_impl.h"

#include <QFile>

#include <functional>
#include <unordered_map>

namespace ovx::mix {

using namespace used;

namespace {

void add_pointers(std::vector<FlatPtr>& out, Scopes&& s)
{
    collect(out, std::move(s));
}

// Leaves the optional empty, so the writer's loop can fill it again on the next pass. The legacy
// pointer may be null when it is pushed; release_into passes over nulls.
void add_pointers(std::vector<FlatPtr>& out, std::optional<Snapshot>&& s)
{
    if (!s)
        return;
    collect(out, std::move(s->scopes));
    out.push_back(std::move(s->legacy));
    s.reset();
}

Scopes copy_card_map(const Scopes& s)
{
    return s;  // shares the record maps; made and let go under the lock
}

// Drops empty tracks and cards, since there is nothing in them to restore, and writes an unset
// kind as "all", because undo_from_file accepts only "all" and "clean".
Json undo_json(const Snapshot& s, const std::string& day)
{
    Json out(Json::value_t::object);
    append_member(out, "kind", s.kind.empty() ? std::string("all") : s.kind);
    append_member(out, "scopes", scopes_json(s.scopes, true));
    append_member(out, "legacy", s.legacy ? flat_json(*s.legacy) : Json::object());
    append_member(out, "_date", day);
    return out;
}

// The backup file's object by the stores' load rule; none when it is missing,
// cannot be read or is no object. `check` says whether all of it reads.
std::optional<Json> read_object(StoredFile& file, const std::function<Taken(const Json&)>& check)
{
    // The check pulls out what its caller needs while the text is being judged, and its verdict
    // goes back to the StoredFile. The object is kept only for a verdict other than none, and it
    // is moved after the check has finished reading it.
    std::optional<Json> out;
    file.load([&](const QByteArray& bytes) {
        auto parsed = json_parse(bytes);
        if (!parsed || !parsed->is_object())
            return Taken::none;
        const Taken t = check(*parsed);
        if (t != Taken::none)
            out = std::move(parsed);
        return t;
    });
    return out;
}

// Unchanged counts as success, so a pass with nothing new to write also ends a run of failures.
bool saved_ok(StoredFile::Saved s)
{
    return s == StoredFile::Saved::written || s == StoredFile::Saved::unchanged;
}

void warn_dropped(long long dropped, const QString& path)
{
    if (dropped > 0)
        warn_log(kWhere, QStringLiteral("忽略无法读取的使用记录 %1 条: %2").arg(dropped).arg(path));
}

}  // namespace

// ---------------------------------------------------------------------------
// The backup files

std::optional<Snapshot> UsedStore::Impl::undo_from_file()
{
    // Does not take the lock, so the caller must decide under the lock whether the result is still
    // wanted. Unreadable records are counted and skipped instead of costing the whole snapshot.
    std::optional<Snapshot> out;
    long long dropped = 0;
    read_object(undo_sf, [&](const Json& obj) {
        const Json& k = member(obj, "kind");
        const std::string kind = k.is_string() ? k.get<std::string>() : std::string();
        if (kind != "all" && kind != "clean")
            return Taken::none;
        // The two converters below return empty for a part that is no object and do not count it,
        // so it is counted here. With "scopes": 5 and two good legacy records, dropped is 1, the
        // two records are returned and the verdict is part.
        for (const char* part : {"scopes", "legacy"})
            if (obj.contains(part) && !obj[part].is_object())
                ++dropped;
        Snapshot s;
        s.kind = kind;
        s.scopes = scopes_from_json(member(obj, "scopes"), &dropped);
        s.legacy = std::make_shared<Flat>(flat_from_json(member(obj, "legacy"), true, &dropped));
        // A snapshot without a single record gives no result, so callers treat it like a missing
        // file, although the file itself still counts as read.
        if (!s.scopes.empty() || !s.legacy->empty())
            out = std::move(s);
        return dropped > 0 ? Taken::part : Taken::all;
    });
    warn_dropped(dropped, paths.undo);
    return out;
}

Scopes UsedStore::Impl::card_bak_from_file()
{
    Scopes out;
    long long dropped = 0;
    read_object(card_bak_sf, [&](const Json& obj) {
        for (const auto& [uid, tracks] : obj.items()) {
            Card card{uid, {}};
            if (tracks.is_object()) {
                for (const auto& [tid, clips] : tracks.items()) {
                    if (!clips.is_object()) {
                        ++dropped;
                        continue;
                    }
                    // The date key is not skipped here: inside a track each key is taken as a
                    // clip.
                    auto flat = std::make_shared<Flat>(flat_from_json(clips, false, &dropped));
                    if (!flat->empty())
                        card.tracks.push_back({tid, std::move(flat)});
                }
            } else if (json_truthy(tracks)) {
                // A falsy value such as null stands for a card without tracks and is not counted
                // as lost.
                ++dropped;
            }
            out.cards.push_back(std::move(card));  // every member yields an entry, possibly empty
        }
        return dropped > 0 ? Taken::part : Taken::all;
    });
    warn_dropped(dropped, paths.card_bak);
    return out;
}

// Returns null when there is no usable snapshot. The legacy pointer is followed unchecked because
// undo_from_file fills it for each snapshot it returns.
Json UsedStore::_used_undo_from_file()
{
    const auto s = d_->undo_from_file();
    if (!s)
        return nullptr;
    Json out(Json::value_t::object);
    append_member(out, "kind", s->kind);
    append_member(out, "scopes", scopes_json(s->scopes, true));
    append_member(out, "legacy", flat_json(*s->legacy));
    return out;
}

Json UsedStore::_used_card_bak_from_file()
{
    return scopes_json(d_->card_bak_from_file(), false);
}

// ---------------------------------------------------------------------------
// The backup writer

void UsedStore::Impl::_used_bak_schedule()
{
    {
        UsedLock lk(*this);
        bak.dirty = true;
        if (bak.running)
            return;  // the running writer makes another pass
        bak.running = true;
    }
    if (!start_writer(QStringLiteral("used-backup"), [this] { _used_bak_save_loop(); })) {
        UsedLock lk(*this);
        bak.running = false;  // dirty stays: the wait at exit does not wait for nobody
    }
}

// Each pass copies the backups under the lock, writes them without it, then looks again whether
// anything changed. Resets and undos are therefore not held up by the disk.
void UsedStore::Impl::_used_bak_save_loop()
{
    // Both are declared outside the try so that the handler can let go of them under the lock too.
    Scopes cards;                  // the pass's copy of the per-card backups
    std::optional<Snapshot> snap;  // and of the undo snapshot
    try {
        // Once per process: backups the file holds for cards this run has not
        // reset or undone stay in the file.
        bool seeded = false;
        {
            UsedLock lk(*this);
            seeded = bak.seeded;
        }
        if (!seeded) {
            // The file is read with the lock free, which is why seeded is tested again once the
            // lock is held.
            Scopes from_file = card_bak_from_file();
            std::vector<FlatPtr> grave;
            UsedLock lk(*this);
            if (!bak.seeded) {
                Scopes merged;
                // What this run knows wins over the file. If the file holds A, B and C, and this
                // run has reset B and undone C, the result is A from the file and B from memory. C
                // has to stay out, or the next write would bring back a backup that is already
                // used up.
                for (Card& c : from_file.cards)
                    if (!bak.card.find(c.uid) && !bak.done.count(c.uid))
                        merged.cards.push_back(std::move(c));
                for (Card& c : bak.card.cards)
                    merged.cards.push_back(std::move(c));
                bak.card = std::move(merged);
                bak.seeded = true;
            }
            add_pointers(grave, std::move(from_file));
        }
        for (;;) {
            bool clear = false;
            {
                // Locals are destroyed in reverse order, so the grave, declared before the lock,
                // frees its maps after the unlock and other threads do not wait for that.
                std::vector<FlatPtr> grave, held;
                UsedLock lk(*this);
                add_pointers(held, std::move(cards));
                add_pointers(held, std::move(snap));
                release_into(grave, std::move(held));
                // Testing dirty and clearing running happen under one lock. Otherwise a schedule
                // call could fall between them, see a running writer, start none and leave its
                // change unwritten.
                if (!bak.dirty) {
                    bak.running = false;
                    bak_saved.set();
                    break;
                }
                cards = copy_card_map(bak.card);
                snap = bak.pend;
                clear = bak.pend_clear;
                // Cleared before the write, so a change that arrives during it sets the flag again
                // and brings another pass.
                bak.dirty = false;
            }
            if (!undo_sf.loaded())
                undo_from_file();  // a damaged file is copied aside before it is replaced
            QString error;
            bool ok = saved_ok(card_bak_sf.save(json_dump_bytes(scopes_json(cards, false), JsonStyle::pretty(1)), &error));
            QString failed = ok ? QString() : paths.card_bak;
            if (clear) {
                // A file left behind is only read when memory has no snapshot;
                // one that cannot be read is not ours to delete.
                if (undo_sf.may_replace())
                    QFile::remove(paths.undo);
                // A new snapshot may have been stored while the file was being removed; the
                // request is closed here only if there is none.
                UsedLock lk(*this);
                if (!bak.pend)
                    bak.pend_clear = false;
            } else if (snap) {
                if (!saved_ok(undo_sf.save(json_dump_bytes(undo_json(*snap, today()), JsonStyle::pretty(1)), &error))) {
                    ok = false;
                    failed = paths.undo;
                }
            }
            UsedLock lk(*this);
            // One warning covers a run of failed passes: failing stays set until a pass succeeds,
            // and only then is a new failure reported.
            if (!ok && !bak.failing)
                warn_locked(QStringLiteral("保存失败 %1: %2").arg(failed, error));
            bak.failing = !ok;
        }
    } catch (...) {
        // The writer gives up its role before the exception leaves. If running stayed set, later
        // schedule calls would rely on a thread that is gone, and whoever waits on bak_saved would
        // not be woken.
        std::vector<FlatPtr> grave, held;
        UsedLock lk(*this);
        add_pointers(held, std::move(cards));
        add_pointers(held, std::move(snap));
        release_into(grave, std::move(held));
        bak.running = false;
        bak_saved.set();
        lk.unlock();
        throw;  // reported by the thread's guard
    }
}

// ---------------------------------------------------------------------------
// Reset, undo, clean-up

Json UsedStore::reset_used(const QString& card_uid)
{
    Json result = Json::object();
    {
        UsedLock lk(*d_);
        State& s = d_->_used_state_locked();
        if (card_uid.isEmpty()) {
            Snapshot snap;
            snap.kind = "all";
            snap.scopes = std::move(s.scopes);  // the state lets go of them: nothing is copied
            snap.legacy = std::move(s.legacy);
            s.scopes = Scopes();
            s.legacy = std::make_shared<Flat>();
            d_->bak.pend = std::move(snap);
            // Opens the undo again and withdraws a pending removal of the undo file, which the
            // writer is now to replace.
            d_->bak.pend_done = false;
            d_->bak.pend_clear = false;
        } else {
            const std::string uid = u8(card_uid);
            std::vector<Track> tracks = s.scopes.take(uid);
            Flat merged;
            // Has to come before the tracks are moved into the backup. A clip used 2 times in one
            // track and once in another is returned with 3.
            for (const Track& t : tracks)
                if (t.flat)
                    merge_into(merged, *t.flat);
            result = flat_json(merged);
            d_->bak.card.set(uid, std::move(tracks));
            // A card undone earlier in this run can be undone again after this new reset.
            d_->bak.done.erase(uid);
        }
        d_->_used_touch_locked();
        d_->_used_schedule_locked();
    }
    d_->_used_bak_schedule();
    return result;
}

// Undo adds the saved counts to the live ones instead of replacing them, so uses recorded since
// the reset survive: 5 saved and 2 new give 7. The backup in memory comes first, and the file is
// asked only when memory has none. A full undo returns the whole state, a card undo an empty
// object. Each backup can be restored once.
Json UsedStore::undo_reset_used(const QString& card_uid)
{
    Json result = Json::object();
    if (card_uid.isEmpty()) {
        std::optional<Snapshot> snap;
        {
            UsedLock lk(*d_);
            if (d_->bak.pend_done)
                return result;
            snap = d_->bak.pend;
        }
        if (!snap)
            snap = d_->undo_from_file();
        if (!snap)
            return result;
        {
            std::vector<FlatPtr> grave, held;
            UsedLock lk(*d_);
            if (!d_->bak.pend_done) {  // not restored by another call meanwhile
                State& s = d_->_used_state_locked();
                merge_scopes(s.scopes, snap->scopes);
                merge_into(writable(s.legacy), *snap->legacy);
                d_->_used_touch_locked();
                d_->_used_schedule_locked();
                append_member(result, "_date", s.date);
                append_member(result, "scopes", scopes_json(s.scopes, false));
                append_member(result, "legacy", flat_json(*s.legacy));
                // These three change together under the lock, so neither a second call nor the
                // file still on disk can add the same counts again in this run.
                d_->bak.pend.reset();
                d_->bak.pend_done = true;
                d_->bak.pend_clear = true;
            }
            add_pointers(held, std::move(snap));
            release_into(grave, std::move(held));
        }
        d_->_used_bak_schedule();
        return result;
    }

    const std::string uid = u8(card_uid);
    // An empty list of tracks is still a backup; only an unset optional means that memory has none
    // and the file must be asked.
    std::optional<std::vector<Track>> snap;
    {
        UsedLock lk(*d_);
        if (d_->bak.done.count(uid))
            return result;
        if (const Card* c = d_->bak.card.find(uid))
            snap = c->tracks;
    }
    if (!snap) {
        Scopes file = d_->card_bak_from_file();
        if (Card* c = file.find(uid))
            snap = std::move(c->tracks);
        if (!snap)
            return result;
        // The rest of what was read is let go under the lock with the snapshot.
        std::vector<FlatPtr> grave, held;
        UsedLock lk(*d_);
        add_pointers(held, std::move(file));
        release_into(grave, std::move(held));
    }
    {
        std::vector<FlatPtr> grave, held;
        UsedLock lk(*d_);
        if (!d_->bak.done.count(uid)) {
            State& s = d_->_used_state_locked();
            Scopes one;
            // The copy shares its maps with snap, and merge_scopes may put them into the live
            // state as they are. Later writes copy a map first while it is shared.
            one.cards.push_back({uid, *snap});
            merge_scopes(s.scopes, one);
            add_pointers(held, std::move(one));
            d_->_used_touch_locked();
            d_->_used_schedule_locked();
            // The done mark also keeps the writer from seeding this card again from the file.
            d_->bak.card.take(uid);
            d_->bak.done.insert(uid);
        }
        Scopes rest;
        rest.cards.push_back({uid, std::move(*snap)});
        add_pointers(held, std::move(rest));
        release_into(grave, std::move(held));
    }
    d_->_used_bak_schedule();
    return result;
}

// Takes the given paths out of the legacy map and all tracks and returns the number of records
// removed, so a path found in three maps counts 3. With snapshot set, the removed records become
// the undo point that undo_reset_used restores for an empty uid, in place of an earlier one.
long long UsedStore::drop_used_paths(const QStringList& paths, bool snapshot)
{
    std::unordered_map<std::string, bool> want;
    for (const QString& p : paths)
        want.emplace(u8(p), true);
    if (want.empty())
        return 0;
    long long n = 0;
    {
        UsedLock lk(*d_);
        State& s = d_->_used_state_locked();
        Snapshot removed;
        removed.kind = "clean";
        // Removes the wanted records of one map, keeping copies in `into`.
        auto drop_from = [&](FlatPtr& flat, Flat& into) {
            if (!flat)
                return;
            std::vector<std::string> hits;
            // The keys are copied into hits because the pointers from ordered_in lead into the
            // map, which writable may replace and erase changes. Without a hit the map is left
            // alone, so a shared map is not copied for nothing.
            for (const auto& [k, r] : flat->ordered_in(want)) {
                into.put(*k, *r);
                hits.push_back(*k);
            }
            if (hits.empty())
                return;
            Flat& w = writable(flat);
            for (const std::string& k : hits)
                w.erase(k);
            n += (long long)hits.size();
        };
        drop_from(s.legacy, *removed.legacy);
        for (auto c = s.scopes.cards.begin(); c != s.scopes.cards.end();) {
            for (auto t = c->tracks.begin(); t != c->tracks.end();) {
                Flat gone;
                drop_from(t->flat, gone);
                if (!gone.empty())
                    removed.scopes.card(c->uid).track(t->tid) = std::make_shared<Flat>(std::move(gone));
                // Since erase returns the next iterator, each round moves on by one track either
                // way. Tracks that were already empty go too, and a card goes with its last track.
                t = (!t->flat || t->flat->empty()) ? c->tracks.erase(t) : t + 1;
            }
            c = c->tracks.empty() ? s.scopes.cards.erase(c) : c + 1;
        }
        // When nothing was found, no save is needed and an earlier undo snapshot stays in place.
        if (n > 0) {
            d_->_used_touch_locked();
            d_->_used_schedule_locked();
            if (snapshot) {
                d_->bak.pend = std::move(removed);
                d_->bak.pend_done = false;
                d_->bak.pend_clear = false;
            }
        }
    }
    if (n > 0 && snapshot)
        d_->_used_bak_schedule();
    return n;
}

}  // namespace ovx::mix
