#pragma once
// What a widget benchmark program may add to the shared main
// (gui_bench_main.cpp). That main makes an offscreen GUI application with the
// C number locale, the Fusion style and soft message boxes, points the program
// folder at a temporary one, then runs the benchmarks.

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>
#include <memory>

namespace ovx::bench {

struct GuiBenchSteps {
    // Before the application exists (environment variables).
    std::function<void()> before_app;
    // Makes the application, for one that must be a subclass; a plain
    // QApplication when empty.
    std::function<std::unique_ptr<QApplication>(int& argc, char** argv)> make_app;
    // Once the application and the program folder exist, before the first benchmark.
    std::function<void()> before_run;
    // After the last benchmark, while the application still exists.
    std::function<void()> after_run;
};

// Registers the program's steps; call it once, from a namespace-scope
// constant's initialiser. Returns true.
bool set_gui_bench_steps(GuiBenchSteps steps);

// Waits, turning the event loop, until `done` holds or `ms` pass. A light
// timer wakes the blocking wait now and then; the wait itself costs the UI
// thread no time.
template <class F>
bool wait_until(F done, int ms)
{
    QTimer wake;
    wake.start(20);
    QDeadlineTimer until(ms);
    while (!done() && !until.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

}  // namespace ovx::bench
