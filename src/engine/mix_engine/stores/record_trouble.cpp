/*
 * Turns a failed write into a RecordTrouble and words it for the operator. record_trouble_of
 * builds the value from a path and an errno and measures the disk at that moment; the full and
 * refused tests then sort it, and the cause and text functions choose their wording by those
 * tests. probe_records_folder gets its errno from a trial write and feeds it through the same
 * builder. The last two functions serve the check ahead of a batch: one estimates the bytes its
 * records need, the other compares that with the free space.
 */
#include "engine/mix_engine/stores/record_trouble.h"

#include "common/atomic_file.h"
#include "common/store_names.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace ovx::mix {

namespace {

// The unit is chosen before rounding: 12288 bytes give "12 KB", 1572864 give "1.5 MB", and less
// than 512 bytes reads "0 KB".
QString trouble_size_text(std::uint64_t bytes)
{
    const double b = double(bytes);
    if (b < 1024.0 * 1024.0)
        return QStringLiteral("%1 KB").arg(qRound64(b / 1024.0));
    if (b < 1024.0 * 1024.0 * 1024.0)
        return QStringLiteral("%1 MB").arg(b / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(b / (1024.0 * 1024.0 * 1024.0), 0, 'f', 2);
}

bool disk_full_errno(int e)
{
    return e == ENOSPC || e == EDQUOT;
}

}  // namespace

std::optional<RecordTrouble> probe_records_folder(const QString& file)
{
    // The folder refuses writes, but no record waits for it.
    const auto refused = [&file](int e) {
        RecordTrouble t = record_trouble_of(file, e);
        t.waiting = false;
        return t;
    };
    // An injected fault is treated as the errno of a real failure, and no probe file is made.
    if (const int e = injected_write_fault(file))
        return refused(e);
    // mkstemp writes the chosen name over the six X in this buffer, so it must be writable, and
    // the same buffer later names the file to unlink. The probe goes into the target's own folder
    // because write permission and free space depend on that folder and its disk.
    QByteArray name = QFile::encodeName(QFileInfo(file).absolutePath() + QStringLiteral("/.records-probe-XXXXXX"));
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return refused(errno ? errno : EIO);
    const QByteArray block(4096, ' ');
    int err = 0;
    // The sync matters as much as the write: a write can succeed in the cache and fail only when
    // the block goes to the disk.
    if (::write(fd, block.constData(), std::size_t(block.size())) != block.size())
        err = errno ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        err = errno ? errno : EIO;
    ::close(fd);
    ::unlink(name.constData());
    // The code was saved before close and unlink, which can change errno themselves.
    if (err)
        return refused(err);
    return std::nullopt;
}

RecordTrouble record_trouble_of(const QString& path, int err, const QString& reason)
{
    RecordTrouble t;
    t.path = path;
    t.err = err;
    t.reason = reason;
    // Something that is no file in the file's place (a folder, a pipe) is
    // named for what it is, not by the errno its opening gave.
    if (const platform::FileKind kind = path.isEmpty() ? platform::FileKind::missing : platform::kind_at(path);
        kind != platform::FileKind::missing && kind != platform::FileKind::regular) {
        // Cleared so that record_trouble_why gives the reason, since it prefers an errno when
        // there is one.
        t.err = 0;
        t.reason = platform::not_a_file_words(kind);
    }
    if (!path.isEmpty()) {
        t.free_bytes = platform::disk_free(QFileInfo(path).absolutePath());
        // Looks at the errno passed in, as t.err may just have been cleared. For other failures
        // free_files stays empty, so the wording for a disk out of files needs a full-disk errno.
        if (disk_full_errno(err))
            t.free_files = platform::files_free(QFileInfo(path).absolutePath());
    }
    return t;
}

bool record_trouble_is_full(const RecordTrouble& t)
{
    // Low space decides only when no errno is known: 12 KB free with err 0 counts as full, while
    // 12 KB free with EACCES stays a refusal.
    return disk_full_errno(t.err) || (t.err == 0 && t.free_bytes && *t.free_bytes < 64 * 1024);
}

bool record_trouble_is_refused(const RecordTrouble& t)
{
    return t.err == EACCES || t.err == EPERM || t.err == EROFS;
}

QString record_trouble_why(const RecordTrouble& t)
{
    return t.err ? platform::errno_text(t.err) : t.reason;
}

QString record_trouble_cause(const RecordTrouble& t, const QString& what)
{
    const QString head = what + QStringLiteral("写不进去：");
    if (record_trouble_is_full(t)) {
        // Tested before the byte count, because a disk out of files can still have plenty of bytes
        // left and "only so much left" would mislead.
        if (t.free_files && *t.free_files == 0)
            return head + QStringLiteral("程序文件夹所在的磁盘放不下更多文件了（文件数已用完）");
        const QString left = t.free_bytes ? QStringLiteral("只剩 %1").arg(trouble_size_text(*t.free_bytes))
                                          : QStringLiteral("没有空间了");
        return head + QStringLiteral("程序文件夹所在的磁盘满了（%1）").arg(left);
    }
    const QString why = record_trouble_why(t);
    if (record_trouble_is_refused(t))
        return head + QStringLiteral("程序文件夹不让写（%1）").arg(why);
    return head + (why.isEmpty() ? QStringLiteral("写入失败") : why);
}

QString record_trouble_text(const RecordTrouble& t)
{
    const QString where = t.path.isEmpty() ? QString() : QStringLiteral("（%1）").arg(QDir::toNativeSeparators(t.path));
    const QString then = t.waiting ? QStringLiteral(" —— 已停止出片，还有记录没写进去；")
                                   : QStringLiteral(" —— 已停止出片；");
    // The same condition as in record_trouble_cause, so the advice fits the cause named before it.
    const bool no_files = record_trouble_is_full(t) && t.free_files && *t.free_files == 0;
    const QString todo = no_files                       ? QStringLiteral("删掉这个盘上不要的小文件后再运行")
                         : record_trouble_is_full(t)    ? QStringLiteral("腾出空间后再运行")
                         : record_trouble_is_refused(t) ? QStringLiteral("改好权限后再运行")
                                                        : QStringLiteral("排除问题后再运行");
    return record_trouble_cause(t) + then + todo + where;
}

std::uint64_t records_space_needed(const QString& program_folder, long long outputs)
{
    // Each output appends its record and its publication note (well under
    // 2 KiB together); the use counts, overlay uses and run history are each
    // rewritten whole beside the old file.
    std::uint64_t need = 1024 * 1024 + std::uint64_t(std::max(0LL, outputs)) * 2048;
    const QDir dir(program_folder);
    // A file that does not exist has size 0 and adds nothing. For 100 outputs the fixed part is
    // 1048576 + 204800 = 1253376 bytes, and the present sizes of the three files come on top.
    for (const char* name : {store_name::USED, store_name::OV_USED, store_name::HISTORY})
        need += std::uint64_t(std::max<qint64>(0, QFileInfo(dir.filePath(QString::fromLatin1(name))).size()));
    return need;
}

QString records_disk_refusal(const std::optional<std::uint64_t>& free_bytes, std::uint64_t need_bytes,
                             const QString& program_folder)
{
    // An unknown amount passes, and so does exactly the amount needed.
    if (!free_bytes || *free_bytes >= need_bytes)
        return {};
    return QStringLiteral("程序文件夹所在的磁盘只剩 %1（这批的记录要 %2），记录会写不进去 —— 先腾出空间再出片（%3）")
        .arg(trouble_size_text(*free_bytes), trouble_size_text(need_bytes), QDir::toNativeSeparators(program_folder));
}

}  // namespace ovx::mix
