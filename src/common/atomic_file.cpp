/*
 * Replaces files whole. atomic_write follows links to the real destination, takes that
 * destination's lock, fills and syncs a new temporary file beside it and renames it into place.
 * The temporary name carries the process id, which sweep_stale_temps reads back to tell leftovers
 * from saves under way. Faults set by the scoped test classes are looked up before a save touches
 * the disk.
 */
#include "common/atomic_file.h"
#include "common/ui_log.h"
#include "platform/errors.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <ctime>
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

// One mutex for each absolute path. Entries are never removed, so the returned reference stays
// valid after table_mu is released.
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

using platform::errno_text;

// A rename is an entry in the folder, so the folder itself must be synced for it to survive a
// power cut. Errors are ignored: the new file is already in place by then.
void fsync_dir(const QString& dir)
{
    int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Guards both fault maps, including the countdown in fault_for.
std::mutex g_fault_mu;
std::map<QString, int>& faults()
{
    static std::map<QString, int> m;
    return m;
}
struct FolderFault {
    int err = 0;
    int left = -1;  // writes it still refuses; -1: every one while it lives
};
std::map<QString, FolderFault>& folder_faults()
{
    static std::map<QString, FolderFault> m;
    return m;
}

int fault_for(const QString& target)
{
    std::lock_guard lk(g_fault_mu);
    // Ordinary runs have no faults and leave here without any path work.
    if (faults().empty() && folder_faults().empty())
        return 0;
    const QFileInfo fi(target);
    // A fault on the file itself comes before one on its folder and does not use up the folder's
    // count.
    if (const auto it = faults().find(fi.absoluteFilePath()); it != faults().end())
        return it->second;
    if (const auto it = folder_faults().find(fi.absolutePath()); it != folder_faults().end()) {
        const int err = it->second.err;
        // With times = 2 the first write takes left from 2 to 1, the second to 0 and drops the
        // entry; both fail and the third goes through. The value -1 never enters the countdown.
        // err is copied beforehand because erase invalidates the iterator.
        if (it->second.left > 0 && --it->second.left == 0)
            folder_faults().erase(it);
        return err;
    }
    return 0;
}

// Where a save of `target` writes: the file a link leads to, through any
// chain of links; the target itself when it is no link. Empty when the link
// leads nowhere (a missing folder, a loop).
QString save_destination(const QString& target)
{
    QString at = QFileInfo(target).absoluteFilePath();
    // The limit ends a loop of links, such as a to b and back to a, which comes out as empty.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A path that does not exist is a valid destination too: the save creates the file there.
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        const QString next = QFileInfo(at).symLinkTarget();
        if (next.isEmpty())
            return {};
        at = QFileInfo(next).absoluteFilePath();
        if (!QFileInfo(QFileInfo(at).absolutePath()).isDir())
            return {};
    }
    return {};
}

// "<name>.<pid>.<8 hex digits>.tmp"
const QRegularExpression& temp_name_re()
{
    // Must match what open_temp builds. The greedy start lets the name hold dots itself:
    // "a.json.1234.0f3c9a21.tmp" gives process 1234.
    static const QRegularExpression re(QStringLiteral("^.+\\.([0-9]{1,10})\\.[0-9a-f]{8}\\.tmp$"));
    return re;
}

// A new temporary file beside `target`, opened for writing; -1 with errno set
// when none can be made.
int open_temp(const QString& target, mode_t mode, QByteArray* path)
{
    const QString base = target + QLatin1Char('.') + QString::number(qint64(::getpid())) + QLatin1Char('.');
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Padded to eight digits, so 0x2a becomes "0000002a"; a shorter number would not match
        // temp_name_re and the sweep would pass the file by.
        const quint32 r = QRandomGenerator::global()->generate();
        *path = QFile::encodeName(base + QStringLiteral("%1.tmp").arg(r, 8, 16, QLatin1Char('0')));
        // O_EXCL refuses a name that exists, even as a link, so the save never writes into a file
        // it did not make. Only that clash is worth another random name.
        const int fd = ::open(path->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

ScopedSaveFault::ScopedSaveFault(const QString& target, int err) : target_(QFileInfo(target).absoluteFilePath())
{
    std::lock_guard lk(g_fault_mu);
    faults()[target_] = err;
}

ScopedSaveFault::~ScopedSaveFault()
{
    std::lock_guard lk(g_fault_mu);
    faults().erase(target_);
}

ScopedFolderFault::ScopedFolderFault(const QString& folder, int err, int times)
    : folder_(QFileInfo(folder).absoluteFilePath())
{
    std::lock_guard lk(g_fault_mu);
    folder_faults()[folder_] = FolderFault{err, times > 0 ? times : -1};
}

ScopedFolderFault::~ScopedFolderFault()
{
    lift();
}

void ScopedFolderFault::lift()
{
    std::lock_guard lk(g_fault_mu);
    // After an early lift the destructor must not erase again: a later fault may stand on the same
    // folder by then.
    if (on_)
        folder_faults().erase(folder_);
    on_ = false;
}

int injected_write_fault(const QString& path)
{
    return fault_for(path);
}

bool atomic_write(const QString& target_in, const QByteArray& data, QString* error, int file_mode, int* err_no)
{
    if (const int e = fault_for(target_in)) {
        if (error)
            *error = errno_text(e);
        if (err_no)
            *err_no = e;
        return false;
    }
    // A store kept elsewhere through a link stays there: the rename goes over
    // the file the link leads to, in that file's folder.
    QString target = save_destination(target_in);
    // The link leads nowhere, so the target goes back to the link's own path and the rename puts a
    // plain file over it.
    if (target.isEmpty()) {
        target = QFileInfo(target_in).absoluteFilePath();
        warn_log(QStringLiteral("atomic_write"),
                 QStringLiteral("%1 是指向不存在位置的链接（%2）：换成普通文件保存")
                     .arg(target_in, QFileInfo(target_in).symLinkTarget()));
    }
    // Locks the resolved destination, so a save through a link and a direct one wait for each
    // other. Held until the function returns.
    std::lock_guard lk(lock_for(target));
    const QByteArray t = QFile::encodeName(target);
    QByteArray tp;
    // For failures once the temporary file exists. The errno comes in by value, because unlink may
    // change it.
    auto fail = [&](int e) {
        ::unlink(tp.constData());
        if (error)
            *error = errno_text(e);
        if (err_no)
            *err_no = e;
        return false;
    };
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(t.constData(), &st) == 0) {
        // A pipe, device or folder in the file's place stays where it is.
        if (!S_ISREG(st.st_mode)) {
            if (error)
                *error = platform::not_a_file_words(platform::kind_of_mode(st.st_mode));
            if (err_no)
                *err_no = EINVAL;
            return false;
        }
        mode = st.st_mode & 0777;
    }
    if (file_mode >= 0)
        mode = mode_t(file_mode) & 0777;
    int fd = open_temp(target, mode, &tp);  // always a new file: no wider bits of an old one
    if (fd < 0) {
        const int e = errno;
        if (error)
            *error = errno_text(e);
        if (err_no)
            *err_no = e;
        return false;
    }
    // The umask cuts the mode given to open: 0666 under 022 becomes 0644. fchmod sets the
    // requested bits exactly, while the file is still empty.
    if (file_mode >= 0 && ::fchmod(fd, mode) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file.
    if (!platform::write_all_fd(fd, data.constData(), data.size()) || ::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    // Some file systems report a failed write only at close, so an error here still keeps the old
    // file.
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(tp.constData(), t.constData()) != 0)
        return fail(errno);
    fsync_dir(QFileInfo(target).absolutePath());
    return true;
}

bool save_json_file(const QString& target, const Json& value, const JsonStyle& style, QString* error, int file_mode)
{
    QByteArray bytes;
    // The text is complete in memory before the target is touched, so a value that cannot be
    // written leaves the old file alone.
    try {
        bytes = json_dump_bytes(value, style);
    } catch (const std::exception& ex) {
        if (error)
            *error = QString::fromUtf8(ex.what());
        return false;
    }
    return atomic_write(target, bytes, error, file_mode);
}

bool is_save_temp_name(const QString& name, qint64* pid)
{
    const QRegularExpressionMatch m = temp_name_re().match(name);
    if (!m.hasMatch())
        return false;
    if (pid)
        *pid = m.captured(1).toLongLong();
    return true;
}

int sweep_stale_temps(const QString& folder, qint64 max_age_s)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    const qint64 me = qint64(::getpid());
    const std::time_t now = std::time(nullptr);
    for (const QString& name : names) {
        qint64 pid = 0;
        // Another thread of this process may be in the middle of a save.
        if (!is_save_temp_name(name, &pid) || pid == me)
            continue;
        const QByteArray p = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Signal 0 only asks whether the process exists. EPERM means it lives under another user,
        // so just ESRCH counts as gone. Ten digits can exceed pid_t, and 0 would address our own
        // process group, so such ids are never passed to kill.
        const bool gone = pid <= 0 || pid > 0x7fffffff || (::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
        // The age limit catches a process id that has been taken over by another program: at 3600,
        // a file 3601 seconds old goes even though its id is alive.
        if ((gone || now - st.st_mtime > max_age_s) && ::unlink(p.constData()) == 0)
            ++removed;
    }
    return removed;
}

std::optional<QByteArray> read_file(const QString& path)
{
    platform::OutsideRead r = platform::read_outside(path);
    if (!r.ok())
        return std::nullopt;
    return std::move(r.bytes);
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
    // The kernel checks and renames in one step, so no file can appear at dst in between, as it
    // could after a separate existence test.
    if (::syscall(SYS_renameat2, AT_FDCWD, s.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors can mean that the flag is not supported; others, EEXIST among them, are
    // final.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(errno);
    // File systems without RENAME_NOREPLACE: link fails when dst exists.
    if (::link(s.constData(), d.constData()) != 0)
        return fail(errno);
    ::unlink(s.constData());
    return true;
}

}  // namespace ovx
