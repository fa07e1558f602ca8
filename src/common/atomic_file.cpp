#include "common/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#include <sys/syscall.h>

namespace ovx {

namespace {

std::mutex& lock_for(const QString& target)
{
    static std::mutex table_mu;
    static std::map<QString, std::unique_ptr<std::mutex>> table;
    std::lock_guard lk(table_mu);
    auto& m = table[QFileInfo(target).absoluteFilePath()];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

QString errno_text(int e)
{
    return QStringLiteral("[Errno %1] %2").arg(e).arg(QString::fromLocal8Bit(std::strerror(e)));
}

bool write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

void fsync_dir(const QString& dir)
{
    int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

bool atomic_write(const QString& target, const QByteArray& data, QString* error, const QString& tmp_path,
                  int file_mode)
{
    const QString tmp = tmp_path.isEmpty() ? target + QStringLiteral(".tmp") : tmp_path;
    std::lock_guard lk(lock_for(target));
    const QByteArray t = QFile::encodeName(target);
    const QByteArray tp = QFile::encodeName(tmp);
    auto fail = [&](int e) {
        ::unlink(tp.constData());
        if (error)
            *error = errno_text(e);
        return false;
    };
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(t.constData(), &st) == 0)
        mode = st.st_mode & 0777;
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (file_mode >= 0) {
        // A left-over temporary file may carry wider bits: start from a new one.
        ::unlink(tp.constData());
        mode = mode_t(file_mode) & 0777;
        flags |= O_EXCL;
    }
    int fd = ::open(tp.constData(), flags, mode);
    if (fd < 0) {
        const int e = errno;
        if (error)
            *error = errno_text(e);
        return false;
    }
    if (file_mode >= 0 && ::fchmod(fd, mode) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (!write_all(fd, data.constData(), size_t(data.size())) || ::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(tp.constData(), t.constData()) != 0)
        return fail(errno);
    fsync_dir(QFileInfo(target).absolutePath());
    return true;
}

bool save_json_file(const QString& target, const Json& value, const JsonStyle& style, QString* error,
                    const QString& tmp_path, int file_mode)
{
    QByteArray bytes;
    try {
        bytes = json_dump_bytes(value, style);
    } catch (const std::exception& ex) {
        if (error)
            *error = QString::fromUtf8(ex.what());
        return false;
    }
    return atomic_write(target, bytes, error, tmp_path, file_mode);
}

std::optional<QByteArray> read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

std::optional<Json> load_json_file(const QString& path)
{
    auto bytes = read_file(path);
    if (!bytes)
        return std::nullopt;
    return json_parse(*bytes);
}

bool rename_noreplace(const QString& src, const QString& dst, QString* error, int* err_no)
{
    const QByteArray s = QFile::encodeName(src), d = QFile::encodeName(dst);
    const auto fail = [&](int e) {
        if (error)
            *error = errno_text(e);
        if (err_no)
            *err_no = e;
        return false;
    };
    if (::syscall(SYS_renameat2, AT_FDCWD, s.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno);
    // File systems without RENAME_NOREPLACE: link fails when dst exists.
    if (::link(s.constData(), d.constData()) != 0)
        return fail(errno);
    ::unlink(s.constData());
    return true;
}

}  // namespace ovx
