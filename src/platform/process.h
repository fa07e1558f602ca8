#pragma once
// Child processes started without a terminal, in their own process group, and
// killed together with everything they started.
//
// A Child owns its process until it has been reaped; every signal it sends goes
// through a pidfd (or a pid that cannot have been reused because it is not yet
// reaped), so an unrelated process that later gets the same number is never hit.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace ovx::platform {

enum class Stream {
    Null,     // /dev/null
    Pipe,     // captured by communicate()
    Inherit,  // our own stdout/stderr
    File,     // appended to a file (out_file / err_file)
    ToStdout  // stderr only: into whatever stdout goes to
};

struct SpawnOptions {
    bool low_priority = true;  // nice 10 (below normal); false keeps our own priority
    bool own_group = true;     // a process group of its own, so a tree kill reaches its children
    // SIGKILL to the child when the thread that started it ends, the program's
    // death (a kill, a crash) included. Only for a child that the starting
    // thread waits for: a child handed to another thread would die early.
    bool die_with_parent = false;
    Stream out = Stream::Null;
    Stream err = Stream::Null;
    QString out_file;
    QString err_file;
    QString cwd;
    QStringList env_set;    // "NAME=value", added to or replacing our environment
    QStringList env_unset;  // names removed from the environment
};

// Resolves a program name as the shell would: a name with a "/" is taken as it
// is, a bare name is looked up in PATH. Empty when nothing executable is found.
QString find_program(const QString& program);

// What the registry of running children needs of a started process. Child is
// the real one; tests give fakes.
class ProcessHandle {
public:
    virtual ~ProcessHandle() = default;
    virtual pid_t pid() const = 0;                         // 0 or less: none
    virtual std::optional<int> poll() = 0;                 // exit status once ended
    virtual std::optional<int> wait(int timeout_ms) = 0;   // negative: no limit
    virtual bool kill() = 0;                               // the process itself
    virtual void kill_tree() = 0;                          // it and all it started
};

class Child final : public ProcessHandle {
public:
    struct Collected {
        QByteArray out;
        QByteArray err;
        bool timed_out = false;  // the deadline passed; the tree was killed
        bool aborted = false;    // the abort test said stop; the tree was killed
        std::optional<int> status;
    };

    // Starts program with args. Null and *error set when it cannot be started
    // (not found, not executable, fork failure).
    static std::shared_ptr<Child> start(const QString& program, const QStringList& args,
                                        const SpawnOptions& opts, QString* error = nullptr);

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // a child still running at this point is killed with its tree and reaped

    pid_t pid() const override { return pid_; }

    // Exit status once the child has ended (and reaps it): the exit code, or
    // minus the signal number when a signal ended it. Empty while it runs.
    std::optional<int> poll() override;
    // Waits up to timeout_ms (negative: no limit). Empty when still running.
    std::optional<int> wait(int timeout_ms = -1) override;
    bool running() { return !poll().has_value(); }

    // SIGKILL to the process itself; false when it had already been reaped.
    bool kill() override;
    // Ends it, its process group and every descendant, also those forked while
    // the kill runs (see kill_tree_of).
    void kill_tree() override;

    // Reads the captured pipes until the child has ended and they are closed, the
    // deadline passes (timeout_ms < 0: none) or should_stop() answers true
    // (polled about every 100 ms). On time-out or stop the tree is killed and
    // reaped before returning. Once the child has ended, the pipes are read for
    // a short grace only: a process it left running that still holds them open
    // does not delay the result, which carries the child's own exit status.
    Collected communicate(int timeout_ms, const std::function<bool()>& should_stop = {});

    // The read ends of captured pipes (-1 when not captured); for callers that
    // stream output themselves (progress parsing).
    int out_fd() const { return out_fd_; }
    int err_fd() const { return err_fd_; }

private:
    Child() = default;
    bool reap_locked(int options);
    void close_fds();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool own_group_ = true;
    std::mutex mu_;  // guards reaping against signalling
    bool reaped_ = false;
    int status_ = 0;
};

// Starts a program that outlives us (an installer, a file opener): no tracking,
// no reaping left to do, its own session. False when it could not be started.
bool start_detached(const QString& program, const QStringList& args, QString* error = nullptr);

}  // namespace ovx::platform
