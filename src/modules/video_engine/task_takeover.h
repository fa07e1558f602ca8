#pragma once
// Paid tasks a start left in another data folder: a start whose program folder
// could not be written works in the per-user folder, and what it submitted is
// recorded in that folder's queue. The next start that has its own folder
// again takes every record there that is not settled (task_unsettled: a task
// not ended, a submission of unknown outcome, a failed task whose refund is
// not confirmed) into its own queue, where its watch brings it to its end:
// polled, fetched once, refunded once, one ledger row.
//
// Whatever step a kill stops, each such record is in one of the two queues or
// in both, never in neither, and nothing is done twice:
//  - submissions that still wait in the journal over there are written into
//    that queue first (flush_unwritten);
//  - a record is written here unless this queue holds it already (by its
//    submit id, else its task id) or its task ended here (this ledger booked
//    it); a task that ended over there brings its ledger row along first
//    (unless this ledger has one), so that it is not booked twice;
//  - then the records leave the queue over there, in one rewrite. When that
//    fails, the ones written here go again and everything stays as it was,
//    said.
// The caller keeps other starts out of the folder over there meanwhile (its
// lock): no watch runs on that queue while it is taken.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>

#include <functional>

namespace ovx {

struct TaskTakeOver {
    int taken = 0;  // records written into this queue
    int left = 0;   // unsettled records (and waiting submissions) that stay over there
    QString trouble;  // why they stay ("" when none)
};

struct TakeOverOptions {
    // Told after each durable step: "ledger_carried", "record_taken",
    // "records_dropped".
    std::function<void(const char* step, const QString& task_id)> on_step;
};

// Takes the unsettled records of `there`'s queue into `here`'s. Nothing when
// both are one queue, or there is none over there. Never throws.
TaskTakeOver take_over_tasks(const GenContext& here, const GenContext& there, const TakeOverOptions& opts = {});

// How many unsettled records, and submissions still waiting in the journal,
// the data folder of `paths` holds. Only reads (a folder this start may not
// write: nothing is kept aside or repaired); a file that cannot be read
// counts nothing.
int unsettled_tasks_in(const GenPaths& paths);

}  // namespace ovx
