#include "ui/startup/signals.h"

#include "common/threads.h"
#include "config/process_registry.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ovx {

namespace {

int g_pipe[2] = {-1, -1};

void on_signal(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &c, 1);
    errno = saved;
}

}  // namespace

void install_termination_handler(std::function<void()> on_request)
{
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, on_request] {
        char buf[16];
        while (::read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        notifier->setEnabled(false);  // one request is enough
        run_guarded(QStringLiteral("termination request"), on_request);
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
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
