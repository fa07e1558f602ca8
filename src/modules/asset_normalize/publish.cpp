/*
 * Moves a finished product onto its final path, either over the source it replaces or onto a free
 * name in an output folder, and tidies up temporary products. Both routes go through
 * _replace_into, which syncs the product, renames it and then syncs the folder, with the system
 * calls supplied by a PublishOps. For an output folder, publish_to_folder first takes a name from
 * the shared _FINAL_TAKEN set and takes another whenever the rename finds that name occupied. The
 * set and the disk are checked together under one mutex, so parallel jobs get different names. The
 * sweeps and the free space query stand apart from this path.
 */
#include "modules/asset_normalize/publish.h"

#include "common/atomic_file.h"
#include "common/threads.h"
#include "engine/normalize/collect.h"
#include "platform/disks.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace ovx::asset_normalize {

namespace {

using platform::errno_text;

bool lexists(const QString& p)
{
    // lstat does not follow links, so a dangling symbolic link still counts as an occupied name.
    struct stat st {};
    return !p.isEmpty() && ::lstat(QFile::encodeName(p).constData(), &st) == 0;
}

// The folder part of a path as text ("" for a bare name).
QString folder_part(const QString& p)
{
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // The root keeps its slash: "/a.mp4" gives "/", while "/x/a.mp4" gives "/x".
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

}  // namespace

const PublishOps& real_publish_ops()
{
    static const PublishOps ops{
        [](const QString& from, const QString& to, bool no_replace) -> int {
            if (no_replace) {
                int e = 0;
                // A failure that reports no errno becomes EIO, because 0 would be read as success.
                return rename_noreplace(from, to, nullptr, &e) ? 0 : (e ? e : EIO);
            }
            return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
        },
        [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); },
        [](const QString& path, bool folder) -> int {
            // O_NOFOLLOW refuses a link as the last component, and O_DIRECTORY makes the folder
            // case fail on anything but a folder.
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return 0;  // nothing to sync: the rename tells what is wrong with it
            int err = 0;
            // A signal can interrupt fsync; only EINTR is retried, any other error ends the loop
            // and is returned.
            while (::fsync(fd) != 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            ::close(fd);
            // Some file systems take no fsync of a folder; the rename stands.
            if (folder && (err == EINVAL || err == EROFS || err == EBADF))
                err = 0;
            return err;
        },
    };
    return ops;
}

Placed _replace_into(const QString& dst, const QString& final, const QString& src_for_chmod, bool no_replace,
                     const PublishOps& ops)
{
    // The product's bytes reach the disk before its name replaces anything.
    if (ops.sync)
        if (const int e = ops.sync(dst, false); e != 0)
            return {false,
                    QStringLiteral("转出的文件没能写稳到磁盘（%1），原文件未改动").arg(errno_text(e)),
                    false};
    int last = 0;
    QString chmod_err;
    // Up to four attempts, with at most 0.3 + 0.6 + 1.2 = 2.1 seconds of waiting, give another
    // program time to let go of the file.
    for (const double wait : _REPLACE_WAITS) {
        if (wait > 0)
            ops.sleep(wait);
        // This has to come before the rename, since in place the source's mode is gone once the
        // product takes its path. A failed mode change does not stop the attempt; it only shapes
        // the message if no rename succeeds.
        if (!src_for_chmod.isEmpty() && lexists(src_for_chmod)) {
            // The product keeps the operator's permissions of the source it replaces.
            struct stat st {};
            if (::stat(QFile::encodeName(src_for_chmod).constData(), &st) != 0 ||
                ::chmod(QFile::encodeName(dst).constData(), st.st_mode & 07777) != 0)
                chmod_err = errno_text(errno);
        }
        last = ops.rename(dst, final, no_replace);
        // From here the product is in place, so a failing folder sync is swallowed rather than
        // reported as a failed publish.
        if (last == 0) {
            // The new entry of the folder, on the disk too.
            if (ops.sync)
                quietly([&] { ops.sync(folder_part(final).isEmpty() ? QStringLiteral(".") : folder_part(final), true); });
            return {true, {}, false};
        }
        // Waiting would not free the name, so the caller is told at once and can choose another.
        if (no_replace && last == EEXIST)
            return {false, QStringLiteral("%1 已被别的文件占用").arg(QFileInfo(final).fileName()), true};
        if (last != EACCES && last != EPERM)
            break;
    }
    const QString name = QFileInfo(final).fileName();
    const QString folder = folder_part(final);
    // The order of these checks picks the message: with nothing at the final path, no file can be
    // blocking it, so the folder is named as the cause.
    if (!lexists(final))
        return {false,
                QStringLiteral("产物写不进 %1（目录不可写或磁盘只读）：%2")
                    .arg(folder.isEmpty() ? QStringLiteral("?") : folder, errno_text(last)),
                false};
    if (!chmod_err.isEmpty())
        return {false, QStringLiteral("没法覆盖 %1：去掉只读属性就失败了（权限不够）：%2").arg(name, chmod_err), false};
    return {false,
            QStringLiteral("原文件被别的程序占着，没法覆盖 %1（errno %2：%3）。关掉播放器 / 微信 / 剪映，或在资源管理器里关掉「预览窗格」，再点一次")
                .arg(name)
                .arg(last)
                .arg(QString::fromLocal8Bit(std::strerror(last))),
            false};
}

int _link_over(const QString& file, const QString& tmp, const QString& name)
{
    const QByteArray t = QFile::encodeName(tmp);
    // link() cannot replace an existing name, hence the detour through tmp; the rename then swaps
    // it in without a moment when the name is missing.
    if (::link(QFile::encodeName(file).constData(), t.constData()) != 0)
        return errno;
    if (::rename(t.constData(), QFile::encodeName(name).constData()) != 0) {
        // Saved first because unlink may overwrite errno.
        const int e = errno;
        ::unlink(t.constData());
        return e;
    }
    quietly([&] { real_publish_ops().sync(folder_part(name).isEmpty() ? QStringLiteral(".") : folder_part(name), true); });
    return 0;
}

qsizetype name_max_bytes(const QString& folder)
{
    const QByteArray f = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    const long n = ::pathconf(f.constData(), _PC_NAME_MAX);
    return n > 0 ? qsizetype(n) : 255;
}

QString fit_name_bytes(const QString& stem, qsizetype max_bytes)
{
    QString s = stem;
    // The limit is in bytes but the cut is by character: in UTF-8 "素材" takes 6 bytes, so a limit
    // of 4 leaves "素" with 3. A surrogate pair goes as a whole, as half of one cannot be encoded.
    while (s.size() > 1 && QFile::encodeName(s).size() > max_bytes) {
        const bool pair = s.size() >= 2 && s.at(s.size() - 1).isLowSurrogate() && s.at(s.size() - 2).isHighSurrogate();
        s.chop(pair ? 2 : 1);
    }
    return s;
}

QString FinalNames::reserve(const QString& out_dir, const QString& stem, const QString& ext)
{
    // Held over the search and the insert, otherwise two jobs could both find the same name free.
    std::lock_guard lock(mu_);
    const qsizetype limit = name_max_bytes(out_dir);
    for (long long k = 0;; ++k) {
        const QString mark = k == 0 ? QString() : QStringLiteral("(%1)").arg(k);
        // The counter and extension are paid for first, so only the stem shrinks: with a limit of
        // 255, "(1).mp4" leaves 248 bytes for it.
        const QString name = fit_name_bytes(stem, limit - QFile::encodeName(mark + ext).size()) + mark;
        const QString p = normalize::join_path(out_dir, name + ext);
        QString key = platform::path_key(p);
        if (key.isEmpty())
            key = p;
        // Both tests are needed: a reserved name is not on disk until its product is renamed, and
        // a file from elsewhere is not in the set.
        if (!taken_.contains(key) && !lexists(p)) {
            taken_.insert(key);
            return p;
        }
    }
}

void FinalNames::clear()
{
    // Names handed out but not yet published become available again, so clearing belongs between
    // batches.
    std::lock_guard lock(mu_);
    taken_.clear();
}

qsizetype FinalNames::size() const
{
    std::lock_guard lock(mu_);
    return taken_.size();
}

QString reserve_final(const QString& out_dir, const QString& stem, const QString& ext)
{
    return _FINAL_TAKEN.reserve(out_dir, stem, ext);
}

Placed publish_to_folder(const QString& dst, const QString& out_dir, const QString& stem, QString* final,
                         const std::function<void(const QString&)>& before_rename, const PublishOps& ops)
{
    // A name lost to another file stays reserved, so each round moves on to a later one and the
    // loop does not retry the same path.
    for (;;) {
        const QString f = reserve_final(out_dir, stem);
        if (before_rename)
            before_rename(f);
        const Placed r = _replace_into(dst, f, {}, true, ops);
        if (r.name_taken)
            continue;  // someone else's file took that name: the next one is reserved
        // Filled in on failure too, so the caller must look at ok before treating it as a
        // published path.
        if (final)
            *final = f;
        return r;
    }
}

int clean_stale_tmp(const QStringList& targets)
{
    int n = 0;
    for (const QString& t : targets) {
        if (t.isEmpty() || !QFileInfo(t).isDir())
            continue;
        normalize::walk_folder(t, [&](const QString& folder, const QStringList& files) {
            for (const QString& name : files)
                if (name.toLower().endsWith(normalize::TMP_TAG) && QFile::remove(normalize::join_path(folder, name)))
                    ++n;
        });
    }
    return n;
}

int sweep_leftover_tmp(const QStringList& folders, qint64 written_before_ns, const std::function<bool()>& stop)
{
    // Thrown from the callback to leave the whole walk at once; files removed before that remain
    // counted.
    struct Stopped {};
    int n = 0;
    try {
        for (const QString& t : folders) {
            if (t.isEmpty() || !QFileInfo(t).isDir())
                continue;
            normalize::walk_folder(t, [&](const QString& folder, const QStringList& files) {
                // Asked once per visited folder, not per file, so a folder already begun is
                // finished.
                if (stop && stop())
                    throw Stopped{};
                for (const QString& name : files) {
                    if (!name.toLower().endsWith(normalize::TMP_TAG))
                        continue;
                    const QString path = normalize::join_path(folder, name);
                    const std::optional<platform::FileStamp> st = platform::file_stamp(path);
                    // A file whose stamp cannot be read is kept, and so is one written exactly at
                    // the limit.
                    if (st && st->mtime_ns < written_before_ns && QFile::remove(path))
                        ++n;
                }
            });
        }
    } catch (const Stopped&) {
    }
    return n;
}

double free_gb(const QString& path)
{
    QString base = path;
    // Lets a caller pass a product path that does not exist yet; its folder is measured instead.
    if (!QFileInfo(path).isDir()) {
        base = folder_part(path);
        if (base.isEmpty())
            base = QStringLiteral(".");
    }
    if (!QFileInfo(base).isDir())
        return 999.0;
    // An unmeasurable volume reports plenty of space, so a failed query does not look like a full
    // disk.
    const std::optional<std::uint64_t> free = platform::disk_free(base);
    if (!free)
        return 999.0;
    return double(*free) / 1073741824.0;
}

}  // namespace ovx::asset_normalize
