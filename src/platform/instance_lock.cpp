/*
 * Keeps a second start out with flock on a lock file, and passes messages over a local stream
 * socket. InstanceLock::acquire gets a descriptor from open_lock_file, tries the lock without
 * waiting and hands the descriptor to the object, whose destructor closes it. The lock lives
 * exactly as long as that open file, so the kernel also drops it when the process dies. FlockGuard
 * uses the same kind of lock but waits for its turn. send_local_message connects with retries
 * through connect_once, then writes against a deadline.
 */
#include "platform/instance_lock.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace ovx::platform {

QString user_runtime_dir()
{
    const QByteArray rt = qgetenv("XDG_RUNTIME_DIR");
    if (!rt.isEmpty() && rt.startsWith('/')) {
        struct stat st {};
        // lstat does not follow a link, so a linked folder is refused here along with another
        // user's. Mode 0700 leaves 0 under the mask 0077 and passes; 0750 leaves 0050 and falls
        // through to the private temp folder.
        if (::lstat(rt.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 0077) == 0)
            return QDir::cleanPath(QFile::decodeName(rt));
    }
    return private_temp_dir();
}

namespace {

// O_CLOEXEC: a child we start must never keep the lock alive after us.
constexpr int kOpenFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;

// Whether the kernel lists a lock of a live process on that file
// (/proc/locks); true when it cannot tell.
bool locked_by_someone(const struct stat& st)
{
    QFile f(QStringLiteral("/proc/locks"));
    if (!f.open(QIODevice::ReadOnly))
        return true;
    // The kernel writes device numbers as two-digit hex and the inode in decimal: major 8, minor
    // 1, inode 123 gives " 08:01:123 ". The blanks on both sides keep inode 123 from matching
    // 1234.
    const QByteArray id = QByteArray(" ") +
                          QByteArray::number(qulonglong(major(st.st_dev)), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(qulonglong(minor(st.st_dev)), 16).rightJustified(2, '0') + ':' +
                          QByteArray::number(qulonglong(st.st_ino)) + ' ';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.contains(id))
            return true;
    return false;
}

// With fd at 0 or above, err is 0 and the file is open, possibly locked already. With fd at -1,
// err holds the errno, and an empty why goes with a lock that another start holds.
struct Opened {
    int fd = -1;
    int err = 0;
    QString why;
};

QString name_of(const QString& lock_file)
{
    return QFileInfo(lock_file).fileName();
}

// Opens (or makes) the lock file; a file of another user's that we may not
// open, in a folder of ours, is replaced while the folder itself is locked,
// so that two starts doing so at once end with one file.
Opened open_lock_file(const QString& lock_file)
{
    const QByteArray path = QFile::encodeName(lock_file);
    const QString name = name_of(lock_file);
    Opened o;
    o.fd = ::open(path.constData(), kOpenFlags | O_CREAT, 0600);
    if (o.fd >= 0)
        return o;
    o.err = errno;
    if (o.err == ELOOP) {
        o.why = QStringLiteral("程序文件夹里的锁文件 %1 是一个链接（指向别处），不是程序自己的文件").arg(name);
        return o;
    }
    if (o.err == EISDIR) {
        o.why = QStringLiteral("程序文件夹里的锁文件 %1 的位置被一个文件夹占着").arg(name);
        return o;
    }
    const QString folder = QFileInfo(lock_file).absolutePath();
    const QByteArray dir = QFile::encodeName(folder);
    struct stat dst {};
    struct stat fst {};
    const bool ours = ::lstat(dir.constData(), &dst) == 0 && S_ISDIR(dst.st_mode) && dst.st_uid == ::geteuid();
    const bool a_file = ::lstat(path.constData(), &fst) == 0 && S_ISREG(fst.st_mode);
    // Replacement is only tried for a permission failure on a regular file in a folder this user
    // owns. Anything else is reported as it is, so no link, folder or device is ever unlinked
    // here.
    if ((o.err != EACCES && o.err != EPERM) || !ours || !a_file) {
        o.why = QStringLiteral("程序文件夹里的锁文件 %1 打不开（%2）").arg(name, errno_text(o.err));
        return o;
    }
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::flock(dfd, LOCK_EX) != 0) {
        o.err = errno;
        if (dfd >= 0)
            ::close(dfd);
        o.why = QStringLiteral("程序文件夹里的锁文件 %1 打不开，也换不了（%2）").arg(name, errno_text(o.err));
        return o;
    }
    // Another start may have replaced it meanwhile: then it is ours to open.
    o.fd = ::open(path.constData(), kOpenFlags | O_CREAT, 0600);
    if (o.fd < 0 && ::lstat(path.constData(), &fst) == 0 && S_ISREG(fst.st_mode)) {
        if (locked_by_someone(fst)) {
            // A live start as another user holds it: this one cannot share the folder.
            o.err = EBUSY;
            o.why = QStringLiteral("程序文件夹正被以另一个用户身份（uid %1）启动的本程序使用，先关掉它再打开")
                        .arg(fst.st_uid);
        } else if (::unlink(path.constData()) == 0 || errno == ENOENT) {
            // A start that made it in between has it: then this one is the second.
            o.fd = ::open(path.constData(), kOpenFlags | O_CREAT, 0600);
        }
    }
    if (o.fd >= 0) {
        // Taken before the folder is let go: a start waiting there finds it held.
        o.err = ::flock(o.fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        if (o.err != 0) {
            ::close(o.fd);
            o.fd = -1;
        }
    } else if (o.err != EBUSY) {
        o.err = errno;
        o.why = QStringLiteral("程序文件夹里的锁文件 %1 打不开，也换不了（%2）").arg(name, errno_text(o.err));
    }
    ::close(dfd);
    return o;
}

}  // namespace

// On success err and why are left untouched, so a caller must go by the returned pointer. Either
// may be null.
std::unique_ptr<InstanceLock> InstanceLock::acquire(const QString& lock_file, int* err, QString* why)
{
    Opened o = open_lock_file(lock_file);
    auto fail = [&](int e, const QString& text) {
        if (err)
            *err = e;
        if (why)
            *why = text;
        return nullptr;
    };
    if (o.fd < 0)
        return fail(o.err, o.why);
    // A descriptor from the replacement path already holds the lock; flock on the same open file
    // simply succeeds again, so both paths can share this call.
    if (o.err == 0 && ::flock(o.fd, LOCK_EX | LOCK_NB) != 0)
        o.err = errno;
    if (o.err != 0) {
        ::close(o.fd);
        // EWOULDBLOCK with an empty text means that another start holds the lock; other errors
        // carry a message for the operator.
        return fail(o.err, o.err == EWOULDBLOCK ? QString()
                                                : QStringLiteral("程序文件夹里的锁文件 %1 锁不上（%2）")
                                                      .arg(name_of(lock_file), errno_text(o.err)));
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(o.fd));
}

// Blocks until the lock is free, starting over when a signal interrupts the wait. The path must
// exist, since nothing is created, and it may be a folder. If opening or locking fails, the
// constructor returns without an exception and without the lock.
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
    // Closing releases the lock. The file stays on disk, so that later starts lock the same inode.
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
    // A timeout, a poll error and a wake-up carrying only POLLERR or POLLHUP all give false.
    return r > 0 && (p.revents & events);
}

int connect_once(const QByteArray& path, int ms)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must stay free for the closing NUL, which the zeroed addr supplies; a path that
    // fills sun_path is refused rather than cut short.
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

// True means that the kernel took every byte, not that the receiver has read them. An empty
// message succeeds as soon as a connection stands. The write deadline starts only after
// connecting, so retries and pauses do not use it up.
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
        // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE that
        // could end the process. A send may take only a part: after 4 of 10 bytes, the next one
        // starts at offset 4 with 6 left.
        const ssize_t n = ::send(fd, message.constData() + done, len - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Each wait gets only the time left, so a slow reader cannot stretch the total by
            // taking a little at a time while the buffer keeps filling up.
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
