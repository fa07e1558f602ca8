/*
 * Answers questions about free space and mounts from statvfs, /proc/self/mountinfo and sysfs.
 * Paths to be measured or placed first climb to an existing ancestor, since statvfs and link
 * resolution need something that exists. The mount queries go through read_mounts, which parses
 * the table afresh on each call, so their results follow drives coming and going. A table that
 * cannot be opened reads as one without mounts.
 */
#include "platform/disks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

namespace ovx::platform {

namespace {

QString existing_ancestor(const QString& path)
{
    // Made absolute first, so that a relative path climbs through the working directory. With only
    // /data existing, /data/a/b goes to /data/a and then to /data.
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).path();
        if (up == p)
            break;
        p = up;
    }
    return p.isEmpty() ? QStringLiteral("/") : p;
}

// /proc/self/mountinfo escapes blanks and the like as \ooo.
QString unescape(const QByteArray& s)
{
    QByteArray out;
    for (int i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash: \040 read as octal gives 32, a blank. A
        // sequence that is not octal is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            bool ok = false;
            const int v = s.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(s[i]);
    }
    return QFile::decodeName(out);
}

struct Mount {
    QString point;
    QString fstype;
    QString source;
};

QList<Mount> read_mounts()
{
    QList<Mount> out;
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // The optional fields before the lone dash vary in number, so type and source are counted
        // from it. In "36 35 98:0 / /mnt rw master:1 - ext4 /dev/sda1 rw" the dash is at 7, the
        // type at 8 and the source at 9; the mount point is at 4 in either case.
        const int dash = parts.indexOf("-");
        if (dash < 5 || dash + 2 >= parts.size())
            continue;
        out.push_back({unescape(parts[4]), QString::fromLatin1(parts[dash + 1]), unescape(parts[dash + 2])});
    }
    return out;
}

bool removable_device(const QString& source)
{
    // /dev/sdb1 -> /sys/class/block/sdb1/../removable or /sys/block/sdb/removable
    const QString name = QFileInfo(QFileInfo(source).canonicalFilePath()).fileName();
    if (name.isEmpty())
        return false;
    QFile direct(QStringLiteral("/sys/class/block/%1/removable").arg(name));
    // The sysfs entry of a partition is a link into its disk's folder, so ".." leads to the disk,
    // which carries the flag the partition lacks.
    QFile parent(QStringLiteral("/sys/class/block/%1/../removable").arg(name));
    for (QFile* f : {&direct, &parent})
        if (f->open(QIODevice::ReadOnly))
            return f->readAll().trimmed() == "1";
    return false;
}

}  // namespace

std::optional<std::uint64_t> disk_free(const QString& path)
{
    struct statvfs st {};
    const QByteArray p = QFile::encodeName(existing_ancestor(path));
    if (::statvfs(p.constData(), &st) != 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize: 1000 units of 4096 give 4096000 bytes.
    return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

std::optional<std::uint64_t> files_free(const QString& path)
{
    struct statvfs st {};
    const QByteArray p = QFile::encodeName(existing_ancestor(path));
    if (::statvfs(p.constData(), &st) != 0 || st.f_files == 0)
        return std::nullopt;
    return std::uint64_t(st.f_favail);
}

QStringList local_fixed_mounts()
{
    static const QStringList kNetwork = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "9p", "ceph", "glusterfs", "afs"};
    static const QStringList kMemory = {"tmpfs", "ramfs", "devtmpfs", "squashfs", "overlay", "proc", "sysfs"};
    QStringList out;
    QStringList seen_sources;
    for (const Mount& m : read_mounts()) {
        if (kNetwork.contains(m.fstype) || kMemory.contains(m.fstype) || m.fstype.startsWith("fuse"))
            continue;
        if (!m.source.startsWith("/dev/") || m.source.startsWith("/dev/loop"))
            continue;
        if (removable_device(m.source))
            continue;
        // The root is kept even when its source was already seen under another mount point.
        if (seen_sources.contains(m.source) && m.point != "/")
            continue;  // a bind mount of a drive already listed
        seen_sources << m.source;
        if (!out.contains(m.point))
            out << m.point;
    }
    out.sort();
    if (out.removeAll(QStringLiteral("/")) > 0)
        out.prepend(QStringLiteral("/"));
    return out;
}

QStringList mount_points()
{
    QStringList out;
    for (const Mount& m : read_mounts())
        if (!out.contains(m.point))
            out << m.point;
    return out;
}

QString mount_point_of(const QString& path)
{
    const QString p = QDir::cleanPath(QFileInfo(existing_ancestor(path)).canonicalFilePath());
    QString best = QStringLiteral("/");
    for (const Mount& m : read_mounts()) {
        const QString mp = m.point;
        // The added slash keeps /mnt/data from claiming /mnt/data2; the root already ends in one.
        if ((p == mp || p.startsWith(mp.endsWith('/') ? mp : mp + '/')) && mp.size() > best.size())
            best = mp;
    }
    return best;
}

}  // namespace ovx::platform
