#pragma once
// Decisions of the card store that need no widget: whether a card's signature
// cache covers its clips, the track list an idle scan analyses, which built
// editors to drop, and the two scan slots every editor scan shares.

#include "common/json.h"

#include <QList>
#include <QPointer>
#include <QObject>
#include <QStringList>

#include <optional>
#include <vector>

namespace ovx {

// ---- cache coverage ---------------------------------------------------------

struct CoverageRule {
    bool check_version = true;  // the cache must be of the analysis's version
    bool drop_empty = false;    // empty clip entries are left out, not failed
};

// Whether `cache` (a card's param_cache) files a signature for every clip of
// every track of `tracks` (enabled or not) under the key the clip has now
// (folder of the track's first clip, "/", file name, "|", current size), in
// today's signature shape (dedup::SIG_LEN values). False
// for a card without a clip and on any malformed value; never throws. Reads
// clip sizes (memoised), probes nothing.
bool cache_covers(const Json& tracks, const Json& cache, CoverageRule rule);

// The two uses of that rule: an editor scan's copy of a card's tracks and
// cache (any thread; the cache must be of the analysis's version, every entry
// counted), and a stored record (UI thread; any version, empty entries left
// out).
bool cache_covered(const Json& tracks, const Json& cache);
bool data_cache_ok(const Json& record);

// ---- clips replaced by another hand ----------------------------------------

// Whether any of `files` (clips the normalisation page converted in place)
// is a clip of one of the record's tracks, or lies in a track's folder (a
// clip the track lists under another name); paths in their comparison form.
// False for a record without tracks; never throws.
bool card_holds_any(const Json& record, const QStringList& files);

// ---- idle scans -------------------------------------------------------------

// The tracks an idle scan hands to the analysis: per track of the record a new
// map {name (as stored, null when absent), clips (texts, empty entries left
// out), enabled (its truth, true when absent)}.
Json idle_track_list(const Json& record);

// ---- editor trimming --------------------------------------------------------

struct TrimCandidate {
    bool busy = false;             // spared, running, queued, scanning, counting, locked
    double last_selected_at = 0.0; // monotonic seconds; 0 for never selected
};

struct TrimPlan {
    std::vector<int> order;  // indices of the idle editors, first to drop first
    int excess = 0;          // how many must go (busy ones count as built)
};

// Editors beyond `limit` are dropped, idle ones only, never-selected first,
// then the least recently selected; ties keep list order.
TrimPlan plan_trim(const std::vector<TrimCandidate>& built, int limit);

// ---- scan slots -------------------------------------------------------------

// Two scans at a time across all card editors; the others wait in order. A
// count that stays full for more than 60 s after the last release is taken for
// lost ends and reset by the next request. UI thread only.
class ScanSlots {
public:
    static constexpr int LIMIT = 2;
    static constexpr double STALE_SEC = 60.0;

    // True: a slot was taken for `card`. False: `card` waits (once) in the queue.
    bool acquire(QObject* card, double now);
    // One slot given back for a scan that will not run; nobody starts.
    void drop();
    // One slot given back at `now`; the waiting editors that take the freed
    // slots, oldest first (editors gone meanwhile are passed over).
    QList<QPointer<QObject>> release(double now);

    int running() const { return running_; }
    const QList<QPointer<QObject>>& queue() const { return queue_; }
    bool queued(const QObject* card) const;
    std::optional<double> last_release() const { return last_release_; }

private:
    int running_ = 0;
    QList<QPointer<QObject>> queue_;
    std::optional<double> last_release_;
};

}  // namespace ovx
