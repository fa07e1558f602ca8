/*
 * Opens files by path and hands out a descriptor only when fstat on it says regular file. The
 * first look by stat or lstat keeps a pipe, socket or device found there from being opened, and
 * the fstat after the open catches a swap between the two steps. On the reading side the outcome
 * travels in OutsideFile as a descriptor, a kind and an errno, which the why() methods turn into
 * words. That descriptor has one owner at a time, whose destructor closes it unless release() has
 * handed it over.
 */
#include "platform/outside_file.h"

#include "platform/errors.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace ovx::platform {

// Only the file type bits count, so modes 0100644 and 0100600 both give regular. The link case
// needs a mode from lstat, since stat reports what a link points to.
FileKind kind_of_mode(mode_t m)
{
    if (S_ISREG(m))
        return FileKind::regular;
    if (S_ISDIR(m))
        return FileKind::folder;
    if (S_ISFIFO(m))
        return FileKind::fifo;
    if (S_ISSOCK(m))
        return FileKind::socket;
    if (S_ISCHR(m))
        return FileKind::char_device;
    if (S_ISBLK(m))
        return FileKind::block_device;
    if (S_ISLNK(m))
        return FileKind::link;
    return FileKind::other;
}

namespace {

bool no_such(int e)
{
    return e == ENOENT || e == ENOTDIR;
}

}  // namespace

QString kind_words(FileKind kind)
{
    switch (kind) {
    case FileKind::missing: return QStringLiteral("不存在");
    case FileKind::regular: return QStringLiteral("普通文件");
    case FileKind::folder: return QStringLiteral("文件夹");
    case FileKind::fifo: return QStringLiteral("命名管道");
    case FileKind::socket: return QStringLiteral("套接字");
    case FileKind::char_device:
    case FileKind::block_device: return QStringLiteral("设备");
    case FileKind::link: return QStringLiteral("链接");
    case FileKind::other: break;
    }
    return QStringLiteral("特殊文件");
}

QString not_a_file_words(FileKind kind)
{
    return QStringLiteral("不是普通文件（%1）").arg(kind_words(kind));
}

OutsideFile::OutsideFile(OutsideFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), kind_(o.kind_), err_(o.err_), st_(o.st_)
{
}

OutsideFile& OutsideFile::operator=(OutsideFile&& o) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number as if it
    // were open.
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        kind_ = o.kind_;
        err_ = o.err_;
        st_ = o.st_;
    }
    return *this;
}

OutsideFile::~OutsideFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int OutsideFile::release()
{
    return std::exchange(fd_, -1);
}

QString OutsideFile::why() const
{
    if (ok())
        return {};
    if (not_a_file())
        return not_a_file_words(kind_);
    // err_ is 0 here for an object that was never opened, or whose descriptor was moved away or
    // released; ENOENT stands in for it.
    return errno_text(err_ ? err_ : ENOENT);
}

FileKind kind_at(const QString& path, Links links)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    const int rc = links == Links::refuse ? ::lstat(p.constData(), &st) : ::stat(p.constData(), &st);
    // Any failed look counts, a refused permission too, so missing is no proof that the path is
    // free. open_outside keeps that errno apart.
    if (rc != 0)
        return FileKind::missing;
    return kind_of_mode(st.st_mode);
}

bool no_file_at(const QString& path)
{
    const FileKind k = kind_at(path);
    return k != FileKind::missing && k != FileKind::regular;
}

OutsideFile open_outside(const QString& path, Links links)
{
    OutsideFile f;
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty()) {
        f.err_ = ENOENT;
        return f;
    }
    // Look before opening: a device, pipe or socket is never opened at all.
    struct stat look {};
    const int rc = links == Links::refuse ? ::lstat(p.constData(), &look) : ::stat(p.constData(), &look);
    if (rc != 0) {
        f.err_ = errno;
        // With EACCES the kind is regular and the errno is kept, so not_a_file() stays false and
        // why() gives the errno text. ENOTDIR is folded into ENOENT, which leaves callers one code
        // for a missing file.
        f.kind_ = no_such(f.err_) ? FileKind::missing : FileKind::regular;
        if (no_such(f.err_))
            f.err_ = ENOENT;
        return f;
    }
    f.st_ = look;
    f.kind_ = kind_of_mode(look.st_mode);
    if (f.kind_ != FileKind::regular)
        return f;
    // Non-blocking, so that a pipe swapped in since the look cannot hold us.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse)
        flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(p.constData(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        f.err_ = errno;
        // O_NOFOLLOW makes the open fail with ELOOP when a link has taken the file's place since
        // the look. The errno is cleared because a refused link is reported by its kind.
        if (links == Links::refuse && f.err_ == ELOOP) {
            f.kind_ = FileKind::link;
            f.err_ = 0;
        } else if (no_such(f.err_)) {
            f.kind_ = FileKind::missing;
            f.err_ = ENOENT;
        }
        return f;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        f.err_ = errno;
        ::close(fd);
        return f;
    }
    f.st_ = st;
    f.kind_ = kind_of_mode(st.st_mode);
    if (f.kind_ != FileKind::regular) {
        ::close(fd);
        return f;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        f.err_ = errno;
        ::close(fd);
        return f;
    }
    f.fd_ = fd;
    return f;
}

bool read_all_fd(int fd, QByteArray* out, std::int64_t max_bytes, int* err)
{
    out->clear();
    struct stat st {};
    // A file already known to be over the bound is not read at all. A size of 0 proves nothing, as
    // files under /proc report it while they have content, so the loop below keeps the bound
    // itself.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (st.st_size > max_bytes) {
            if (err)
                *err = EFBIG;
            return false;
        }
        out->reserve(qsizetype(st.st_size));
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (err)
                *err = errno;
            out->clear();
            return false;
        }
        if (n == 0)
            break;
        // With max_bytes 100000, a first read of 65536 bytes passes and a second of 40000 makes
        // 105536, which fails. Exactly max_bytes is still accepted.
        if (std::int64_t(out->size()) + n > max_bytes) {
            // The file grew past the bound while it was read.
            out->clear();
            if (err)
                *err = EFBIG;
            return false;
        }
        out->append(buf, qsizetype(n));
    }
    if (err)
        *err = 0;
    return true;
}

bool write_all_fd(int fd, const char* p, std::int64_t n, int* err)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (err)
                *err = errno;
            return false;
        }
        // After a short write both move on together: with n 10 and w 4, the next call writes 6
        // bytes from p + 4.
        p += w;
        n -= w;
    }
    return true;
}

QString OutsideRead::why() const
{
    if (ok())
        return {};
    if (!file.ok())
        return file.why();
    if (too_large)
        return QStringLiteral("文件太大，没有读");
    return errno_text(err);
}

OutsideRead read_outside(const QString& path, std::int64_t max_bytes, Links links)
{
    OutsideRead r;
    r.file = open_outside(path, links);
    if (!r.file.ok()) {
        r.err = r.file.error();
        return r;
    }
    int err = 0;
    if (!read_all_fd(r.file.fd(), &r.bytes, max_bytes, &err)) {
        r.err = err == EFBIG ? 0 : err;
        r.too_large = err == EFBIG;
        r.bytes.clear();
    }
    return r;
}

OutsideRead read_outside_head(const QString& path, std::int64_t max_bytes, Links links)
{
    OutsideRead r;
    r.file = open_outside(path, links);
    if (!r.file.ok()) {
        r.err = r.file.error();
        return r;
    }
    char buf[1 << 16];
    while (std::int64_t(r.bytes.size()) < max_bytes) {
        // A max_bytes of 100000 gives requests of at most 65536 and then 34464 bytes, so the
        // result cannot pass the bound. With 0 nothing is read and the result is still ok().
        const std::int64_t want = std::min<std::int64_t>(std::int64_t(sizeof buf), max_bytes - r.bytes.size());
        const ssize_t n = ::read(r.file.fd(), buf, size_t(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            r.err = errno;
            r.bytes.clear();
            return r;
        }
        if (n == 0)
            break;
        r.bytes.append(buf, qsizetype(n));
    }
    return r;
}

int open_outside_for_writing(const QString& path, int flags, mode_t mode, FileKind* kind)
{
    const QByteArray p = QFile::encodeName(path);
    if (kind)
        *kind = FileKind::missing;
    if (p.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    struct stat look {};
    // A failed look is no error yet: with O_CREAT the open below can make the file, and without it
    // the open sets errno.
    if (::stat(p.constData(), &look) == 0) {
        const FileKind k = kind_of_mode(look.st_mode);
        if (kind)
            *kind = k;
        if (k != FileKind::regular) {
            errno = EINVAL;
            return -1;
        }
    }
    int fd;
    do {
        fd = ::open(p.constData(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    const auto fail = [fd](int e) {
        ::close(fd);
        // close() may change errno, so the code passed in is put back for the caller.
        errno = e;
        return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(errno);
    if (!S_ISREG(st.st_mode)) {
        if (kind)
            *kind = kind_of_mode(st.st_mode);
        return fail(EINVAL);
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        return fail(errno);
    if (kind)
        *kind = FileKind::regular;
    return fd;
}

bool open_outside(QFile& f, QString* why, Links links)
{
    // o keeps the descriptor until f.open() has taken it, so when that open fails it is closed as
    // o goes out of scope.
    OutsideFile o = open_outside(f.fileName(), links);
    if (!o.ok()) {
        if (why)
            *why = o.why();
        return false;
    }
    const int fd = o.fd();
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (why)
            *why = f.errorString();
        return false;
    }
    o.release();  // the QFile closes it now
    return true;
}

}  // namespace ovx::platform
