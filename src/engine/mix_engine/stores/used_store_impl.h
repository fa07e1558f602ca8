#pragma once
// The inside of UsedStore, shared by its source files.

#include "common/stores.h"
#include "engine/mix_engine/stores/used_state.h"
#include "engine/mix_engine/stores/used_store.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace ovx::mix {

// What the store's warnings in the UI log are filed under.
inline const QString kWhere = QStringLiteral("used_store");

// Whether counts stored under day `stored` are today's too: a day after
// `today` (ISO dates) by at most LATER_DAY_GRACE days, as when the clock was set back.
bool later_day_counts(const std::string& stored, const std::string& today);

// A flag threads can wait on. Set and cleared under the store lock; waited on
// without it.
class UsedEvent {
public:
    explicit UsedEvent(bool set) : set_(set) {}
    void set();
    void clear();
    bool is_set();
    // True once set, false when `seconds` ran out first.
    bool wait_for(double seconds);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_;
};

struct UsedStore::Impl {
    UsedStorePaths paths;
    UsedClock clock;
    // The three files under the stores' one load rule.
    StoredFile used_sf;
    StoredFile card_bak_sf;
    StoredFile undo_sf;

    std::recursive_mutex mu;  // the store lock
    int depth = 0;            // how deep the current holder holds it
    // File work and "[WARN]" lines that a locked section asks for, done once
    // the lock is free.
    std::vector<std::function<void()>> after_unlock;

    // The state and what it is known to match.
    std::optional<used::State> val;     // none until first loaded
    std::string date;                   // the day val was loaded for
    std::optional<UsedFileSig> key;     // the file stamp val matches
    // What mix_used.json held when this store last read or wrote it (it shares
    // the record maps with val): val's changes since are val minus base, which
    // is what a save lays over the file when another process wrote it meanwhile.
    used::State base;
    bool dirty = false;                 // val holds changes the saver has not taken
    UsedEvent saved{true};              // nothing of the main file waits to be written
    bool running = false;               // a saver thread is at work (or waits to start, below)
    long long pending_n = 0;            // uses recorded since a save was last asked for
    bool save_failing = false;          // the last write of mix_used.json failed
    std::pair<int, QString> save_error;  // its errno (0: none known) and reason

    // Backups of resets.
    struct Bak {
        used::Scopes card;                 // uid -> tracks, as before the card's last reset
        std::set<std::string> done;        // cards whose backup was restored
        std::optional<used::Snapshot> pend;  // the undo snapshot
        bool pend_done = false;
        bool pend_clear = false;           // the writer is to delete mix_used_undo.json
        bool dirty = false;
        bool running = false;
        bool seeded = false;               // the file's other cards were taken in
        bool failing = false;
    } bak;
    UsedEvent bak_saved{true};

    // A saver asked for "within n seconds" first waits that long, so that the
    // uses of several outputs go into one write; a save asked for at once, a
    // flush and the store's end cut the wait short.
    std::mutex delay_mu;
    std::condition_variable delay_cv;
    bool hurry = false;
    std::chrono::steady_clock::time_point save_by;  // when the waiting saver goes; a sooner ask brings it forward

    // Writer threads still inside this object.
    std::mutex life_mu;
    std::condition_variable life_cv;
    int live = 0;

    std::atomic<long long> writes{0};
    std::chrono::steady_clock::time_point held_since;  // written by the lock's holder
    std::atomic<long long> longest_hold_ns{0};

    Impl(UsedStorePaths p, UsedClock c);

    std::string today() const;

    // ---- under the lock ----
    used::State& _used_state_locked();
    void _used_touch_locked();
    void _used_schedule_locked();
    void _used_schedule_within_locked(double seconds);
    void hurry_saver();
    void warn_locked(const QString& text);

    // ---- without the lock ----
    used::State _used_load_disk(const std::string& today, long long* dropped);
    std::optional<UsedFileSig> _used_sig() const;
    // Writes `s` as mix_used.json. With `merge`, under the folder's lock: when
    // the file changed since this store last read or wrote it, its records
    // are read and this store's changes laid over them first (s and val both
    // rebased). `sig` gets the stamp of what was written.
    bool write_state(used::State& s, QString* error, bool merge = false, std::optional<UsedFileSig>* sig = nullptr,
                     int* err_no = nullptr);
    void rebase_locked(used::State& payload, used::State disk);
    void _used_bak_schedule();
    std::optional<used::Snapshot> undo_from_file();
    used::Scopes card_bak_from_file();

    // Thread bodies.
    void _used_save_loop();
    void _used_bak_save_loop();
    bool start_writer(const QString& name, std::function<void()> body);
};

// Holds the store lock; what was asked for meanwhile (after_unlock) runs when
// the outermost holder lets go.
class UsedLock {
public:
    explicit UsedLock(UsedStore::Impl& d);
    ~UsedLock();
    void unlock();
    UsedLock(const UsedLock&) = delete;
    UsedLock& operator=(const UsedLock&) = delete;

private:
    UsedStore::Impl& d_;
    bool held_ = true;
};

}  // namespace ovx::mix
