#include "platform/instance_lock.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ovx::platform {

QString user_runtime_dir()
{
    const QByteArray rt = qgetenv("XDG_RUNTIME_DIR");
    if (!rt.isEmpty() && rt.startsWith('/')) {
        struct stat st {};
        if (::lstat(rt.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 0077) == 0)
            return QDir::cleanPath(QFile::decodeName(rt));
    }
    return private_temp_dir();
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& lock_file, int* err)
{
    const QByteArray path = QFile::encodeName(lock_file);
    // O_CLOEXEC: a child we start must never keep the lock alive after us.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (err)
            *err = errno;
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (err)
            *err = errno;
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

FlockGuard::FlockGuard(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

FlockGuard::~FlockGuard()
{
    if (fd_ >= 0)
        ::close(fd_);
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

bool wait_fd(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & events);
}

int connect_once(const QByteArray& path, int ms)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(addr.sun_path)) {
        ::close(fd);
        return -1;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        return fd;
    if (errno == EINPROGRESS || errno == EAGAIN) {
        if (wait_fd(fd, POLLOUT, ms)) {
            int err = 0;
            socklen_t len = sizeof(err);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                return fd;
        }
    }
    ::close(fd);
    return -1;
}

}  // namespace

bool send_local_message(const QString& socket_path, const QByteArray& message, const LocalSendTiming& t)
{
    const QByteArray path = QFile::encodeName(socket_path);
    int fd = -1;
    for (int i = 0; i < t.tries; ++i) {
        fd = connect_once(path, t.connect_ms);
        if (fd >= 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(t.pause_ms));
    }
    if (fd < 0)
        return false;
    const size_t len = size_t(message.size());
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.write_ms);
    while (done < len) {
        const ssize_t n = ::send(fd, message.constData() + done, len - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() > 0 && wait_fd(fd, POLLOUT, int(left.count())))
                continue;
        }
        break;
    }
    ::close(fd);
    return done == len;
}

}  // namespace ovx::platform
