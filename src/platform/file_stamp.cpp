/*
 * Copies the fields of a stat into a comparable FileStamp, joining seconds and nanoseconds into
 * one 64-bit count.
 */
#include "platform/file_stamp.h"

#include <QFile>

namespace ovx::platform {

FileStamp stamp_of(const struct stat& st)
{
    FileStamp s;
    s.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000LL + qint64(st.st_mtim.tv_nsec);
    s.size = qint64(st.st_size);
    s.regular = S_ISREG(st.st_mode);
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.ctime_ns = qint64(st.st_ctim.tv_sec) * 1000000000LL + qint64(st.st_ctim.tv_nsec);
    return s;
}

std::optional<FileStamp> file_stamp(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // A QByteArray can hold a NUL, but stat would stop at it and examine a shorter path.
    if (native.isEmpty() || native.contains('\0'))
        return std::nullopt;
    struct stat st {};
    if (::stat(native.constData(), &st) != 0)
        return std::nullopt;
    return stamp_of(st);
}

}  // namespace ovx::platform
