#include "platform/installer.h"
#include "platform/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ovx::platform {

namespace {


// Closes every descriptor from `from` to `to` (inclusive); only
// async-signal-safe calls, as it runs between fork and exec.
void close_span(int from, unsigned to)
{
    if (from < 0 || unsigned(from) > to)
        return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, unsigned(from), to, 0u) == 0)
        return;
#endif
    const unsigned last = to > 65535u ? 65535u : to;
    for (unsigned fd = unsigned(from); fd <= last; ++fd)
        ::close(int(fd));
}

}  // namespace

bool start_installer(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(path);
    const QByteArray exe = QFile::encodeName(info.absoluteFilePath());
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    struct stat st {};
    if (::stat(exe.constData(), &st) != 0)
        return fail(errno_text(errno) + QStringLiteral(": '") + path + QLatin1Char('\''));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file: '") + path + QLatin1Char('\''));
    if (::chmod(exe.constData(), 0700) != 0)
        return fail(errno_text(errno) + QStringLiteral(": '") + path + QLatin1Char('\''));

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(errno_text(errno));
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    QByteArray arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};

    const pid_t mid = ::fork();
    if (mid < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (null_fd >= 0)
            ::close(null_fd);
        return fail(errno_text(e));
    }
    if (mid == 0) {
        // A new session, then a grandchild that init adopts once we exit:
        // nothing is left for us to reap.
        ::setsid();
        const pid_t gc = ::fork();
        if (gc != 0)
            ::_exit(gc < 0 ? 1 : 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            ::sigaction(s, &dfl, nullptr);  // what we ignore, it should not
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Both kept above the standard streams before they are replaced.
        const int err_fd = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
        const int nul = null_fd >= 0 ? ::fcntl(null_fd, F_DUPFD_CLOEXEC, 3) : -1;
        if (nul >= 0) {
            ::dup2(nul, 0);
            ::dup2(nul, 1);
            ::dup2(nul, 2);
        }
        if (err_fd >= 3) {
            close_span(3, unsigned(err_fd) - 1);
            close_span(err_fd + 1, ~0u);
        } else {
            close_span(3, ~0u);
        }
        if (::chdir(dir.constData()) != 0) {
            // The folder is only a courtesy; the installer runs anyway.
        }
        ::execve(exe.constData(), argv, environ);
        const int e = errno;
        if (err_fd >= 0) {
            ssize_t w = ::write(err_fd, &e, sizeof e);
            (void)w;
        }
        ::_exit(127);
    }
    ::close(report[1]);
    if (null_fd >= 0)
        ::close(null_fd);
    int status = 0;
    while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes at a successful exec; an errno comes through on a failed one.
    int exec_errno = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(QStringLiteral("fork failed"));
    if (n == ssize_t(sizeof exec_errno))
        return fail(errno_text(exec_errno) + QStringLiteral(": '") + path + QLatin1Char('\''));
    return true;
}

}  // namespace ovx::platform
