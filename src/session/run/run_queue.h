#pragma once
// What the run side keeps that needs no widget: the timed batches that wait
// for the current run to end, the counts of the outputs line and the run
// clock. The window holds one in its run state and asks it; the cards of a
// batch and what they show stay with the window.
//
// UI thread only.

#include "common/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace ovx {

// A waiting timed batch: a map with `scope` (a mode, or null/empty for every
// mode), `group` and `block` (null/empty for every one), and from the timed
// runs `time` and `mode` (which stands in for `scope` when that key is missing).
using PendingBatch = Json;
inline constexpr int PENDING_MAX = 5;
PendingBatch pending_batch_of(const std::optional<QString>& scope, const std::optional<QString>& group,
                              const std::optional<QString>& block);
// A key as run_all takes it: none for a missing or null value, else its text.
std::optional<QString> pending_value(const PendingBatch& p, const char* key);
// The entry's scope: `scope` when it has that key, else its `mode` (empty: none).
std::optional<QString> pending_scope(const PendingBatch& p);

class RunQueue {
public:
    // ---- timed batches that fall due while a run is busy ----
    // Queues a request behind the others; none (and nothing queued) when
    // PENDING_MAX already wait, else how many wait now. Writes the log line
    // of either outcome.
    std::optional<int> offer_timed(const std::optional<QString>& scope, const std::optional<QString>& group,
                                   const std::optional<QString>& block);
    // The oldest waiting batch, taken out of the line, with its log line;
    // none when nothing waits.
    std::optional<PendingBatch> take_timed();
    // Drops every waiting batch (Stop), with its log line when any waited.
    void cancel_timed();
    bool has_timed() const { return !timed_.isEmpty(); }
    // The line itself, oldest first; the timed runs add what falls due while
    // a run is busy straight to it.
    QList<PendingBatch>& timed() { return timed_; }
    const QList<PendingBatch>& timed() const { return timed_; }

    // ---- the outputs line's counts, from the start of the latest run ----
    void reset_counts();
    void count_ok(int outputs);
    void count_failure(int n = 1);
    int ok_count() const { return ok_; }
    int failure_count() const { return failed_; }

    // ---- the run clock ----
    // Starts it at `now` (seconds since the epoch) with no status line; false
    // when it runs already, which keeps its start.
    bool start_clock(double now);
    void stop_clock();
    bool clock_running() const { return t0_ != 0.0; }
    // The worker's latest status line, shown after the time.
    void set_clock_status(const QString& line) { last_status_ = line; }
    // The notice line while the clock runs ("⏳ 运行中 mm:ss · status");
    // none while it is stopped.
    std::optional<QString> clock_text(double now) const;

private:
    QList<PendingBatch> timed_;
    int ok_ = 0;
    int failed_ = 0;
    double t0_ = 0.0;  // 0 while stopped
    QString last_status_;
};

}  // namespace ovx
