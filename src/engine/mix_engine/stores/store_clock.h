#pragma once
// The clock the engine's stores read: seconds since the epoch (with fraction),
// from which the local calendar day is taken. Stores are built with one, so a
// test can put them on any day.
//
// A clock can be wrong: set back, the stores find files of a day after today
// (their records still count; daily counts of a day more than LATER_DAY_GRACE
// days ahead are kept aside for that day); set ahead, every file looks old
// (nothing is deleted on that reading alone). Either is said once in the UI log.

#include <QDate>
#include <QString>

#include <functional>

namespace ovx::mix {

using WallClock = std::function<double()>;

// Daily counts (clip uses, overlay uses, today's combinations) stored for a
// day at most this many days after today still count today: the clock was
// set back. A file of a later day is another day's.
inline constexpr int LATER_DAY_GRACE = 2;

// The real wall clock.
double wall_now();
// The local calendar day of a moment.
QDate local_day(double epoch_s);

// One "[WARN]" under `where` per (today, later) pair in this process: the
// store found a file of day `later`, after today by the clock.
void note_clock_behind(const QString& where, const QDate& today, const QDate& later, const QString& file);
// One "[WARN]" per (today, last) pair: the clock reads `today`, but before a
// jump of the days the store's files were last written on `last`: the
// deletion of old files waits until later days confirm the clock.
void note_clock_ahead(const QString& where, const QDate& today, const QDate& last, const QString& what);

}  // namespace ovx::mix
