#pragma once
// The clock the engine's stores read: seconds since the epoch (with fraction),
// from which the local calendar day is taken. Stores are built with one, so a
// test can put them on any day.

#include <QDate>

#include <functional>

namespace ovx::mix {

using WallClock = std::function<double()>;

// The real wall clock.
double wall_now();
// The local calendar day of a moment.
QDate local_day(double epoch_s);

}  // namespace ovx::mix
