#pragma once
// Runs the event loop until a condition holds (generous limit, no fixed sleeps).

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include "support/test_time.h"

namespace ovx::test {

template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    return spin_until_limit(pred, limit);
}

}  // namespace ovx::test
