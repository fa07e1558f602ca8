#include "ui/startup/signals.h"

#include "common/threads.h"
#include "config/process_registry.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ovx {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void on_signal(int)
{
    const int saved = errno;
    g_requested.store(true);
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

QPointer<QSocketNotifier>& notifier_slot()
{
    static QPointer<QSocketNotifier> n;
    return n;
}

}  // namespace

void install_termination_handler()
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

bool termination_requested()
{
    return g_requested.load();
}

void on_termination_request(std::function<void()> on_request)
{
    if (g_pipe[0] < 0 || !QCoreApplication::instance())
        return;
    QPointer<QSocketNotifier>& slot = notifier_slot();
    delete slot.data();
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    slot = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, on_request = std::move(on_request)] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        notifier->setEnabled(false);  // one request is enough
        run_guarded(QStringLiteral("termination request"), on_request);
    });
}

void end_on_termination_request(const std::function<void()>& window_farewell)
{
    if (window_farewell)
        window_farewell();
    quietly([&] { kill_active_procs(); });
    // exit(), not quit(): quit() first sends every window a close request
    // (which may be answered with the prompt) and does nothing at all before
    // the main loop runs, e.g. while the start-up warning box is open.
    QCoreApplication::exit(0);
}

}  // namespace ovx
