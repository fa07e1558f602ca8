#pragma once
// The combination history: one record per published output, so that no clip
// combination comes back in a card's round or output folder.
//
// Records live in JSON Lines day files "mix_combos_YYYY-MM-DD.jsonl" in the
// program folder, one line per record in the form
//   {"c": [[path, size, mtime_s], ...], "d": folder, "f": name, "k": key, "r": round}
// (", " and ": " separators, non-ASCII as it is; "d", "f", "k" only when not
// empty, "r" only when known), appended by short-lived writer threads and kept
// for 400 days. The older single file "mix_combos.json" is folded into them.
//
// A batch's job appends the record of the output it has just published and
// syncs it to the disk before it takes its next output, so a program killed
// (or a machine that loses power) part-way keeps the record of every output it
// left in the folder. Records queued instead (record_combo_batch, or one whose
// append failed) are handed to a writer at 50 records, on request and at the
// end of every batch. Writers are registered, non-daemon threads: the exit
// path's bounded wait for such threads lets a batch handed over at exit reach
// its day file. All appends to the day files go through one lock.

#include "common/json.h"
#include "common/stores.h"
#include "engine/mix_engine/stores/store_clock.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace ovx::mix {

inline const QString COMBO_PREFIX = QStringLiteral("mix_combos_");
inline constexpr int COMBO_KEEP_DAYS = 400;

// A combination key: the clip paths of one combination in their order. The
// same clips in another order are another combination.
using Combo = QStringList;
using ComboSet = QSet<Combo>;

// Size in bytes and modification time in whole seconds of one clip.
struct StatPair {
    long long size = 0;
    long long mtime_s = 0;
    bool operator==(const StatPair&) const = default;
};
// Path text as passed -> its stat pair, or none when it cannot be examined.
using StatCache = QHash<QString, std::optional<StatPair>>;

// A record as the readers return it: `c` never empty; `d`, `f`, `k` texts
// (empty when not stored); `r` the round when one was stored.
struct ComboRecord {
    Combo c;
    QString d;
    QString f;
    QString k;
    std::optional<long long> r;
    bool operator==(const ComboRecord&) const = default;
};

// What the per-output job knows about a published output.
struct RecordMeta {
    QString out_dir;
    QString out_name;
    Json round_id;  // null: no round; else a whole number (or its text)
    QString space_key;
};

// One queued line.
struct PendingCombo {
    Combo c;
    QString d;
    QString f;
    QString k;
    std::optional<long long> r;
};

class ComboHistory {
public:
    // `folder` holds the legacy file and every day file. `used_flush` is asked
    // to save the clip use counts at every hand-over (flush_pending).
    explicit ComboHistory(QString folder, WallClock clock = wall_now, std::function<void()> used_flush = {});
    // Waits for the writers it started.
    ~ComboHistory();
    ComboHistory(const ComboHistory&) = delete;
    ComboHistory& operator=(const ComboHistory&) = delete;

    QString folder() const { return folder_; }
    QString combo_file() const;  // the legacy mix_combos.json
    QString day_path(std::optional<QDate> day = std::nullopt) const;
    // Existing day files of today and the days-1 days before, newest first.
    QStringList day_files(int days = COMBO_KEEP_DAYS) const;

    // ---- writer ----
    // Queues one record; hands the queue to a writer when `flush` is set or it
    // holds `threshold` records. Throws ValueError when meta.round_id is no
    // whole number (nothing is queued then).
    void record_combo_batch(const Combo& combo, bool flush = false, int threshold = 50, const RecordMeta& meta = {});
    // The record of an output just published: appended to today's day file and
    // synced to the disk before this returns. When that fails the record is
    // queued for the next hand-over instead (false). Throws ValueError when
    // meta.round_id is no whole number (nothing is written or queued then).
    bool record_published(const Combo& combo, const RecordMeta& meta);
    // Hands over everything queued and asks the use-count store to save.
    void flush_pending();
    // Appends the records to today's day file and, after an append, prunes day
    // files past their life span. True when the append reached the file. A failed
    // append writes one "[WARN]" naming the day file and the records lost.
    bool write_combos_disk(const std::vector<PendingCombo>& pending);
    // Blocks until every batch handed over so far is written (or timeout_s has
    // passed); true when none is left.
    bool wait_writers(double timeout_s);
    std::size_t pending_count() const;

    std::mutex& pending_lock() { return pending_mu_; }
    std::mutex& write_lock() { return write_mu_; }

    // ---- readers ----
    // Every record that still describes the clips as they are now, without
    // duplicates (c, d, r): legacy file first, then today's file, then older days.
    std::vector<ComboRecord> load_combo_records() const;
    // Folds the legacy file into today's day file, then the keys of all records.
    ComboSet load_combos();
    // Today's records that consist only of `card_clips` (when given) and hold
    // `total_k` clips (when not 0). 0 on any failure.
    long long today_combo_count(const std::optional<QSet<QString>>& card_clips = std::nullopt,
                                long long total_k = 0) const;

    // ---- maintenance ----
    // Without paths: deletes every day file (returns how many). With paths:
    // rewrites the day files without the records naming any of them (returns
    // how many records went); lines that do not read are kept as they are.
    long long clear_combos(const std::optional<QSet<QString>>& paths = std::nullopt);
    long long clear_all_combos();
    // Replaces today's day file with one {"c": entry} line per element of `data`
    // (entries written as they are). Throws std::runtime_error on failure.
    void atomic_write_combos(const Json& data);

private:
    // One "[WARN]" per state of a day file that has lines that do not read, or
    // cannot be read at all (the file is left as it is).
    void note_day_file(const QString& path, long long bad_lines, bool unreadable) const;
    void hand_over(std::vector<PendingCombo> batch);
    // Appends the records' lines to `path` and syncs them, under write_mu_.
    // On failure: the errno in *err and how many records did not reach the
    // file whole in *lost.
    bool append_locked(const std::vector<PendingCombo>& pending, const QString& path, int* err, long long* lost);
    void prune_locked(const QDate& today);
    std::optional<QByteArray> day_line(const PendingCombo& p, StatCache& cache) const;

    QString folder_;
    WallClock clock_;
    std::function<void()> used_flush_;

    mutable std::mutex pending_mu_;  // guards pending_
    std::vector<PendingCombo> pending_;
    std::mutex write_mu_;            // one writer at a time touches the day files
    QDate pruned_on_;                // under write_mu_: the day of the last pruning

    mutable std::mutex noted_mu_;
    mutable std::map<QString, std::optional<DiskStamp>> noted_;

    std::mutex writers_mu_;
    std::condition_variable writers_cv_;
    int writers_ = 0;  // batches handed over and not yet written
};

// The history of the program folder, made at first use and never destroyed,
// so writers still running at exit always find it.
ComboHistory& combo_history();

// ---- shared helpers ----

// Stat pair of `path` (links followed), remembered in `cache`, none included.
std::optional<StatPair> _st_of(const QString& path, StatCache& cache);
// The stored "c" of a combination: [[path, size, mtime_s], ...], 0 and 0 for a
// clip that cannot be examined.
Json _combo_sig(const Combo& combo, StatCache* cache = nullptr);
// Comparison form of a folder: absolute, cleaned, "/" separators, case kept;
// an empty path stands for the current folder.
QString _norm_dir(const QString& p);

// The record form of one stored value, or none when it is no usable record.
// Throws ValueError when a stored size or time is no whole number.
std::optional<ComboRecord> _norm_combo_record(const Json& obj, StatCache& cache);
// Whether a parsed day-file line has the form of a record (a clip list of
// entries that each start with a path), whether or not its clips are still
// there. Lines of another form are damaged: readers skip them, rewrites keep them.
bool _combo_record_form(const Json& v);

// ---- the process-wide history, one line each ----
void record_combo_batch(const Combo& combo, bool flush = false, int threshold = 50, const RecordMeta& meta = {});
bool record_published(const Combo& combo, const RecordMeta& meta);
void flush_pending();
bool _write_combos_disk(const std::vector<PendingCombo>& pending);
std::vector<ComboRecord> load_combo_records();
ComboSet load_combos();
long long today_combo_count(const std::optional<QSet<QString>>& card_clips = std::nullopt, long long total_k = 0);
long long clear_combos(const std::optional<QSet<QString>>& paths = std::nullopt);
long long clear_all_combos();
void _atomic_write_combos(const Json& data);
QString _combo_day_path(std::optional<QDate> day = std::nullopt);
QStringList _combo_day_files(int days = COMBO_KEEP_DAYS);
QString COMBO_FILE();

}  // namespace ovx::mix
