/*
 * Finds the folders the program works in and tests by trial whether files can be made there.
 * choose_program_folder probes the executable's folder with folder_write_error, hands the errno to
 * decide_program_folder, and creates the per-user folder only when the choice falls on it. The XDG
 * and desktop helpers look their answer up anew on each call. program_dir and private_temp_dir
 * keep theirs between calls, the first for good, the second only while the folder still passes its
 * check.
 */
#include "platform/paths.h"

#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::platform {

QString program_dir()
{
    static const QString dir = [] {
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        if (!exe.isEmpty())
            return QFileInfo(exe).canonicalPath();
        return QDir::currentPath();
    }();
    return dir;
}

int folder_write_error(const QString& dir)
{
    if (dir.isEmpty())
        return ENOENT;
    const QByteArray p = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    // Trying is the only honest test: access() answers by the mode bits,
    // which root passes through, and a probe tells a full disk as well.
    static std::atomic<unsigned> seq{0};
    // The process id and the running number keep probes of other processes and threads apart, and
    // O_EXCL refuses a name left over from before. EEXIST then goes on with the next number, for
    // at most 16 tries.
    for (int i = 0; i < 16; ++i) {
        const QByteArray probe = p + QStringLiteral("/.ovx-write-probe-%1-%2").arg(::getpid()).arg(seq++).toUtf8();
        const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return errno;
        }
        ::close(fd);
        ::unlink(probe.constData());
        return 0;
    }
    return EEXIST;
}

bool folder_writable(const QString& dir)
{
    return folder_write_error(dir) == 0;
}

QStringList regular_files_in(const QString& dir, const QStringList& names, const QStringList& patterns)
{
    QStringList out;
    // An empty name would make QDir stand for the working folder.
    if (dir.isEmpty())
        return out;
    const QDir d(dir);
    for (const QString& name : names)
        if (kind_at(d.filePath(name), Links::refuse) == FileKind::regular)
            out << name;
    // entryList() would take an empty pattern list as no filter and return every entry. A file
    // already found by name is not added again: name a.jsonl and pattern *.jsonl over a.jsonl and
    // b.jsonl give a.jsonl, b.jsonl.
    if (!patterns.isEmpty()) {
        QStringList matched = d.entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
        for (const QString& name : matched)
            if (!out.contains(name) && kind_at(d.filePath(name), Links::refuse) == FileKind::regular)
                out << name;
    }
    return out;
}

ProgramFolder decide_program_folder(const QString& exe_dir, int exe_err, const QStringList& held,
                                    const QString& user_folder)
{
    ProgramFolder c;
    c.exe_dir = exe_dir;
    c.user_folder = user_folder;
    // A full disk is said by each store that cannot save; its records stay
    // where they are.
    if (exe_err == 0 || exe_err == ENOSPC || exe_err == EDQUOT) {
        // exe_err and held stay at their defaults here, so held_passed_over() is false even on a
        // full disk. EROFS or EACCES goes on to the per-user folder.
        c.folder = exe_dir;
        return c;
    }
    c.folder = user_folder;
    c.exe_err = exe_err;
    c.held = held;
    return c;
}

ProgramFolder choose_program_folder(const QString& exe_dir, const QString& user_folder,
                                    const QStringList& store_names, const QStringList& store_patterns)
{
    const int err = folder_write_error(exe_dir);
    const QString folder = QDir::cleanPath(QDir(user_folder).absolutePath());
    ProgramFolder c = decide_program_folder(
        exe_dir, err, err == 0 ? QStringList() : regular_files_in(exe_dir, store_names, store_patterns), folder);
    if (c.folder == exe_dir)
        return c;
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(QFile::encodeName(folder).constData(), 0700);  // the operator's settings and logs: theirs only
    }
    const QString real = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for a folder that does not exist, and the cleaned absolute path
    // is then kept.
    c.folder = real.isEmpty() ? folder : real;
    c.user_folder = c.folder;
    return c;
}

static QString xdg(const char* var, const QString& fallback_rel)
{
    const QString v = qEnvironmentVariable(var);
    // A relative value is passed over: XDG_DATA_HOME=data gives .local/share under the home
    // folder.
    if (!v.isEmpty() && QDir::isAbsolutePath(v))
        return QDir::cleanPath(v);
    return QDir::cleanPath(QDir::homePath() + '/' + fallback_rel);
}

QString data_home()
{
    return xdg("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString config_home()
{
    return xdg("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString desktop_dir()
{
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!d.isEmpty() && QFileInfo(d).isDir())
        return d;
    return QDir::homePath();
}

QString made_desktop_dir()
{
    QString d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (d.isEmpty())
        d = QDir(QDir::homePath()).filePath(QStringLiteral("Desktop"));
    return QDir().mkpath(d) ? QDir(d).absolutePath() : QDir::homePath();
}

namespace {

// A folder we may use: a real directory (no symlink), ours, mode 0700.
bool usable_private(const QByteArray& p)
{
    struct stat st {};
    // lstat() describes a link itself, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(p.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0777) != 0700)
        ::chmod(p.constData(), 0700);
    return true;
}

}  // namespace

QString private_temp_dir_under(const QString& tmp_root)
{
    const QString base = tmp_root + QStringLiteral("/orlavex-%1").arg(::getuid());
    for (int i = 0; i < 100; ++i) {
        const QString cand = i == 0 ? base : base + QStringLiteral("-%1").arg(i);
        const QByteArray p = QFile::encodeName(cand);
        // EEXIST is the usual case on later starts, and usable_private() then decides whether the
        // folder is ours. If not, base is followed by base-1 and so on up to base-99.
        if ((::mkdir(p.constData(), 0700) == 0 || errno == EEXIST) && usable_private(p))
            return cand;
    }
    return {};
}

QString private_temp_dir()
{
    static std::mutex mu;
    static QString cached;
    std::lock_guard lk(mu);
    // The folder can vanish while the program runs, for instance through a cleaner of temporary
    // files, so it is checked on each call and made again when gone.
    if (!cached.isEmpty() && usable_private(QFile::encodeName(cached)))
        return cached;
    cached = private_temp_dir_under(QDir::tempPath());
    if (cached.isEmpty())
        cached = QDir::tempPath();
    return cached;
}

QString path_key(const QString& path)
{
    if (path.isEmpty())
        return {};
    // Links are not resolved, so two names for one file keep two keys; /a/b/../c becomes /a/c.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace ovx::platform
