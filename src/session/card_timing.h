#pragma once
// The clocks and timers of the window's card part (saves, idle scans, delayed
// scans), in one replaceable set: the program uses the real ones; tests put in
// a clock and timers they move by hand.

#include <QObject>

#include <functional>

namespace ovx {

// A timer owned by a QObject (and deleted with it) that calls its callback on
// the owner's thread.
class WinTimer {
public:
    virtual ~WinTimer() = default;
    // Starts the timer with `ms`, restarting it when it runs.
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
    // The last interval it was started with.
    virtual int interval() const = 0;
};

struct CardTiming {
    std::function<double()> wall;  // seconds since the epoch, with fraction
    std::function<double()> mono;  // monotonic seconds
    // A new timer of `owner` that calls `fire` on each timeout.
    std::function<WinTimer*(QObject* owner, bool single_shot, std::function<void()> fire)> timer;
    // Calls `fn` once, `ms` later, on `owner`'s thread while `owner` lives.
    std::function<void(QObject* owner, int ms, std::function<void()> fn)> later;

    // The toolkit's timers and the system clocks.
    static CardTiming system();
};

}  // namespace ovx
