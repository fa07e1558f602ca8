#pragma once
// Submissions on their way: the service charges when a request arrives, and
// only its answer tells the task id. So no charged submission may end without
// a local record, whatever happens to the answer or to the program:
//
//  - before a request leaves, its record as it would be written goes into the
//    journal submitting.jsonl in the data folder (synced); when that line
//    cannot be written nothing is sent;
//  - answered: the record goes into the queue and the line is settled. When
//    the queue cannot take it (a full disk), the record is kept in memory and
//    written over its journal line in place (the line was written with room
//    for the answer, so this needs no new space), and written into the queue
//    at the next chance: every watch pass and repair, the quit, the next start;
//  - refused (the service answered no in its own words, a 4xx, or the
//    request never left): the line is settled, nothing is recorded;
//  - no usable answer (a time-out, the connection cut after the request went,
//    a 2xx reply that does not read or names no task, a server error, a
//    front's page): a record of unknown outcome goes into the
//    queue (status "unknown", "提交结果不明": the time, the parameters, the
//    price as estimated, unknown_reason), with a "[WARN]" line. The service
//    offers no way to look the task up later, so the record stays until the
//    operator dismisses it;
//  - the program quits while it waits (abandon_submissions): the same record
//    now; an answer that still comes before the process ends takes its place;
//  - the program is killed meanwhile: the next start finds the line and
//    writes the record of unknown outcome (or the answered record).
//
// Journal line: {"sid": …, "stage": "sending" | "answered" | "unknown",
// "price": …, "reason": …, "rec": {…}} followed by blanks and "\n" (readers
// strip the blanks). A settled line is overwritten with blanks, and the file
// is emptied once every line is blank. Every record of a submission carries
// its submit id (`submit_id`), so a record is never written twice.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>

#include <optional>

namespace ovx {

// "服务器可能已扣积分，请核对余额后再决定是否重新提交"
QString unknown_advice();

// The record of unknown outcome that stands for the submission `rec`.
Json unknown_record(const Json& rec, const Json& price, const QString& reason);

namespace gen_detail {

// Journals the submission of `rec` (its `out` made unique against the queue,
// the other submissions on their way and the results folder; its submit_id
// set). Its submit id. Throws GenError (io) when the journal cannot be
// written: the request must not go.
QString begin_flight(const GenContext& ctx, Json& rec, const std::optional<double>& price);
// The service refused, or the request never left: the line is settled.
void flight_refused(const GenContext& ctx, const QString& sid);
// The answered record goes into the queue. Throws SubmitUnsettled
// (unwritten) when it waits to be written.
void flight_answered(const GenContext& ctx, const QString& sid, const Json& rec);
// No usable answer: the record of unknown outcome (said in a "[WARN]" line),
// made from `answered` when an answer came that names no task. Always throws
// SubmitUnsettled (unknown), its text "提交结果不明（why）：…".
[[noreturn]] void flight_unknown(const GenContext& ctx, const QString& sid, const QString& why,
                                 const Json* answered = nullptr);

}  // namespace gen_detail

// Submissions of this process still waiting for their answer.
int submissions_in_flight(const GenContext& ctx);

// The quit: every submission still waiting for its answer gets its record of
// unknown outcome now (`why`: "退出时还没等到服务器回话"). How many there were.
int abandon_submissions(const GenContext& ctx, const QString& why);
int abandon_submissions(const QString& why);

// Writes the records that wait (this process's, and those an earlier one
// left in the journal). How many still wait afterwards; never throws.
int flush_unwritten(const GenContext& ctx);
int flush_unwritten();

// The operator dismisses the record of unknown outcome of `submit_id`. False
// when there is none. Throws GenError (io) when the queue cannot be rewritten.
bool dismiss_unknown(const GenContext& ctx, const QString& submit_id);
bool dismiss_unknown(const QString& submit_id);

}  // namespace ovx
