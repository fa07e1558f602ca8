#pragma once
// One instance at a time: an exclusive lock on a file, held for the life of the
// process (it dies with the process, so a crashed instance never blocks a
// later start), and a short message to the running instance's local socket.

#include <QByteArray>
#include <QString>

#include <memory>

namespace ovx::platform {

// $XDG_RUNTIME_DIR when it is a folder of ours (owned by us, closed to
// others), else our private temp folder.
QString user_runtime_dir();

class InstanceLock {
public:
    // The lock on `lock_file` (created 0600 when missing, never through a
    // symbolic link); null when another live process holds it or it cannot be
    // taken at all (*err: EWOULDBLOCK when held, else why it failed, and *why
    // says so in the operator's words). Not inherited by the children we start.
    //
    // What counts is the lock call, not who made the file: a file we cannot
    // open (left by a start as another user) in a folder of ours is replaced
    // by a new one, unless a live process holds a lock on it. A link or a
    // folder in its place is refused.
    static std::unique_ptr<InstanceLock> acquire(const QString& lock_file, int* err = nullptr, QString* why = nullptr);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

// An exclusive advisory lock (flock) on an existing file or folder, waited for
// and held while the object lives: processes that save one file through it
// take turns. held() is false when the path could not be opened or locked;
// the caller then goes on without it.
class FlockGuard {
public:
    explicit FlockGuard(const QString& path);
    ~FlockGuard();
    FlockGuard(const FlockGuard&) = delete;
    FlockGuard& operator=(const FlockGuard&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct LocalSendTiming {
    int tries = 5;
    int connect_ms = 300;
    int pause_ms = 300;
    int write_ms = 500;
};

// Connects to the local (unix domain) socket at `socket_path`, trying up to
// `t.tries` times, and writes `message`. True when all of it was written.
// Blocking; needs no application object.
bool send_local_message(const QString& socket_path, const QByteArray& message, const LocalSendTiming& t = {});

}  // namespace ovx::platform
