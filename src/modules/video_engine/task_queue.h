#pragma once
// The task queue queue.jsonl: one TaskRecord per line (JSON Lines, ", " and
// ": ", non-ASCII as it is), oldest first. It is the only local memory of the
// remote tasks: a record lost is a task never downloaded, booked or refunded.
//
// Writers: submissions append from their own threads, the watch pass commits
// its changes, the page clears finished records and deletes single tasks.
// Every append and every read-modify-write of one queue file takes that file's
// one mutex, and each rewrite starts from a fresh read under it, so no writer
// drops a record another appended or revives one another removed. Rewrites go
// through the atomic helper (queue.jsonl.tmp, fsync, rename); appends are one
// write each, fsynced.
//
// Read and rewritten by the store rule (jsonl.h): readers skip blank lines and
// lines that are not records (one cut by a crash, a hand edit gone wrong);
// such a file is copied aside once with a "[WARN]" before a rewrite drops
// them, a file that cannot be read is never rewritten, and the next append
// first ends a cut line.
//
// A TaskRecord is an opaque map kept member for member. Fields this program
// writes: task_id, out, kind, count, dur, res, ratio, model, status, submitted,
// prompt, images, cost, refunded, (user path) img_params, charge, billed, and
// from the watch pass state, result_url, refunded_done, refund_req,
// out_folder (result_names.h), download_error, download_refused and
// download_room (watch.h), and for the account's submissions account and
// submit_id; a failed task's refund keeps refund_tries and refund_next; a
// submission of unknown outcome has status "unknown", price and unknown_reason.

#include "common/json.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/jsonl.h"

#include <QString>

#include <mutex>
#include <string>
#include <vector>

namespace ovx {

// "done" and "failed" end a task; any other status, or none, is unfinished.
bool is_final_status(const Json& rec);
// A submission whose answer never came ("unknown", submit_flights.h): kept
// until the operator dismisses it, or, when it names its task, until the
// watch hears of that task.
bool is_unknown_submission(const Json& rec);
// A task the watch still has to follow: not ended, and not of unknown outcome
// unless its task id is known.
bool is_open_task(const Json& rec);
// A failed task whose refund is not settled: due (never asked, or refused for
// now) or sent without an outcome.
bool refund_open(const Json& rec);
// A record something paid for still waits on: a task to follow, a submission
// of unknown outcome for the operator to check, or a refund to settle.
bool task_unsettled(const Json& rec);

class TaskQueue {
public:
    explicit TaskQueue(QString path);

    const QString& path() const { return path_; }
    // The file's one mutex (the same for every TaskQueue on this path).
    std::mutex& mutex() const { return *mu_; }

    // All records in file order; [] when there is no file. Throws GenError (io)
    // when the file cannot be read.
    std::vector<Json> load() const;
    // The same with each record's line as loaded (`with_canon` false: left
    // empty, for the caller to fill before it changes the record), for commit().
    std::vector<gen_detail::JsonLine> load_lines(bool with_canon = true) const;

    // Appends one record. Throws GenError (io).
    void append(const Json& rec);
    // Appends by rewriting the whole file (fresh read plus `rec`): the second
    // try of a failed append. Throws GenError (io).
    void append_by_rewrite(const Json& rec);
    // Replaces the file with `recs`. Throws GenError (io).
    void save(const std::vector<Json>& recs);

    // Removes the finished records; how many went. Always rewrites (a missing
    // file is created empty). Throws GenError (io).
    int clear_finished();
    // Removes every record whose task_id equals `task_id` and returns them in
    // order; nothing matched: [] and the file is not touched. Throws GenError (io).
    std::vector<Json> remove_task(const QString& task_id);

    // The record of the submission `submit_id` goes in: appended when the
    // queue holds none (and no record of its task id); put in place of one
    // of unknown outcome when `rec` is the answered record; else the queue is
    // left as it is. True when the queue changed. Throws GenError (io).
    bool put_submission(const QString& submit_id, const Json& rec);
    // Removes the record of unknown outcome of that submission, unless it
    // names its task (is_open_task); false when there is none (the file is
    // not touched). Throws GenError (io).
    bool remove_unknown(const QString& submit_id);
    // Removes, for each of `canons`, the first line equal to it not taken by
    // an earlier one, in one rewrite of a fresh read; lines not found are
    // gone already. How many were removed. Throws GenError (io).
    int remove_lines(const std::vector<std::string>& canons);

    // One change of the watch pass: the record's line as loaded (`canon`) and
    // the record as it is to be stored.
    struct Change {
        std::string canon;
        Json rec;
        bool found = false;  // out: the line was still there and is replaced
    };
    // Merges the changes into a fresh read under the mutex: each replaces the
    // first line equal to its `canon` not taken by an earlier change; a record
    // deleted meanwhile stays deleted and records appended meanwhile stay.
    // Each found change's `canon` becomes its new line. Writes only when at
    // least one was found. Throws GenError (io).
    void commit(std::vector<Change>& changes);

private:
    QString path_;
    std::mutex* mu_;
};

// The queue of the context.
TaskQueue task_queue(const GenContext& ctx);

std::vector<Json> load_queue(const GenContext& ctx);
std::vector<Json> load_queue();
// The records for a view of the queue: load_queue, or [] when the file cannot
// be read (its store has said so in a "[WARN]"; the page names it). Never throws.
std::vector<Json> queue_for_display();
void save_queue(const GenContext& ctx, const std::vector<Json>& recs);
void save_queue(const std::vector<Json>& recs);
void _queue_append(const GenContext& ctx, const Json& rec);
void _queue_append(const Json& rec);
int clear_finished(const GenContext& ctx);
int clear_finished();

// Removes the task's records; with `delete_file`, also each one's result file
// (in the task's own folder, result_folder, only when its out is a bare file
// name and the task owns it there: it is "done", saved in that folder, and no
// record left holds the name) and its cover (cover_path), each only when it is a
// regular file, errors ignored. False when no record matched (the file is
// left byte for byte).
// Throws GenError (io) when the queue cannot be read or rewritten.
bool task_delete(const GenContext& ctx, const QString& task_id, bool delete_file = true);
bool task_delete(const QString& task_id, bool delete_file = true);

// The cover picture of a task, shared by the watch pass and the results feed:
// <data folder>/covers/<name>.jpg, the name being the task id when it is
// plain ([A-Za-z0-9._-], not starting with a dot), else "id-" and 32 hex
// digits of its SHA-256. "" before init_paths.
QString cover_path(const GenContext& ctx, const QString& task_id);
QString cover_path(const QString& task_id);

// A task id that may name a file or stand in an address as it is.
bool plain_task_id(const QString& task_id);
// `out` is a bare file name (no folder part, not "." or "..", not empty).
bool bare_file_name(const QString& out);

}  // namespace ovx
