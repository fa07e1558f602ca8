/*
 * Keeps a registry of running threads so that an exit path can list them and wait for them, and
 * turns uncaught exceptions into text for a hook or stderr. A ThreadScope stands for one thread's
 * stay in the registry; start_thread() makes the entry itself and lets the new thread's scope
 * adopt it. LiveThread handles share the ThreadState, so they stay usable after the thread has
 * left. g_reg_mu guards the registry, each state's mu guards its done flag, and g_hook_mu guards
 * the hook.
 */
#include "common/threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cxxabi.h>
#include <mutex>
#include <thread>
#include <typeinfo>

namespace ovx {

// Only done changes under mu, with cv announcing it. The name, daemon flag and id are set before
// the entry can be read through the registry, or under g_reg_mu.
struct ThreadState {
    QString name;
    bool daemon = false;
    std::thread::id id;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

namespace {

std::mutex g_reg_mu;
// Never destroyed: a daemon thread may still leave the registry while the
// process is ending and its static objects go.
std::vector<std::shared_ptr<ThreadState>>& g_reg = *new std::vector<std::shared_ptr<ThreadState>>;

std::mutex g_hook_mu;
ExceptionHook g_hook;

QString demangle(const char* name)
{
    if (!name)
        return QStringLiteral("unknown");
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && d ? d : name);
    // __cxa_demangle() returns malloc'ed memory, or null on failure, which free() accepts.
    std::free(d);
    return out;
}

}  // namespace

bool LiveThread::running() const
{
    if (!state)
        return false;
    std::lock_guard lk(state->mu);
    return !state->done;
}

// A handle without state counts as ended. The result is done itself, so a thread that ends before
// the call or just at the timeout gives true.
bool LiveThread::wait(std::chrono::milliseconds timeout) const
{
    if (!state)
        return true;
    if (timeout.count() < 0)
        timeout = std::chrono::milliseconds(0);
    std::unique_lock lk(state->mu);
    return state->cv.wait_for(lk, timeout, [&] { return state->done; });
}

ThreadScope::ThreadScope(const QString& name, bool daemon) : state_(std::make_shared<ThreadState>())
{
    state_->name = name;
    state_->daemon = daemon;
    state_->id = std::this_thread::get_id();
    std::lock_guard lk(g_reg_mu);
    g_reg.push_back(state_);
}

// Does not register: the caller has already put this state in the registry.
ThreadScope::ThreadScope(std::shared_ptr<ThreadState> adopted) : state_(std::move(adopted)) {}

ThreadScope::~ThreadScope()
{
    {
        // Leaving the registry comes before done, so a thread whose wait() gave true no longer
        // shows up in live_threads(). The two locks are held one after the other, not nested.
        std::lock_guard lk(g_reg_mu);
        std::erase(g_reg, state_);
    }
    {
        std::lock_guard lk(state_->mu);
        state_->done = true;
    }
    state_->cv.notify_all();
}

std::vector<LiveThread> live_threads()
{
    const auto me = std::this_thread::get_id();
    std::lock_guard lk(g_reg_mu);
    std::vector<LiveThread> out;
    out.reserve(g_reg.size());
    for (const auto& s : g_reg)
        out.push_back({s->name, s->daemon, s->id == me, s});
    return out;
}

// Returns the names of the threads still running at the limit, daemon ones included, but not the
// caller, which would wait for itself. A limit of 0 makes a single pass.
QStringList wait_threads_ended(std::chrono::milliseconds limit)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    // Threads may start others while they end: look again until a pass finds
    // none running or the time is up.
    for (;;) {
        QStringList still;
        for (const LiveThread& t : live_threads()) {
            if (t.is_current)
                continue;
            // All waits share one deadline: with a limit of 100 ms, a first thread that takes 70
            // leaves 30 for the next.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            if (!t.wait(std::max(left, std::chrono::milliseconds(0))))
                still << t.name;
        }
        if (!still.isEmpty() || clock::now() >= deadline)
            return still;
        bool none = true;
        for (const LiveThread& t : live_threads())
            none = none && t.is_current;
        if (none)
            return {};
    }
}

bool start_thread(const QString& name, bool daemon, std::function<void()> body)
{
    auto state = std::make_shared<ThreadState>();
    state->name = name;
    state->daemon = daemon;
    try {
        // The thread is in the registry before this returns, so an exit path
        // that starts right after still waits for it. The registry lock is
        // held until then: a body that ends at once cannot leave the registry
        // before it is in it.
        std::lock_guard lk(g_reg_mu);
        g_reg.push_back(state);
        try {
            std::thread t([state, name, body = std::move(body)] {
                // The scope encloses run_guarded(), so the thread counts as running until the body
                // has returned. What the body captured may be destroyed after that.
                ThreadScope scope(state);
                run_guarded(QStringLiteral("线程 ") + name, body);
            });
            state->id = t.get_id();
            t.detach();
        } catch (...) {
            // No thread started, so no scope will remove the entry; left in, it would hold up
            // wait_threads_ended() until its limit.
            std::erase(g_reg, state);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void set_exception_hook(ExceptionHook hook)
{
    std::lock_guard lk(g_hook_mu);
    g_hook = std::move(hook);
}

QString exception_text(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("unknown: (no exception)");
    try {
        // Rethrowing is how the type behind an exception_ptr is reached: a std::runtime_error("x")
        // gives "std::runtime_error: x", a thrown 42 gives "int: (no message)".
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        const std::type_info* t = abi::__cxa_current_exception_type();
        return demangle(t ? t->name() : nullptr) + QStringLiteral(": (no message)");
    }
}

QString format_exception(const QString& where, std::exception_ptr error)
{
    // Only the heading goes through arg(), so a "%1" in the error's own text stays as it is.
    return QStringLiteral("未捕获异常，来自 %1\n").arg(where.isEmpty() ? QStringLiteral("?") : where) +
           exception_text(error) + '\n';
}

void report_uncaught(const QString& where, std::exception_ptr error) noexcept
{
    quietly([&] {
        ExceptionHook hook;
        {
            std::lock_guard lk(g_hook_mu);
            // The hook is copied and called without the lock, so it may itself call
            // set_exception_hook() without a deadlock.
            hook = g_hook;
        }
        if (hook) {
            hook(where, error);
            return;
        }
        const QByteArray text = format_exception(where, error).toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fflush(stderr);
    });
}

}  // namespace ovx
