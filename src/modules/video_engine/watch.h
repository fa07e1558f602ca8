#pragma once
// The watch pass: one step further for every unfinished task of the queue.
//
// User mode polls the service for the first 20 unfinished tasks ("/task_poll",
// with the account token; without one nothing is sent); owner mode asks the
// upstream API about each unfinished task. Then, task by task in queue order:
//  - still running: a new progress text is kept in `state` (committed at the
//    end of the pass);
//  - finished with "success" and a result address: a file name free in the
//    results folder is reserved (`out`, `out_folder`, committed; see
//    result_names.h); the result streams into <folder>/<out>.part, must be
//    whole (fetch.h), is fsynced and renamed onto the result; the record is
//    committed "done"; one ledger row; the cover is cut; a download that
//    fails keeps its reason in the record (`download_error`, for its card);
//    one that refuses the address itself (fetch.h: over the bound, a
//    redirect never followed) also keeps the address (`download_refused`),
//    which no later pass fetches again (a new address is tried), nor, after
//    a disk that ran full, before the results folder has 64 MB more room
//    than the result needs (`download_room`); the card's ⬇重下 lifts it;
//  - finished otherwise: the record is committed "failed" (cost, refunded and,
//    when a refund is due, refund_req "due"); one ledger row.
// Refunds: a task's refund is asked only with the token of the account that
// submitted it (its record's `account`; a record without one, with any), so
// one due while another account is logged in waits for its own login. Before
// each request refund_req "sent", refund_tries and refund_next (the time of
// the next try: 30 s, doubled per try, at most 30 minutes) are committed. An
// "ok" reply sets refunded_done and `refunded` (the reply's amount, else the
// charge); "该任务已退款" settles it the same way; {"ok": false} sets refund_req
// "declined"; a refusal (404 under another login, 5xx) sets it "due" again;
// no answer leaves it "sent". Due and sent refunds are asked again once their
// time came, a sent one after its task's status (polled after the unfinished
// tasks) did not report it refunded; while one waits for this login, the
// watch keeps passing (ScanResult::waiting).
// Each step is durable before the next, so a crash anywhere leaves every task
// listed, at worst downloads a result again or asks a refund again (which the
// service answers "已退款"), and books each task once: every pass, and the
// repair the page runs at start (repair_once), first writes the records of
// submissions that waited (submit_flights.h), then finishes what a crash cut
// short: refunds, and a ledger row for a finished record whose task id has
// none for its status. A booking that fails is said once in the UI log.
// Records of unknown outcome ("unknown") are no tasks to watch, unless they
// name their task (a journal line read in pieces): those are polled, and the
// first answer makes them followed tasks ("pending") like any other.
//
// A commit merges one record into a fresh read of the queue under the queue's
// mutex, matched by its line as the pass loaded it: records appended meanwhile
// stay, a record deleted meanwhile stays deleted.
//
// One pass at a time per queue: a second caller waits for the running pass,
// or, with wait_for_pass false (the page's manual scan), returns busy at once.

#include "modules/video_engine/context.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ovx {

struct ScanResult {
    QStringList changed;     // task ids the pass changed, in queue order
    QStringList downloaded;  // full paths of the results saved, in queue order
    // Task ids whose record got a new note while it stays unfinished (why its
    // download failed, `download_error`): their cards change, their state not.
    QStringList noted;
    bool all_done = false;   // no record of the queue as loaded is left unfinished
    // Something waits for a later pass although every task has ended: records
    // of submissions that could not be written yet, a refund this login asks
    // for again once its wait is over, or a booking the ledger did not take.
    bool waiting = false;
    bool busy = false;       // another pass was running; nothing was done
    // What kept the pass from learning a task's state or saving its result,
    // for the operator (Chinese first, the technical text after it): the poll
    // that failed, no account token, owner-mode status requests, downloads,
    // refund requests that got no answer; a ledger that could not be read
    // or written comes first.
    QStringList errors;
    // The ledger could not be read or written: results were saved, their
    // rows wait for a later pass (or the repair), which books what is missing.
    QString book_trouble;
};

struct ScanOptions {
    bool wait_for_pass = true;
    // Polled between tasks and during a download; true ends the pass after
    // what it has committed (a download cut short leaves its task unfinished).
    std::function<bool()> stop;
    // Told after each durable step: "name_reserved", "result_renamed",
    // "done_committed", "ledger_appended", "cover_made", "failed_committed",
    // "refund_marked_sent", "refund_replied", "refund_committed",
    // "refund_confirmed", "states_committed", "followed_committed".
    std::function<void(const char* step, const QString& task_id)> on_step;
    // Only finish what a crash cut short (see repair_once).
    bool repair_only = false;
};

// One pass. `key` is the operator's upstream key (owner mode only). Throws
// GenError when the pass cannot go on: the paths are not set, the queue
// cannot be read, the results folder cannot be made, a commit cannot be
// written. What it committed before stays. A ledger that cannot be read or
// written stops only the booking (book_trouble).
ScanResult scan_once(const GenContext& ctx, const QString& key, const ScanOptions& opts = {});
ScanResult scan_once(const QString& key, const ScanOptions& opts = {});

// The repair of a pass without its walk: due refunds sent, unconfirmed ones
// asked about, missing ledger rows written; no unfinished task is touched.
// The page runs it whenever it starts, whether or not a task is unfinished.
ScanResult repair_once(const GenContext& ctx, const QString& key, ScanOptions opts = {});
ScanResult repair_once(const QString& key, ScanOptions opts = {});

// The operator's ⬇重下 of a result the watch no longer fetches: the refusal
// kept in the unfinished records of `task_id` is lifted, so the next pass
// fetches the address once more. False when none of them holds one. Throws
// GenError (io) when the queue cannot be read or written.
bool retry_refused_download(const GenContext& ctx, const QString& task_id);
bool retry_refused_download(const QString& task_id);

}  // namespace ovx
