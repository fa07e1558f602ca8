/*
 * Builds the timing set the card part runs on: wall time from Qt, monotonic time from std::chrono,
 * and timers that are Qt child objects reached through the WinTimer interface.
 */
#include "session/card_timing.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>

namespace ovx {

namespace {

class QtWinTimer : public QTimer, public WinTimer {
public:
    QtWinTimer(QObject* owner, bool single_shot, std::function<void()> fire) : QTimer(owner)
    {
        setSingleShot(single_shot);
        // The timer is its own connection context, so the callback runs on the timer's thread and
        // the connection ends with it.
        connect(this, &QTimer::timeout, this, std::move(fire));
    }
    void start(int ms) override { QTimer::start(ms); }
    void stop() override { QTimer::stop(); }
    bool active() const override { return isActive(); }
    int interval() const override { return QTimer::interval(); }
};

}  // namespace

CardTiming CardTiming::system()
{
    CardTiming t;
    t.wall = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    // The epoch of steady_clock is unspecified, so only differences between two readings mean
    // anything.
    t.mono = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    t.timer = [](QObject* owner, bool single_shot, std::function<void()> fire) -> WinTimer* {
        return new QtWinTimer(owner, single_shot, std::move(fire));
    };
    t.later = [](QObject* owner, int ms, std::function<void()> fn) { QTimer::singleShot(ms, owner, std::move(fn)); };
    return t;
}

}  // namespace ovx
