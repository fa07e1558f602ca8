#include "platform/own_files.h"

#include "platform/outside_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::platform {

QString private_file_problem(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0)
        return {};  // missing (or not to be examined: its reader says why)
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("是一个链接，指向别处");
    if (!S_ISREG(st.st_mode))
        return not_a_file_words(kind_of_mode(st.st_mode));  // a pipe or device is never opened
    if (st.st_uid != ::geteuid())
        return QStringLiteral("属于另一个用户（uid %1）").arg(st.st_uid);
    if ((st.st_mode & 077) == 0)
        return {};
    // Narrowed through the file itself, so that a file swapped in between is
    // not the one changed.
    const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QStringLiteral("别的用户也能读，又改不成只有自己能读");
    struct stat now {};
    const bool same = ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    const bool narrowed = same && ::fchmod(fd, 0600) == 0 && ::fstat(fd, &now) == 0 && (now.st_mode & 077) == 0;
    ::close(fd);
    if (!narrowed)
        return QStringLiteral("别的用户也能读，又改不成只有自己能读");
    return {};
}

}  // namespace ovx::platform
