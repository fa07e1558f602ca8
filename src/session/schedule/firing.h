#pragma once
// When a plan runs. Every 20 seconds the window asks, for the present moment,
// which plan is due now (fire it), which is due now while a run is busy
// (queue it), and which passed today without running (offer it). The answers
// are taken on real instants of the day in the clock's time zone: a time the
// clocks skip in spring falls due at the end of the skipped hour, and a time
// the clocks pass twice in autumn is one plan run that day.

#include "common/json.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QTimeZone>

namespace ovx::schedule {

// The zone a clock reading is told in (its own zone, or the system's).
QTimeZone zone_of(const QDateTime& now);
// The local day of a clock reading.
QDate day_of(const QDateTime& now);

// The instants at which the wall clock of `zone` shows `t` on `day`: one on
// an ordinary day, two (earlier first) in a repeated hour, and for a time in
// a skipped hour the one instant at which the skip ends.
QList<QDateTime> occurrences(const QDate& day, const QTime& t, const QTimeZone& zone);

// Where a plan's time stands at `now`.
struct Due {
    enum Kind { Unreadable, NotYet, OnTime, Missed } kind = Unreadable;
    long long late_sec = 0;  // Missed: whole seconds since the latest passed occurrence
};
Due judge(const QString& time, const QDateTime& now);

// One tick over plans sorted by time: the first on-time plan to fire (the
// walk stops there), else the first missed one to offer. Disabled plans,
// plans stamped `last` or `skipped` for today and unreadable times are passed.
struct TickDecision {
    int hit = -1;     // index into the plans
    int missed = -1;  // index into the plans
    long long missed_sec = 0;
};
TickDecision decide_tick(const Json& sorted_plans, const QDateTime& now);

// The queue entry that runs a plan later: scope (its mode, null for all),
// group, block (null for every block), and the plan's time and mode.
Json pending_batch(const Json& plan);

inline constexpr int QUEUE_MAX = 5;

// While a run is busy: every enabled plan that is on time now and not yet
// handled today is appended to `queue` (while it holds fewer than QUEUE_MAX)
// and stamped `last` in `sorted_plans` (its `skipped` dropped). Plans turned
// away by a full queue stay unstamped.
struct QueueResult {
    QStringList queued;  // times of the queued plans, in queue order
    QStringList dropped; // times turned away by a full queue
};
QueueResult queue_on_time(Json& sorted_plans, QList<Json>& queue, const QDateTime& now);

// The queued times as the log lists them: ['08:00', '08:30'].
QString list_text(const QStringList& items);

}  // namespace ovx::schedule
