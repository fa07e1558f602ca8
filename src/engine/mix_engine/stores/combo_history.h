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
// Publishing an output: its record goes first into the publication journal
// "mix_publishing.jsonl" (synced, with the staged file's identity), then the
// output takes its name, then the record is appended to today's day file.
// The journal is emptied at the end of a batch; a line left in it by a program
// killed in between is the record of a publication whose day-file record may
// be missing, and the next batch records it before it draws any combination,
// whether the output still stands under its name or was moved away since;
// only a line whose staged file still stands where it was made ("s", with the
// identity "o") names an output that was never published. A record whose append fails is kept and
// tried again after each output, at the end of the batch and, through the
// journal, at the next start; the batch makes no further output meanwhile.
//
// Records queued instead (record_combo_batch) are handed to a writer at 50
// records, on request and at the end of every batch. Writers are registered,
// non-daemon threads: the exit path's bounded wait for such threads lets a
// batch handed over at exit reach its day file. All appends to the day files
// and the journal go through one lock.
//
// The readers parse each day file once per process and then only what was
// appended (ComboIndex); the clips are checked against the disk at every read.
// They read today's file, the 399 days before it and any file dated after
// today (a clock set back must not bring a combination back).
//
// A clock can also run ahead (a year typed wrong), and every day file it
// writes carries its date. So the history's age is taken from the day files
// as well as from the clock: a gap of more than CLOCK_JUMP_DAYS between the
// newest day files counts as one day until the history was written on
// CLOCK_JUMP_DAYS days after it (the readers' window reaches back that much
// further), and a day file is deleted only when it is more than 400 days old
// by the clock and the history was written on 400 days after it, which no
// wrong clock does faster than the real days.

#include "common/json.h"
#include "common/store_names.h"
#include "common/stores.h"
#include "engine/mix_engine/stores/record_trouble.h"
#include "engine/mix_engine/stores/store_clock.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ovx::mix {

inline const QString COMBO_PREFIX = QString::fromLatin1(store_name::COMBOS_DAY_PREFIX);
inline constexpr int COMBO_KEEP_DAYS = 400;
// A gap between day files longer than this may be a clock that jumped ahead.
inline constexpr int CLOCK_JUMP_DAYS = 31;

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

class ComboIndex;
struct ComboDayFile;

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
    const WallClock& clock() const { return clock_; }
    QString combo_file() const;  // the legacy mix_combos.json
    QString journal_file() const;  // mix_publishing.jsonl
    QString day_path(std::optional<QDate> day = std::nullopt) const;
    // Existing day files, newest first: those dated after today, today's and
    // those of the days-1 days before (counted from credible_today). None for
    // days <= 0.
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
    // append writes one "[WARN]" naming the day file, why, and what became of
    // the records (those of a publication stay in the journal; the others are lost).
    bool write_combos_disk(const std::vector<PendingCombo>& pending);
    // Blocks until every batch handed over so far is written (or timeout_s has
    // passed); true when none is left.
    bool wait_writers(double timeout_s);
    std::size_t pending_count() const;

    // ---- publication (the batch's jobs) ----
    // Before an output staged at `staged` takes its name: its record, with the
    // clips' stamps as they are now, goes into the journal (synced). The
    // publication's number, or none when the journal cannot be written (the
    // output must not be published then; `why` says why). Throws ValueError
    // when meta.round_id is no whole number.
    std::optional<long long> begin_publication(const Combo& combo, const RecordMeta& meta, const QString& staged,
                                               RecordTrouble* why = nullptr);
    // The output was not published: its journal line no longer counts.
    void publication_dropped(long long ticket);
    // The output was published: its record is appended to today's day file.
    // False when that failed (`why`): the record is kept, and tried again by
    // retry_pending, finish_batch and, through the journal, the next start.
    bool publication_done(long long ticket, RecordTrouble* why = nullptr);
    // Writes what is queued now, on this thread. True when nothing is left.
    bool retry_pending(RecordTrouble* why = nullptr);
    // The end of a batch: retry_pending, then the day files' appends synced
    // and the journal emptied while no publication is open. True when every
    // record is written.
    bool finish_batch(RecordTrouble* why = nullptr);
    // Outputs a killed program published without their record (journal lines
    // of another process that no day file records, but those whose staged
    // file still stands unpublished): recorded now, whether the output is
    // still in its folder or not. True when nothing is left to record; the
    // number recorded in *recorded.
    bool recover_publications(RecordTrouble* why = nullptr, int* recorded = nullptr);
    // Publications whose record is not yet in a day file.
    std::size_t open_publications() const;

    std::mutex& pending_lock() { return pending_mu_; }
    std::mutex& write_lock() { return write_mu_; }

    // ---- readers ----
    // Every record that still describes the clips as they are now, without
    // duplicates (c, d, r): legacy file first, then the day files newest first.
    std::vector<ComboRecord> load_combo_records() const;
    // The same records one at a time, without building the list and without
    // their output names (`f` empty); a batch builds its round and folder
    // sets from them. The record handed over is valid during the call only.
    // `size_hint`, when given, gets the number of day-file lines that may be
    // records before the first one comes.
    void for_each_record(const std::function<void(const ComboRecord&)>& fn, std::size_t* size_hint = nullptr) const;
    // Folds the legacy file into today's day file, then the keys of all records.
    ComboSet load_combos();
    // Records of today (and of days after today) that consist only of
    // `card_clips` (when given) and hold `total_k` clips (when not 0). 0 on
    // any failure. Parses nothing it parsed before: only new lines.
    long long today_combo_count(const std::optional<QSet<QString>>& card_clips = std::nullopt,
                                long long total_k = 0) const;
    // Reads the day files into memory on a thread of its own (today's and
    // later ones first), so that the first reader parses nothing. Returns at once.
    void preload();
    // Bytes the parsed day files take in memory, roughly (benchmark).
    std::size_t index_bytes() const;

    // ---- maintenance ----
    // Without paths: deletes every day file (returns how many). With paths:
    // rewrites the day files without the records naming any of them (returns
    // how many records went); every other line is kept byte for byte, and a
    // file with lines that do not read is copied aside before it is rewritten.
    long long clear_combos(const std::optional<QSet<QString>>& paths = std::nullopt);
    long long clear_all_combos();
    // Replaces today's day file with one {"c": entry} line per element of `data`
    // (entries written as they are). Throws std::runtime_error on failure.
    void atomic_write_combos(const Json& data);

private:
    struct Queued {
        PendingCombo p;
        std::optional<Json> sig;  // the stamps taken at publication, written as they are
        long long ticket = 0;     // the publication it records (0: none)
    };
    struct DayList {
        QDate today;
        QStringList files;  // newest first
    };

    // One "[WARN]" per state of a day file that has lines that do not read, or
    // cannot be read at all (the file is left as it is).
    void note_day_file(const QString& path, long long bad_lines, bool unreadable) const;
    void walk_records(bool names, const std::function<void(const ComboRecord&)>& fn, std::size_t* size_hint) const;
    void hand_over(std::vector<Queued> batch);
    bool write_queued(const std::vector<Queued>& batch, bool warn);
    // Appends the records' lines to `path` (synced when `sync`), under
    // write_mu_. On failure: the errno in *err, how many records did not
    // reach the file whole in *lost and how many of those the journal keeps
    // in *journalled; the file keeps only whole lines.
    bool append_locked(const std::vector<Queued>& pending, const QString& path, int* err, long long* lost,
                       bool sync = true, long long* journalled = nullptr);
    // The same for bytes, `ends` (none: one line) where each record's line
    // ends in them; *reached the bytes that stay in the file.
    bool append_bytes_locked(const QString& path, QByteArray lines, std::vector<qsizetype>* ends, int* err,
                             qsizetype* reached, bool sync);
    void prune_locked(const QDate& today);
    bool retry_locked(RecordTrouble* why);
    void settle_locked(long long ticket);
    void close_journal_locked();
    // Rewrites the journal without this process's lines (all settled).
    void drop_own_journal_lines_locked();
    std::optional<QByteArray> day_line(const Queued& q, StatCache& cache) const;
    // The day files the readers take (names made by day_path only), with the
    // clock's day; `only_today` stops at today.
    DayList reader_files(int days, bool only_today) const;
    // The files' records as the readers keep them, brought up to date, in the
    // list's order (files gone are left out). `all`: the list is the whole
    // window, and files outside it are dropped.
    std::vector<const ComboDayFile*> refresh_index_locked(const DayList& list, bool all) const;
    std::vector<std::pair<QDate, QString>> listed_days_locked() const;

    QString folder_;
    WallClock clock_;
    std::function<void()> used_flush_;
    QString token_;  // this process's mark on its journal lines

    mutable std::mutex pending_mu_;  // guards pending_
    std::vector<Queued> pending_;
    mutable std::mutex write_mu_;    // one writer at a time touches the day files and the journal
    QDate pruned_on_;                // under write_mu_: the day of the last pruning
    // Under write_mu_: open publications (number -> record), and whether each
    // one's record is written; day files appended to without a sync.
    std::map<long long, Queued> tickets_;
    long long next_ticket_ = 0;
    long long journal_lines_ = 0;
    QSet<QString> unsynced_;

    mutable std::mutex noted_mu_;
    mutable std::map<QString, std::optional<DiskStamp>> noted_;

    mutable std::mutex index_mu_;  // guards the index, the folder listing and the preload's state
    mutable std::condition_variable index_cv_;
    std::unique_ptr<ComboIndex> index_;
    bool preload_started_ = false;
    bool preload_first_ = false;  // the preload is reading today's and later files
    mutable std::optional<DiskStamp> listed_stamp_;  // the program folder when last listed
    mutable std::vector<std::pair<QDate, QString>> listed_;  // its day files then

    // Under write_mu_: the journal holds lines of another process not yet recorded.
    bool journal_checked_ = false;

    std::mutex writers_mu_;
    std::condition_variable writers_cv_;
    int writers_ = 0;  // batches handed over and not yet written
};

// The history of the program folder, made at first use and never destroyed,
// so writers still running at exit always find it.
ComboHistory& combo_history();

// ---- shared helpers ----

// The date of a day file's name ("mix_combos_2025-03-07.jsonl"), when the
// name is exactly the one day_path makes for it.
std::optional<QDate> combo_file_day(const QString& name);
// The day the readers' window counts back from: `today`, less each gap of more
// than CLOCK_JUMP_DAYS days (but one) between the day files dated up to today
// (newest first; and between the newest and today) that fewer than
// CLOCK_JUMP_DAYS day files lie after. `last_before`, when given, gets the
// newest day before the newest such gap (invalid when there is none).
QDate credible_today(const std::vector<QDate>& days_newest_first, const QDate& today, QDate* last_before = nullptr);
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
