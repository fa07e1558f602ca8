#pragma once
// Submission: one compose request of the generation page becomes one remote
// task and, once the service or the upstream API accepted it, one "pending"
// TaskRecord appended to the queue.
//
// The user path ("/submit" to the vendor's service, which charges the account)
// is taken when an account token is stored and owner mode is off; every other
// case takes the upstream path ("/v1/media/generate" with the operator's key).
// Nothing is sent when a reference image cannot be used, and nothing is
// appended when the request was refused. The record's `out` (given or planned)
// gets "_2", "_3"… when another record or a file of the results folder has
// that name already.

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace ovx {

struct SubmitArgs {
    QString key;               // the operator's upstream key (upstream path only)
    QString prompt;
    QStringList img_paths;     // reference images in slot order
    long long dur = 8;         // seconds
    QString res;               // "768P", "1080P", …
    QString ratio;             // "9:16", …
    std::optional<QString> model;  // none or empty: the configured upstream model
    QString kind = QStringLiteral("video");  // "video" or "image"
    long long count = 1;
    std::optional<QString> out;    // a bare file name; none: "出片_%m%d_%H%M%S.mp4" / "图_….png"
    std::optional<Json> img_params;  // passed through unchanged
    // What the page estimated it costs: kept with a record of unknown outcome.
    std::optional<double> price;
};

// Submits one task and returns (task id, the record appended). The request
// is journaled first (submit_flights.h): when the journal cannot be written,
// GenError (io) "本地记录写不进去，任务没有提交（…）" and nothing is sent. Throws
// GenError: invalid_input for an image over 10 MiB, an `out` that is not a
// bare file name or no upstream address configured on the upstream path;
// service for a refusal ("detail") or an upstream code other than 200 (300
// characters of the reply); http_status and io as the request layer says for
// a request that was refused or never left. Throws SubmitUnsettled when the
// service may have charged: `unknown` when no answer came (a time-out, a
// connection cut, a 2xx reply that does not read; a record of unknown outcome
// is kept), `unwritten` when the task was accepted but its record cannot be
// written yet (twice: once more through a whole rewrite; its text names the
// task id, a "[FAIL]" line of the UI log holds the record, and it is written
// later).
// A user-path record also names the account that submitted it (`account`),
// and every record its submit id (`submit_id`).
std::pair<QString, Json> api_submit(const GenContext& ctx, const SubmitArgs& args);
std::pair<QString, Json> api_submit(const SubmitArgs& args);

// The planned output name for `kind` at `now`.
QString planned_out_name(const QString& kind, const QDateTime& now);

}  // namespace ovx
