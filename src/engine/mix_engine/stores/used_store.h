#pragma once
// Today's use counts of every source clip, per card and track, so that the
// combination generator prefers less-used clips and respects a track's daily
// cap. Counts live in memory under one re-entrant lock and reach the program
// folder's mix_used.json through a background saver; resets keep backups
// (mix_used_card_bak.json, mix_used_undo.json) written by a background backup
// writer, so the last reset can be undone, also after a restart.
//
// Forms (all Json, key order kept):
//   use record   {"n": integer uses today, "t": seconds since the epoch of the
//                last use (0.0: unknown)}; older files hold a bare integer.
//   flat map     clip path -> use record (paths exactly as recorded).
//   scope map    card uid -> track tid -> flat map.
// Counts are never clamped: zero and negative counts stay.

#include "common/json.h"
#include "engine/mix_engine/stores/store_clock.h"

#include <QDate>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovx::mix {

// ---------------------------------------------------------------------------
// Use records and maps: pure functions, no lock, no file. The conversions
// throw ValueError on a count or time that is no number.

// Wall-clock seconds since the epoch, with fraction.
double used_wall_now();

// The count of a record in either form (null and a map without "n": 0).
long long _used_n(const Json& v);
// Adds n uses of clip c: a new record {n: old + n, t: now} replaces the entry.
void _used_bump(Json& used, const std::string& c, long long n = 1, double now = used_wall_now());
void _used_bump(Json& used, const QString& c, long long n = 1, double now = used_wall_now());
inline void _used_bump(Json& used, const char* c, long long n = 1, double now = used_wall_now())
{
    _used_bump(used, std::string(c), n, now);
}
// Takes n uses of c back: the entry goes when nothing is left, else keeps its
// own "t" (now for a bare count or a record without "t"). No entry: nothing.
void _used_unbump(Json& used, const std::string& c, long long n = 1, double now = used_wall_now());
void _used_unbump(Json& used, const QString& c, long long n = 1, double now = used_wall_now());
inline void _used_unbump(Json& used, const char* c, long long n = 1, double now = used_wall_now())
{
    _used_unbump(used, std::string(c), n, now);
}
// New maps in the full record form. A value that is no map gives {}; the flat
// form skips the member "_date"; the scope form drops cards and tracks of the
// wrong shape and those left empty.
Json _norm_flat(const Json& d);
Json _norm_scope_map(const Json& d);
// Adds the counts of src into dst (counts summed, the later "t" kept).
void _merge_flat_into(Json& dst, const Json& src);
void _merge_scope_maps(Json& dst, const Json& src);
// A random version-4 UUID as 32 lower-case hexadecimal digits (card uid, track tid).
QString new_uid();
// How many of `clips` (as listed, duplicates counting) are below the daily cap
// `use_count` in `used`; every clip when the cap is 0 or less.
long long track_usable_count(const Json& clips, long long use_count, const Json& used);
long long track_usable_count(const QStringList& clips, long long use_count, const Json& used);

// The key of a card uid or track tid: its text ("7" for a number), "" for
// null, "", 0 and false.
QString id_text(const Json& v);
// A track's key in per-track use maps: id_text of its "tid".
QString track_key(const Json& track);

// ---------------------------------------------------------------------------
// The store.

struct UsedStorePaths {
    QString used_file;  // mix_used.json
    QString card_bak;   // mix_used_card_bak.json
    QString undo;       // mix_used_undo.json
    // The three files in `folder`.
    static UsedStorePaths in_folder(const QString& folder);
};

// Where "today" and "now" come from (local day; wall-clock seconds).
struct UsedClock {
    std::function<QDate()> today;
    std::function<double()> now;
    static UsedClock system();
};

// One use to add by _write_used_disk: both ids non-empty scope it to a card
// and track, else it lands in the legacy part. `value` holds "n" (integer to
// add) and optionally "t".
struct PendingUse {
    QString card_uid;
    QString track_tid;
    QString path;
    Json value;
};

// The file stamp of mix_used.json that the in-memory state is known to match.
struct UsedFileSig {
    qint64 mtime_ns = 0;
    qint64 size = 0;
    qint64 ino = 0;  // every replacement is a new file
    bool operator==(const UsedFileSig&) const = default;
};

class UsedStore {
public:
    explicit UsedStore(UsedStorePaths paths, UsedClock clock = UsedClock::system());
    // Waits (bounded) for this store's writers before it goes.
    ~UsedStore();
    UsedStore(const UsedStore&) = delete;
    UsedStore& operator=(const UsedStore&) = delete;

    const UsedStorePaths& paths() const;

    // ---- queries: private copies made under the lock ----
    Json load_used();         // the legacy flat map
    Json load_used_scoped();  // the whole scope map
    // One card's track; {} at once (no lock) when either id is empty.
    Json used_for_scope(const QString& card_uid, const QString& track_tid);
    // track key -> flat map for every map element of `tracks`.
    Json used_by_track_for(const Json& tracks, const QString& card_uid);
    // One record per clip used (n > 0) on any track of the card: counts summed,
    // the latest time.
    Json used_for_card(const QString& card_uid);
    // Every clip path with a record, legacy and scoped.
    QSet<QString> used_all_paths();
    // Replaces the whole state (the current or the older flat form) and has it
    // saved. Throws ValueError, leaving the state as it was, on a bad record.
    void save_used(const Json& d);

    // ---- recording ----
    // One use of every path (duplicates count), scoped when both ids are
    // non-empty, else legacy; a save is asked for every `threshold` uses or at
    // once with `flush`.
    void record_used_batch(const QStringList& clip_paths, bool flush = false, long long threshold = 50,
                           const QString& card_uid = {}, const QString& track_tid = {});
    // Adds counts gathered elsewhere in one locked step and asks for a save.
    void _write_used_disk(const std::vector<PendingUse>& pending);

    // ---- reset, undo, clean-up ----
    // A card (non-empty uid): clears it, returns its cleared counts as one flat
    // map. Everything (empty uid): clears all, returns {}.
    Json reset_used(const QString& card_uid = {});
    // A card: merges its last reset back, returns {}. Everything: merges the
    // undo snapshot back and returns a copy of the whole state ({} when there
    // was nothing to restore).
    Json undo_reset_used(const QString& card_uid = {});
    // Removes every record of these exact paths; the number removed. With
    // `snapshot` the removed records become the undo snapshot.
    long long drop_used_paths(const QStringList& paths, bool snapshot = true);

    // ---- saving ----
    // Asks for a save of the pending changes that starts within `seconds`
    // (a saver already at work takes them on its next pass); the wait gathers
    // whatever else comes meanwhile into the same write. Does not wait.
    void save_within(double seconds);
    // Asks for a write of everything pending; does not wait.
    void _used_flush();
    // Waits at most `timeout` seconds until the counts and the backups are on
    // disk. False at once when changes wait with no writer at work (a failed
    // write), and when the time runs out. Call it without holding the lock.
    bool wait_used_flushed(double timeout = 10.0);

    // While the last write of mix_used.json failed: its errno (0 when not
    // known) and reason. The changes wait and each later request tries again.
    std::optional<std::pair<int, QString>> save_trouble() const;

    // ---- the files, for the exit path, diagnostics and tests ----
    QString _used_today() const;
    Json _read_used_raw();                             // deep copy of the state map
    std::optional<UsedFileSig> _used_sig() const;      // none when mix_used.json cannot be stat'ed
    bool _used_write_file(const Json& payload);        // the current form, atomically
    Json _used_undo_from_file();                       // {kind, scopes, legacy} or null
    Json _used_card_bak_from_file();                   // uid -> scope entry; {} when nothing
    // For the benchmark: the number of writes of mix_used.json so far, and the
    // longest time anyone held the store lock (since the last reset).
    long long write_count() const;
    double longest_lock_hold_ms(bool reset = false);

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

// The store of the program folder, made at first use.
UsedStore& used_store();

// ---- the store's operations under their own names ----
inline Json load_used() { return used_store().load_used(); }
inline Json load_used_scoped() { return used_store().load_used_scoped(); }
inline Json used_for_scope(const QString& card_uid, const QString& track_tid)
{
    return used_store().used_for_scope(card_uid, track_tid);
}
inline Json used_by_track_for(const Json& tracks, const QString& card_uid)
{
    return used_store().used_by_track_for(tracks, card_uid);
}
inline Json used_for_card(const QString& card_uid) { return used_store().used_for_card(card_uid); }
inline QSet<QString> used_all_paths() { return used_store().used_all_paths(); }
inline void save_used(const Json& d) { used_store().save_used(d); }
inline void record_used_batch(const QStringList& clip_paths, bool flush = false, long long threshold = 50,
                              const QString& card_uid = {}, const QString& track_tid = {})
{
    used_store().record_used_batch(clip_paths, flush, threshold, card_uid, track_tid);
}
inline void _write_used_disk(const std::vector<PendingUse>& pending) { used_store()._write_used_disk(pending); }
inline Json reset_used(const QString& card_uid = {}) { return used_store().reset_used(card_uid); }
inline Json undo_reset_used(const QString& card_uid = {}) { return used_store().undo_reset_used(card_uid); }
inline long long drop_used_paths(const QStringList& paths, bool snapshot = true)
{
    return used_store().drop_used_paths(paths, snapshot);
}
inline void _used_flush() { used_store()._used_flush(); }
inline bool wait_used_flushed(double timeout = 10.0) { return used_store().wait_used_flushed(timeout); }

}  // namespace ovx::mix
