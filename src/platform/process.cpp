#include "platform/process.h"

#include "platform/tree_kill.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ovx::platform {

namespace {

constexpr int kBelowNormalNice = 10;
// How long the pipes are still read after the child has ended.
constexpr int kAfterExitGraceMs = 300;

int decode_status(int st)
{
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    if (WIFSIGNALED(st))
        return -WTERMSIG(st);
    return -1;
}

struct CStrings {
    std::vector<QByteArray> store;
    std::vector<char*> ptrs;
    void add(const QByteArray& s) { store.push_back(s); }
    char** finish()
    {
        ptrs.clear();
        for (auto& s : store)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

void build_env(const SpawnOptions& o, CStrings& env)
{
    for (char** e = environ; e && *e; ++e) {
        QByteArray kv(*e);
        const QByteArray name = kv.left(kv.indexOf('='));
        bool drop = false;
        for (const auto& u : o.env_unset)
            if (u.toUtf8() == name)
                drop = true;
        for (const auto& s : o.env_set)
            if (s.toUtf8().left(s.toUtf8().indexOf('=')) == name)
                drop = true;
        if (!drop)
            env.add(kv);
    }
    for (const auto& s : o.env_set)
        env.add(s.toUtf8());
}

// Opens the file a stream goes to before the child starts: the child makes
// no call that could fail for a reason worth reporting but chdir and execve.
int open_target(Stream s, const QString& file)
{
    if (s == Stream::Null)
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (s == Stream::File)
        return ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return -1;
}

// What the child does between its start and execve, all of it prepared by
// the parent. The child shares the parent's memory (see spawn_child), so it
// only makes system calls: no allocation, no lock, nothing another thread
// could hold.
struct ChildSetup {
    const char* exe = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* cwd = nullptr;  // empty: keep ours
    bool own_group = true;
    bool die_with_parent = false;
    pid_t parent = 0;
    int nice = 0;
    bool set_nice = false;
    int in_fd = -1;     // onto 0
    int out_fd = -1;    // onto 1
    int err_fd = -1;    // onto 2
    bool err_to_out = false;
    volatile int error = 0;  // the errno of a failed chdir or execve
    int error_fd = -1;       // without shared memory: where that errno goes
};

[[noreturn]] void fail_child(ChildSetup& s, int err)
{
    s.error = err;
    if (s.error_fd >= 0) {
        const char* p = reinterpret_cast<const char*>(&err);
        for (std::size_t left = sizeof err; left > 0;) {
            const ssize_t n = ::write(s.error_fd, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            p += n;
            left -= std::size_t(n);
        }
    }
    ::_exit(127);
}

int child_main(void* arg)
{
    ChildSetup& s = *static_cast<ChildSetup*>(arg);
    // Every handler of ours goes back to the default before any signal can
    // come in: a handler run here would run on the parent's memory.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0)
            continue;
        const bool caught = (old.sa_flags & SA_SIGINFO) ? old.sa_sigaction != nullptr
                                                        : (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
        if (caught || sig == SIGPIPE || sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGCHLD ||
            sig == SIGQUIT) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(sig, &dfl, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (s.own_group)
        ::setpgid(0, 0);
    if (s.die_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the request was made.
        if (::getppid() != s.parent)
            ::_exit(127);
    }
    if (s.set_nice)
        ::setpriority(PRIO_PROCESS, 0, s.nice);
    if (s.in_fd >= 0)
        ::dup2(s.in_fd, 0);
    if (s.out_fd >= 0)
        ::dup2(s.out_fd, 1);
    if (s.err_to_out)
        ::dup2(1, 2);
    else if (s.err_fd >= 0)
        ::dup2(s.err_fd, 2);
    if (s.cwd && *s.cwd && ::chdir(s.cwd) != 0)
        fail_child(s, errno);
    ::execve(s.exe, s.argv, s.envp);
    fail_child(s, errno);
    return 127;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kShareMemory = false;  // the sanitizers' runtimes would run in the child on our memory
#else
constexpr bool kShareMemory = true;
#endif

// Starts the child and returns once it has called execve or given up: its pid,
// or -1 with errno. The window's process is large: fork() would copy its page
// tables with the memory map locked (every thread's page faults wait) and leave
// each page write-protected, so that the UI thread's next writes fault again.
// The child borrows our memory and a stack of its own instead, and this thread
// waits until it has exec'd (CLONE_VFORK); signals stay blocked meanwhile in
// this thread, and the child resets its handlers before it lets any in.
pid_t spawn_child(ChildSetup& s)
{
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid;
    if (kShareMemory) {
        constexpr std::size_t kStack = 64 * 1024;
        const std::unique_ptr<char[]> stack(new (std::nothrow) char[kStack]);
        if (!stack) {
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
            errno = ENOMEM;
            return -1;
        }
        // Stacks grow down on every architecture we build for.
        void* top = reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(stack.get() + kStack)) & ~std::uintptr_t(15));
        pid = ::clone(child_main, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &s);
    } else {
        // The child's errno comes through a pipe that execve closes; reading
        // it to its end also waits for the exec, as CLONE_VFORK does.
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            const int e = errno;
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
            errno = e;
            return -1;
        }
        s.error_fd = pipe_fds[1];
        pid = ::fork();
        const int e = errno;
        if (pid == 0)
            ::_exit(child_main(&s));
        ::close(pipe_fds[1]);
        if (pid > 0) {
            int child_errno = 0;
            ssize_t n;
            do {
                n = ::read(pipe_fds[0], &child_errno, sizeof child_errno);
            } while (n < 0 && errno == EINTR);
            if (n == sizeof child_errno)
                s.error = child_errno;
        }
        ::close(pipe_fds[0]);
        errno = e;
    }
    const int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return pid;
}

}  // namespace

QString find_program(const QString& program)
{
    if (program.isEmpty())
        return {};
    auto executable = [](const QByteArray& p) { return ::access(p.constData(), X_OK) == 0; };
    if (program.contains('/')) {
        QFileInfo fi(program);
        return fi.isFile() && executable(QFile::encodeName(program)) ? program : QString();
    }
    const QByteArray path = qgetenv("PATH").isEmpty() ? QByteArray("/usr/local/bin:/usr/bin:/bin") : qgetenv("PATH");
    for (const QByteArray& dir : path.split(':')) {
        const QString cand = (dir.isEmpty() ? QStringLiteral(".") : QFile::decodeName(dir)) + '/' + program;
        QFileInfo fi(cand);
        if (fi.isFile() && executable(QFile::encodeName(cand)))
            return cand;
    }
    return {};
}

std::shared_ptr<Child> Child::start(const QString& program, const QStringList& args, const SpawnOptions& o,
                                    QString* error)
{
    auto fail = [&](const QString& why) -> std::shared_ptr<Child> {
        if (error)
            *error = why;
        return nullptr;
    };
    const QString exe = find_program(program);
    if (exe.isEmpty())
        return fail(QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(program));

    CStrings argv;
    argv.add(QFile::encodeName(exe));
    for (const auto& a : args)
        argv.add(a.toUtf8());
    CStrings envp;
    build_env(o, envp);
    char** argvp = argv.finish();
    char** envpp = envp.finish();
    const QByteArray exe_path = QFile::encodeName(exe);
    const QByteArray cwd = QFile::encodeName(o.cwd);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    int out_target = -1, err_target = -1;
    auto cleanup = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], out_target, err_target})
            if (fd >= 0)
                ::close(fd);
    };
    if (o.out == Stream::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return cleanup(), fail(QString::fromLocal8Bit(strerror(errno)));
    if (o.err == Stream::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return cleanup(), fail(QString::fromLocal8Bit(strerror(errno)));
    out_target = open_target(o.out, o.out_file);
    err_target = open_target(o.err, o.err_file);
    if ((o.out == Stream::File && out_target < 0) || (o.err == Stream::File && err_target < 0))
        return cleanup(), fail(QString::fromLocal8Bit(strerror(errno)));
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const int cur_nice = getpriority(PRIO_PROCESS, 0);
    const int want_nice = o.low_priority ? std::max(cur_nice, kBelowNormalNice) : cur_nice;

    ChildSetup setup;
    setup.exe = exe_path.constData();
    setup.argv = argvp;
    setup.envp = envpp;
    setup.cwd = cwd.constData();
    setup.own_group = o.own_group;
    setup.die_with_parent = o.die_with_parent;
    setup.parent = ::getpid();
    setup.set_nice = want_nice != cur_nice;
    setup.nice = want_nice;
    setup.in_fd = null_in;
    setup.out_fd = o.out == Stream::Pipe ? out_pipe[1] : out_target;
    setup.err_to_out = o.err == Stream::ToStdout;
    setup.err_fd = o.err == Stream::Pipe ? err_pipe[1] : err_target;

    const pid_t pid = spawn_child(setup);
    const int spawn_errno = errno;
    if (null_in >= 0)
        ::close(null_in);
    if (out_pipe[1] >= 0)
        ::close(out_pipe[1]), out_pipe[1] = -1;
    if (err_pipe[1] >= 0)
        ::close(err_pipe[1]), err_pipe[1] = -1;
    if (out_target >= 0)
        ::close(out_target), out_target = -1;
    if (err_target >= 0)
        ::close(err_target), err_target = -1;
    if (pid < 0) {
        cleanup();
        return fail(QString::fromLocal8Bit(strerror(spawn_errno)));
    }

    // The child has set its group and called execve by now.
    auto c = std::shared_ptr<Child>(new Child());
    c->pid_ = pid;
    c->own_group_ = o.own_group;
    c->pidfd_ = pidfd_open_checked(pid);
    c->out_fd_ = out_pipe[0];
    c->err_fd_ = err_pipe[0];
    if (const int child_errno = setup.error) {
        c->wait(-1);
        return fail(QString::fromLocal8Bit(strerror(child_errno)));
    }
    return c;
}

Child::~Child()
{
    bool alive;
    {
        std::lock_guard lk(mu_);
        alive = !reaped_ && !reap_locked(WNOHANG);
    }
    if (alive) {
        kill_tree();
        wait(-1);
    }
    close_fds();
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

void Child::close_fds()
{
    if (out_fd_ >= 0)
        ::close(out_fd_), out_fd_ = -1;
    if (err_fd_ >= 0)
        ::close(err_fd_), err_fd_ = -1;
}

bool Child::reap_locked(int options)
{
    if (reaped_)
        return true;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, options);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        status_ = decode_status(st);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (a SIGCHLD handler of a library); treat as ended.
        reaped_ = true;
        status_ = -1;
        return true;
    }
    return false;
}

std::optional<int> Child::poll()
{
    std::lock_guard lk(mu_);
    if (reap_locked(WNOHANG))
        return status_;
    return std::nullopt;
}

std::optional<int> Child::wait(int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (auto s = poll())
            return s;
        int slice = 50;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            slice = int(std::min<long long>(left, 50));
        }
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, timeout_ms < 0 ? -1 : slice);
        } else {
            ::usleep(unsigned(std::min(slice, 10)) * 1000u);
        }
    }
}

bool Child::kill()
{
    std::lock_guard lk(mu_);
    if (reaped_)
        return false;
    if (pidfd_ >= 0 && pidfd_signal(pidfd_, SIGKILL))
        return true;
    return ::kill(pid_, SIGKILL) == 0;
}

void Child::kill_tree()
{
    std::lock_guard lk(mu_);
    if (reaped_)
        return;
    // While the leader is unreaped its pid (and group id) cannot be reused.
    kill_tree_of(pid_, pidfd_, own_group_);
}

Child::Collected Child::communicate(int timeout_ms, const std::function<bool()>& should_stop)
{
    using clock = std::chrono::steady_clock;
    Collected r;
    const bool limited = timeout_ms >= 0;
    const auto deadline = clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
    bool out_open = out_fd_ >= 0, err_open = err_fd_ >= 0;
    char buf[65536];

    // The pipes are read without blocking: a pipe that held exactly one full
    // buffer must not make us wait for output that may never come (past the
    // deadline, deaf to a stop). Each call reads a bounded amount, so a child
    // that writes without pause cannot keep us from the deadline either.
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto drain = [&](int fd, bool& open, QByteArray& into, int max_reads) {
        for (int reads = 0; reads < max_reads;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, n);
                ++reads;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            open = false;  // EOF or error
            return;
        }
    };
    constexpr int kReadsPerWake = 16;

    // Once the child has ended its result is final: what is still in the pipes
    // is read for a short while, but a process it left behind (a daemon that
    // kept our pipe as its output) must not hold the run open, nor turn a
    // finished run into a timed-out one.
    std::optional<clock::time_point> grace_end;

    for (;;) {
        const bool ended = poll().has_value();
        if (ended && !out_open && !err_open)
            break;
        int wait_ms = 100;
        if (ended) {
            if (!grace_end)
                grace_end = clock::now() + std::chrono::milliseconds(kAfterExitGraceMs);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*grace_end - clock::now()).count();
            if (left <= 0) {
                if (out_open)
                    drain(out_fd_, out_open, r.out, 64);
                if (err_open)
                    drain(err_fd_, err_open, r.err, 64);
                break;
            }
            wait_ms = int(std::min<long long>(left, wait_ms));
        } else {
            if (should_stop && should_stop()) {
                r.aborted = true;
                break;
            }
            if (limited) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
                if (left <= 0) {
                    r.timed_out = true;
                    break;
                }
                wait_ms = int(std::min<long long>(left, wait_ms));
            }
        }
        pollfd fds[3];
        int nf = 0;
        int oi = -1, ei = -1;
        if (out_open)
            oi = nf, fds[nf++] = {out_fd_, POLLIN, 0};
        if (err_open)
            ei = nf, fds[nf++] = {err_fd_, POLLIN, 0};
        if (!ended && pidfd_ >= 0)
            fds[nf++] = {pidfd_, POLLIN, 0};
        if (nf == 0) {
            ::usleep(10000);
            continue;
        }
        int pr = ::poll(fds, nfds_t(nf), wait_ms);
        if (pr < 0 && errno != EINTR)
            break;
        if (pr <= 0)
            continue;
        if (oi >= 0 && (fds[oi].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(out_fd_, out_open, r.out, kReadsPerWake);
        if (ei >= 0 && (fds[ei].revents & (POLLIN | POLLHUP | POLLERR)))
            drain(err_fd_, err_open, r.err, kReadsPerWake);
    }
    if (r.timed_out || r.aborted) {
        kill_tree();
        wait(-1);
        // Whatever is still buffered in the pipes belongs to the result; a
        // writer that escaped the kill cannot hold us here.
        if (out_open)
            drain(out_fd_, out_open, r.out, 64);
        if (err_open)
            drain(err_fd_, err_open, r.err, 64);
    }
    r.status = poll();
    close_fds();
    return r;
}

bool start_detached(const QString& program, const QStringList& args, QString* error)
{
    const QString exe = find_program(program);
    if (exe.isEmpty()) {
        if (error)
            *error = QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(program);
        return false;
    }
    CStrings argv;
    argv.add(QFile::encodeName(exe));
    for (const auto& a : args)
        argv.add(a.toUtf8());
    char** argvp = argv.finish();
    const QByteArray exe_path = QFile::encodeName(exe);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t mid = ::fork();
    if (mid < 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        if (null_fd >= 0)
            ::close(null_fd);
        return false;
    }
    if (mid == 0) {
        ::setsid();
        const pid_t gc = ::fork();
        if (gc != 0)
            ::_exit(gc < 0 ? 1 : 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        ::execve(exe_path.constData(), argvp, environ);
        ::_exit(127);
    }
    if (null_fd >= 0)
        ::close(null_fd);
    int st = 0;
    while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
    }
    const bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (!ok && error)
        *error = QStringLiteral("fork failed");
    return ok;
}

}  // namespace ovx::platform
