#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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

bool folder_writable(const QString& dir)
{
    if (dir.isEmpty())
        return false;
    const QByteArray p = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // access() also answers EROFS for a read-only mount, where the mode bits
    // (and root) would say yes.
    return ::faccessat(AT_FDCWD, p.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

QString choose_program_folder(const QString& exe_dir, const QString& user_folder)
{
    if (folder_writable(exe_dir))
        return exe_dir;
    const QString folder = QDir::cleanPath(QDir(user_folder).absolutePath());
    if (!QFileInfo(folder).isDir()) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(QFile::encodeName(folder).constData(), 0700);  // the operator's settings and logs: theirs only
    }
    const QString real = QFileInfo(folder).canonicalFilePath();
    return real.isEmpty() ? folder : real;
}

static QString xdg(const char* var, const QString& fallback_rel)
{
    const QString v = qEnvironmentVariable(var);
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
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace ovx::platform
