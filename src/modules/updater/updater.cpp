#include "modules/updater/updater.h"

#include "modules/updater/download.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/text_forms.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "platform/errors.h"
#include "platform/installer.h"
#include "platform/outside_file.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ovx {

const QString HOME_URL = QStringLiteral("https://orlavex.example/");
const QString DEFAULT_OFFICIAL_URL = QStringLiteral("https://orlavex.example/download");

QString OFFICIAL_URL()
{
    QString url;
    quietly([&] { url = str_or(load_settings(), "official_url").trimmed(); });
    return url.isEmpty() ? DEFAULT_OFFICIAL_URL : url;
}

namespace {

using platform::errno_text;
using platform::throw_errno;

bool is_hex_lower(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}

QString record_path(const QString& exe_path)
{
    return exe_path + RECORD_SUFFIX;
}

// The version text carried by the head of a part, join or record name (the
// installer name it belongs to), as the installer's own name carries it.
std::optional<QString> head_version(const QString& name, const QString& marker)
{
    const qsizetype at = name.indexOf(marker);
    const QString head = at < 0 ? name : name.left(at);
    if (!head.startsWith(SETUP_PREFIX))
        return std::nullopt;
    const qsizetype len = std::max<qsizetype>(0, head.size() - SETUP_PREFIX.size() - 4);
    return head.mid(SETUP_PREFIX.size(), len);
}

std::mutex g_quit_mu;
std::function<void()> g_quit;

}  // namespace

// ---- folder and names ----

QString update_dir_path()
{
    return QDir::cleanPath(platform::data_home() + QLatin1Char('/') + APP_NAME + QStringLiteral("/update"));
}

namespace {

// The reason last written to the log: a folder refused at every menu and
// check is reported once, and again when the reason changes.
std::mutex g_refusal_mu;
QString g_refusal_logged;

void log_refusal(const QString& why)
{
    std::lock_guard lk(g_refusal_mu);
    if (why == g_refusal_logged)
        return;
    g_refusal_logged = why;
    quietly([&] { warn_log(QStringLiteral("updater"), why); });
}

// Removes everything in the folder open as `dirfd`, never following a link;
// the count of what went, or none when something stays.
std::optional<int> remove_entries(int dirfd, int depth = 0)
{
    if (depth > 16)
        return std::nullopt;
    const int listing = ::dup(dirfd);
    if (listing < 0)
        return std::nullopt;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(dir);
    int count = 0;
    bool all = true;
    for (const QByteArray& n : names) {
        struct stat st {};
        if (::fstatat(dirfd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(dirfd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                all = false;
                continue;
            }
            const std::optional<int> inner = remove_entries(sub, depth + 1);
            ::close(sub);
            if (!inner) {
                all = false;
                continue;
            }
            count += *inner;
            if (::unlinkat(dirfd, n.constData(), AT_REMOVEDIR) != 0) {
                all = false;
                continue;
            }
        } else if (::unlinkat(dirfd, n.constData(), 0) != 0) {
            all = false;
            continue;
        }
        ++count;
    }
    return all ? std::optional<int>(count) : std::nullopt;
}

// The same for the folder at `path` (not followed when it is a link).
std::optional<int> remove_entries_at(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const std::optional<int> n = remove_entries(fd);
    ::close(fd);
    return n;
}

std::optional<UpdateDirRefusal> check_update_dir()
{
    const QString dir = update_dir_path();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    const QByteArray d = QFile::encodeName(dir);
    auto refused = [](int e, const QString& why) {
        return UpdateDirRefusal{e, why + QStringLiteral("。为安全起见，不在这里下载、提供或启动安装包。")};
    };
    if (::mkdir(d.constData(), 0700) != 0 && errno != EEXIST) {
        const int e = errno;
        return refused(e, QStringLiteral("更新文件夹建不了（%1：%2）").arg(dir, errno_text(e)));
    }
    // Installers are programs the operator will run: the folder they come
    // from is a real folder of the operator's, closed to everybody else, and
    // never another folder reached through a link.
    struct stat st {};
    if (::lstat(d.constData(), &st) != 0) {
        const int e = errno;
        return refused(e, QStringLiteral("更新文件夹打不开（%1：%2）").arg(dir, errno_text(e)));
    }
    if (S_ISLNK(st.st_mode))
        return refused(ELOOP, QStringLiteral("更新文件夹 %1 是一个链接，指向别处").arg(dir));
    if (!S_ISDIR(st.st_mode))
        return refused(ENOTDIR, QStringLiteral("更新文件夹的位置 %1 被一个文件占着").arg(dir));
    if (st.st_uid != ::geteuid())
        return refused(EPERM, QStringLiteral("更新文件夹 %1 不属于当前用户（属主 uid %2）").arg(dir).arg(st.st_uid));
    const mode_t was = st.st_mode & 07777;
    if (was != 0700) {
        ::chmod(d.constData(), 0700);
        if (::lstat(d.constData(), &st) != 0 || (st.st_mode & 077) != 0)
            return refused(EACCES, QStringLiteral("更新文件夹 %1 别的用户也能访问，又改不成只有自己能用").arg(dir));
    }
    if ((was & 022) != 0) {
        // Others could write in it until now: an installer and record in it
        // may be another user's. Closed above, so that nothing more comes in,
        // and emptied here; nothing of it is offered or run.
        const std::optional<int> gone = remove_entries_at(d);
        if (!gone)
            return refused(EACCES, QStringLiteral("更新文件夹 %1 对别的用户开放过，里面的东西删不干净").arg(dir));
        quietly([&] {
            warn_log(QStringLiteral("updater"),
                     QStringLiteral("更新文件夹 %1 对别的用户开放过（权限 %2）：已改回只有自己能用，里面的 %3 项已删除，一个也没有启动")
                         .arg(dir)
                         .arg(QString::number(was, 8))
                         .arg(*gone));
        });
    }
    return std::nullopt;
}

}  // namespace

std::optional<UpdateDirRefusal> update_dir_refusal()
{
    std::optional<UpdateDirRefusal> r = check_update_dir();
    if (r)
        log_refusal(r->why);
    return r;
}

QString update_dir()
{
    if (const std::optional<UpdateDirRefusal> r = update_dir_refusal())
        throw_errno(r->error, r->why);
    return update_dir_path();
}

bool version_names_a_file(const QString& version)
{
    if (version.isEmpty() || version.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : version) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '-' || u == '_' || u == '+';
        if (!ok)
            return false;
    }
    return true;
}

QString setup_path(const QString& version)
{
    if (!version_names_a_file(version))
        throw ValueError("version cannot name a file: " + textform::repr(version).toStdString());
    return QDir(update_dir()).filePath(SETUP_PREFIX + version + SETUP_EXT);
}

namespace updater {

std::vector<long long> _ver_key(const QString& v)
{
    try {
        QString s = v;
        s.replace(QLatin1Char('-'), QLatin1Char('.'));
        std::vector<long long> key;
        for (const QString& piece : s.split(QLatin1Char('.'))) {
            if (piece.isEmpty())
                continue;
            long long n = 0;
            bool digits = true;
            for (QChar c : piece) {
                if (!c.isDigit()) {
                    digits = false;
                    break;
                }
                const int dv = c.digitValue();
                if (n > (LLONG_MAX - dv) / 10)
                    throw std::overflow_error("version piece too long");
                n = n * 10 + dv;
            }
            if (digits)
                key.push_back(n);
        }
        return key;
    } catch (...) {
        return {0};
    }
}

void _rm(const QString& p)
{
    ::unlink(QFile::encodeName(p).constData());
}

void _cleanup(const std::vector<QString>& parts)
{
    for (const QString& p : parts)
        _rm(p);
}

QString _sha256_file(const QString& path)
{
    // A pipe or device under an installer's name is never opened or waited on.
    platform::OutsideFile f = platform::open_outside(path);
    if (f.not_a_file())
        throw std::system_error(f.kind() == platform::FileKind::folder ? EISDIR : EINVAL, std::generic_category(),
                                QString(path + QStringLiteral(" ") + f.why()).toStdString());
    if (!f.ok())
        throw_errno(f.error() ? f.error() : ENOENT, path);
    const int fd = f.release();
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray buf(1048576, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), size_t(buf.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            throw_errno(e, path);
        }
        if (n == 0)
            break;
        h.addData(QByteArrayView(buf.constData(), n));
    }
    ::close(fd);
    return QString::fromLatin1(h.result().toHex());
}

std::optional<QString> _installer_version(const QString& name)
{
    if (!name.startsWith(SETUP_PREFIX) || !name.endsWith(SETUP_EXT))
        return std::nullopt;
    return name.mid(SETUP_PREFIX.size(), name.size() - SETUP_PREFIX.size() - SETUP_EXT.size());
}

}  // namespace updater

// ---- records ----

QString normalized_sha256(const QString& sha256)
{
    const QString s = sha256.trimmed().toLower();
    if (s.size() != 64)
        return {};
    for (QChar c : s)
        if (!is_hex_lower(c))
            return {};
    return s;
}

bool write_installer_record(const QString& exe_path, const QString& sha256, qint64 size, QString* error)
{
    const QByteArray text = sha256.toLatin1() + ' ' + QByteArray::number(size) + '\n';
    return atomic_write(record_path(exe_path), text, error, 0600);
}

std::optional<InstallerRecord> read_installer_record(const QString& exe_path)
{
    const auto bytes = read_file(record_path(exe_path));
    if (!bytes || bytes->size() > 200)
        return std::nullopt;
    const QList<QByteArray> parts = bytes->trimmed().split(' ');
    if (parts.size() != 2)
        return std::nullopt;
    InstallerRecord r;
    r.sha256 = normalized_sha256(QString::fromLatin1(parts[0]));
    bool ok = false;
    r.size = parts[1].toLongLong(&ok);
    if (r.sha256.isEmpty() || !ok || r.size < 0)
        return std::nullopt;
    return r;
}

bool installer_complete(const QString& path, qint64 total, const QString& sha256)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return false;
    const qint64 size = fi.size();
    if (total > 0 && size != total)
        return false;
    const QString want = normalized_sha256(sha256);
    if (want.isEmpty())
        return false;
    if (updater::_sha256_file(path) != want)
        return false;
    const auto rec = read_installer_record(path);
    if (!rec || rec->sha256 != want || rec->size != size)
        write_installer_record(path, want, size);
    return true;
}

bool installer_verified(const QString& exe_path)
{
    try {
        const auto rec = read_installer_record(exe_path);
        const QFileInfo fi(exe_path);
        if (!rec || !fi.isFile() || fi.size() != rec->size)
            return false;
        return updater::_sha256_file(exe_path) == rec->sha256;
    } catch (...) {
        return false;
    }
}

// ---- the manifest of this run ----

namespace {
std::mutex g_manifest_mu;
std::optional<UpdateInfo> g_manifest;
}  // namespace

void note_manifest(const std::optional<UpdateInfo>& info)
{
    std::lock_guard lk(g_manifest_mu);
    g_manifest = info;
}

std::optional<UpdateInfo> manifest_of_this_run()
{
    std::lock_guard lk(g_manifest_mu);
    return g_manifest;
}

// ---- finding and cleaning ----

std::optional<DownloadedInstaller> find_downloaded(const QString& local_version)
{
    try {
        const QString dir = update_dir();
        // Only what the manifest fetched in this run announces is offered: an
        // installer and record another hand put here are not, whatever they say.
        const std::optional<UpdateInfo> m = manifest_of_this_run();
        if (!m)
            return std::nullopt;
        const QString ver = m->version.trimmed();
        const QString want = normalized_sha256(m->sha256);
        if (want.isEmpty() || !version_names_a_file(ver))
            return std::nullopt;
        if (!(updater::_ver_key(local_version) < updater::_ver_key(ver)))
            return std::nullopt;
        const QString path = QDir(dir).filePath(SETUP_PREFIX + ver + SETUP_EXT);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        const qint64 size = qint64(st.st_size);
        // Only a file that reached its record whole counts as downloaded.
        const auto rec = read_installer_record(path);
        if (!rec || rec->size != size || rec->sha256 != want || (m->size > 0 && m->size != size))
            return std::nullopt;
        return DownloadedInstaller{ver, path, size};
    } catch (...) {
        return std::nullopt;
    }
}

int cleanup_stale(const QString& /*local_version*/, const QString& server_version)
{
    const QString sv = server_version.trimmed();
    if (sv.isEmpty())
        return 0;
    int count = 0;
    try {
        const QString dir = update_dir();
        const QStringList names =
            QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Unsorted);
        for (const QString& name : names) {
            std::optional<QString> v;
            const QString lower = name.toLower();
            if (name.startsWith(SETUP_PREFIX) && lower.endsWith(SETUP_EXT)) {
                v = name.mid(SETUP_PREFIX.size(), name.size() - SETUP_PREFIX.size() - 4);
            } else if (lower.contains(PART_SUFFIX)) {
                v = head_version(name, PART_SUFFIX);  // the part files and the join
            } else if (lower.contains(RECORD_SUFFIX)) {
                v = head_version(name, RECORD_SUFFIX);
            }
            if (v && *v != sv) {
                updater::_rm(QDir(dir).filePath(name));
                ++count;
            } else if (name.startsWith(RUN_PREFIX)) {
                // A copy an earlier install was started from.
                const QByteArray p = QFile::encodeName(QDir(dir).filePath(name));
                if (remove_entries_at(p))
                    ::rmdir(p.constData());
            }
        }
    } catch (...) {
    }
    return count;
}

qint64 kept_part_bytes(const QString& exe_path)
{
    qint64 sum = 0;
    quietly([&] {
        const QFileInfo exe(exe_path);
        const QString head = exe.fileName() + PART_SUFFIX;
        const QFileInfoList parts = exe.dir().entryInfoList({head + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
        for (const QFileInfo& f : parts) {
            bool digits = false;
            f.fileName().mid(head.size()).toInt(&digits);  // not the join ".partjoin"
            if (digits)
                sum += f.size();
        }
    });
    return sum;
}

// ---- starting the installer and quitting ----

namespace {

// The bytes of the open file `in` copied to `out` as they are hashed: their
// SHA-256 and count, or none when a read or write failed.
std::optional<std::pair<QString, qint64>> copy_hashing(int in, int out)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray buf(1048576, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        if (updater::detail::copy_block_hook)
            updater::detail::copy_block_hook();
        const ssize_t n = ::read(in, buf.data(), size_t(buf.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (total + n > MAX_INSTALLER_BYTES)
            return std::nullopt;  // grew past anything this program runs
        h.addData(QByteArrayView(buf.constData(), n));
        if (!platform::write_all_fd(out, buf.constData(), n))
            return std::nullopt;
        total += n;
    }
    if (::fsync(out) != 0)
        return std::nullopt;
    return std::make_pair(QString::fromLatin1(h.result().toHex()), total);
}

void remove_run_folder(const QString& folder)
{
    const QByteArray p = QFile::encodeName(folder);
    if (remove_entries_at(p))
        ::rmdir(p.constData());
}

}  // namespace

InstallerStart start_verified_installer(const QString& exe_path, QString* error)
{
    auto say = [&](const QString& why) {
        if (error)
            *error = why;
    };
    const QFileInfo fi(exe_path);
    const QString dir = fi.absolutePath();
    // The folder may have changed since the installer was found: nothing is
    // removed from or started out of a folder that is no longer ours alone.
    if (dir == update_dir_path()) {
        if (const std::optional<UpdateDirRefusal> r = update_dir_refusal()) {
            say(r->why);
            return InstallerStart::refused;
        }
    }
    // The digest it must have: the manifest's of this run, for its version.
    const std::optional<QString> ver = updater::_installer_version(fi.fileName());
    const std::optional<UpdateInfo> m = manifest_of_this_run();
    const QString want = m ? normalized_sha256(m->sha256) : QString();
    if (!ver || !m || m->version.trimmed() != *ver || want.isEmpty()) {
        say(QStringLiteral("no manifest of this run announces ") + fi.fileName());
        return InstallerStart::no_manifest;
    }
    auto unverified = [&](const QString& why) {
        updater::_rm(exe_path);
        updater::_rm(record_path(exe_path));
        say(QStringLiteral("the installer does not match its check (%1): %2").arg(why, exe_path));
        return InstallerStart::unverified;
    };
    // Opened once; everything below reads that descriptor, never the path.
    platform::OutsideFile in = platform::open_outside(exe_path, platform::Links::refuse);
    if (!in.ok())
        return unverified(in.why());
    if (in.stat().st_uid != ::geteuid())
        return unverified(QStringLiteral("another user's file"));
    const qint64 size = qint64(in.stat().st_size);
    if (m->size > 0 && size != m->size)
        return unverified(QStringLiteral("%1 bytes, the manifest says %2").arg(size).arg(m->size));
    // A fresh folder of ours alone for the copy that runs.
    QByteArray tmpl = QFile::encodeName(QDir(dir).filePath(RUN_PREFIX + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(tmpl.data())) {
        say(QStringLiteral("cannot make a folder for the installer: ") + platform::errno_text(errno));
        return InstallerStart::failed;
    }
    const QString run_dir = QFile::decodeName(tmpl);
    const QString copy = QDir(run_dir).filePath(fi.fileName());
    const int out = ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        say(QStringLiteral("cannot write the installer's copy: ") + platform::errno_text(errno));
        remove_run_folder(run_dir);
        return InstallerStart::failed;
    }
    const auto got = copy_hashing(in.fd(), out);
    const bool closed = ::close(out) == 0;
    if (!got || !closed) {
        say(QStringLiteral("cannot copy the installer: ") + exe_path);
        remove_run_folder(run_dir);
        return InstallerStart::failed;
    }
    if (got->first != want || got->second != size) {
        remove_run_folder(run_dir);
        return unverified(QStringLiteral("its digest is not the manifest's"));
    }
    if (!platform::start_installer(copy, error)) {
        remove_run_folder(run_dir);
        return InstallerStart::failed;
    }
    return InstallerStart::started;
}

bool launch_installer(const QString& exe_path)
{
    return start_verified_installer(exe_path) == InstallerStart::started;
}

std::function<void()> updater::detail::copy_block_hook;

void start_verified_installer_in_background(const QString& exe_path,
                                            std::function<void(InstallerStart, const QString&)> then)
{
    auto work = [exe_path, then] {
        InstallerStart r = InstallerStart::failed;
        QString why;
        try {
            r = start_verified_installer(exe_path, &why);
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        } catch (...) {
            why = QStringLiteral("unknown error");
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app, [then, r, why] { run_guarded(QStringLiteral("installer start"), [&] { then(r, why); }); },
            Qt::QueuedConnection);
    };
    if (!start_thread(QStringLiteral("ovx-installer-copy"), true, work))
        work();
}

void set_install_quit(std::function<void()> quit)
{
    std::lock_guard lk(g_quit_mu);
    g_quit = std::move(quit);
}

void quit_app()
{
    std::function<void()> quit;
    {
        std::lock_guard lk(g_quit_mu);
        quit = g_quit;
    }
    if (quit) {
        quit();
        return;
    }
    quietly([] { QCoreApplication::quit(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ::_exit(0);
}

// ---- texts ----

QString human_size(double n)
{
    double v = n;
    static const char* const units[] = {"B", "KB", "MB", "GB"};
    for (const char* u : units) {
        if (v < 1024) {
            const bool bytes = u[0] == 'B';
            return textform::fixed(v, bytes ? 0 : 1) + QLatin1Char(' ') + QLatin1String(u);
        }
        v /= 1024;
    }
    return textform::fixed(v, 1) + QStringLiteral(" TB");
}

QString human_time(double sec)
{
    if (sec < 60)
        return textform::fixed(sec, 0) + QStringLiteral(" 秒");
    if (sec < 3600)
        return textform::fixed(sec / 60, 0) + QStringLiteral(" 分钟");
    return textform::fixed(sec / 3600, 1) + QStringLiteral(" 小时");
}

}  // namespace ovx
