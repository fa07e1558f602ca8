#pragma once
// The registry of the program's live threads and the one route for errors that
// would otherwise escape a thread, a slot or a timer callback.
//
// Every thread the program starts registers itself for its lifetime (ThreadScope,
// or start_thread which does it for you) with a name and a daemon mark. The exit
// path waits a bounded time for the non-daemon ones; daemon threads never delay
// the end of the process.
//
// Every entry point (thread body, slot, timer lambda) runs its work inside
// run_guarded(), which hands an escaping exception to the installed hook (the
// desktop program's hook writes "[异常] …" to the UI log) and lets the caller go on.
// A step whose failure is deliberately ignored runs inside quietly().

#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace ovx {

struct ThreadState;  // shared between the registry and the running thread

// One live thread as the registry saw it when the snapshot was taken.
struct LiveThread {
    QString name;
    bool daemon = false;
    bool is_current = false;  // the thread that asked for the snapshot
    std::shared_ptr<ThreadState> state;

    bool running() const;
    // Waits up to `timeout` for the thread to leave its body; true once it has.
    bool wait(std::chrono::milliseconds timeout) const;
};

// Registers the calling thread from construction to destruction.
class ThreadScope {
public:
    ThreadScope(const QString& name, bool daemon);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    friend bool start_thread(const QString&, bool, std::function<void()>);
    // Takes over a state that start_thread has already put in the registry.
    explicit ThreadScope(std::shared_ptr<ThreadState> adopted);
    std::shared_ptr<ThreadState> state_;
};

// Live threads in the order they registered (the UI thread registers first).
std::vector<LiveThread> live_threads();

// Waits up to `limit` for every registered thread but the caller, daemon ones
// too, to leave its body; returns the names of those still running. For the
// end of a process that returns from main: its static objects go after this,
// and no thread may still be using one.
QStringList wait_threads_ended(std::chrono::milliseconds limit);

// Starts a detached thread that registers itself under `name`, runs `body`
// through run_guarded and unregisters on the way out. False when no thread
// could be started (the caller may then run the work itself).
bool start_thread(const QString& name, bool daemon, std::function<void()> body);

// ---- uncaught errors ----

// `where` names the entry point (slot, timer, thread) the error escaped from.
using ExceptionHook = std::function<void(const QString& where, std::exception_ptr error)>;

// Installs the process-wide hook (replacing any earlier one). Without a hook
// the report goes to standard error only.
void set_exception_hook(ExceptionHook hook);

// Hands an error to the hook; never throws.
void report_uncaught(const QString& where, std::exception_ptr error) noexcept;

// Runs fn; an exception that leaves it goes to report_uncaught and is dropped.
template <class F>
void run_guarded(const QString& where, F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        report_uncaught(where, std::current_exception());
    }
}

// A slot or timer callback whose errors go to the exception hook instead of
// escaping into the toolkit; `where` names it in the report.
template <class F>
auto guarded_slot(const char* where, F fn)
{
    return [where, fn](auto&&...) mutable { run_guarded(QString::fromUtf8(where), fn); };
}

// Runs one optional step whose failure changes nothing for the caller: what it
// throws is dropped without a trace. The one word for a deliberate swallow, so
// that every one of them can be found; an error that matters goes to
// run_guarded instead.
template <class F>
void quietly(F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
    }
}

// The report of an error: the entry point it escaped from, then its type and
// message, each line ending with a line break.
QString format_exception(const QString& where, std::exception_ptr error);
// "type: message" of an error (its own message only, for short reports).
QString exception_text(std::exception_ptr error);

}  // namespace ovx
