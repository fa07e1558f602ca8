#include "engine/mix_engine/join_tmp.h"

#include "platform/disks.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace ovx {

namespace {

struct Scratch {
    QString path;
    qint64 mtime = 0;  // seconds since the epoch
};

qint64 folder_bytes(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

QList<Scratch> scratch_folders(const QStringList& roots)
{
    QList<Scratch> out;
    QStringList seen;
    for (const QString& root : roots) {
        if (root.isEmpty())
            continue;
        const QString key = platform::path_key(root);
        if (seen.contains(key))
            continue;
        seen << key;
        QDir d(root);
        if (!d.exists())
            continue;
        // Name filters ignore case unless told otherwise; "OVY_JOIN_x" is not ours.
        const auto entries = d.entryInfoList({QString::fromLatin1(JOIN_TMP_PREFIX) + '*'},
                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::CaseSensitive);
        for (const QFileInfo& fi : entries) {
            if (fi.isSymLink() || !fi.isDir())
                continue;  // never follow a link out of our scratch area
            out.push_back({fi.absoluteFilePath(), fi.lastModified().toSecsSinceEpoch()});
        }
    }
    return out;
}

}  // namespace

QStringList join_scratch_roots()
{
    QStringList roots{platform::private_temp_dir()};
    for (const QString& m : platform::local_fixed_mounts()) {
        const QString c = QDir(m).filePath(QStringLiteral("_ovx_cache"));
        const QFileInfo fi(c);
        if (fi.isDir() && !fi.isSymLink())
            roots << c;
    }
    return roots;
}

int clean_stale_join_tmp(double older_than_sec, const QStringList& extra_roots, long long max_total_mb)
{
    QStringList roots = join_scratch_roots();
    roots += extra_roots;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int removed = 0;

    QList<Scratch> left;
    for (const Scratch& s : scratch_folders(roots)) {
        if (double(now - s.mtime) > older_than_sec) {
            if (QDir(s.path).removeRecursively()) {
                ++removed;
                continue;
            }
        }
        left.push_back(s);
    }

    if (max_total_mb <= 0)
        return removed;
    try {
        long long cap = max_total_mb;
        std::optional<std::uint64_t> best;
        for (const QString& r : roots) {
            if (const auto f = platform::disk_free(r))
                best = std::max(best.value_or(0), *f);
        }
        if (best) {
            const long long tenth = (long long)(double(*best) / (1024.0 * 1024.0) / 10.0);
            cap = std::max(300LL, std::min(max_total_mb, tenth));
        }
        const qint64 cap_bytes = qint64(cap) * 1024 * 1024;
        qint64 total = 0;
        QList<std::pair<Scratch, qint64>> sized;
        for (const Scratch& s : left) {
            const qint64 b = folder_bytes(s.path);
            total += b;
            sized.push_back({s, b});
        }
        std::sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first.mtime < b.first.mtime; });
        for (const auto& [s, bytes] : sized) {
            if (total <= cap_bytes)
                break;
            if (now - s.mtime < 300)
                break;  // a join may still be writing here
            if (QDir(s.path).removeRecursively()) {
                total -= bytes;
                ++removed;
            }
        }
    } catch (...) {
    }
    return removed;
}

}  // namespace ovx
