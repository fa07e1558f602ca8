#pragma once
// Runs the event loop until a condition holds (generous limit, no fixed sleeps).

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

namespace ovx::test {

template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace ovx::test
