#include "common/ui_log.h"

#include "common/app_files.h"
#include "common/atomic_file.h"
#include "common/text_forms.h"
#include "platform/outside_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx {

namespace {

std::mutex g_log_mu;  // one writer at a time: rotation and append stay whole
QString g_problem;    // why the last line could not be written; "" when it was (under g_log_mu)
std::optional<UiLogMove> g_moved;  // under g_log_mu: this run writes its own log instead
std::mutex g_state_mu;
QString g_session;
std::deque<QString> g_steps;
constexpr size_t kMaxSteps = 6;

const QString kBreak = QStringLiteral(" \u23CE ");

void remember(const QString& s)
{
    std::lock_guard lk(g_state_mu);
    g_steps.push_back(s);
    while (g_steps.size() > kMaxSteps)
        g_steps.pop_front();
}

QString errno_words(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// The name of the user owning a file, "" when it is ours or unknown.
QString other_owner(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid == ::geteuid())
        return {};
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (::getpwuid_r(st.st_uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(st.st_uid);
}

// Opens a log for appending, or says why not: a pipe in its place never holds
// the caller up, and nothing is written into what is no regular file.
// `ours`: a log of this user's own, never reached through a link nor
// written when another user owns it.
int open_log(const QString& path, QString* why, bool ours = false)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | (ours ? O_NOFOLLOW : 0), 0644);
    if (fd < 0) {
        const int e = errno;
        const platform::FileKind kind = platform::kind_at(path, ours ? platform::Links::refuse : platform::Links::follow);
        if (kind != platform::FileKind::missing && kind != platform::FileKind::regular)
            *why = platform::not_a_file_words(kind);
        else if (const QString owner = other_owner(path); !owner.isEmpty() && (e == EACCES || e == EPERM))
            *why = QStringLiteral("%1（文件属于 %2）").arg(errno_words(e), owner);
        else
            *why = errno_words(e);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        const platform::FileKind kind = S_ISDIR(st.st_mode)    ? platform::FileKind::folder
                                        : S_ISFIFO(st.st_mode) ? platform::FileKind::fifo
                                        : S_ISSOCK(st.st_mode) ? platform::FileKind::socket
                                        : S_ISCHR(st.st_mode)  ? platform::FileKind::char_device
                                        : S_ISBLK(st.st_mode)  ? platform::FileKind::block_device
                                                               : platform::FileKind::other;
        *why = platform::not_a_file_words(kind);
        return -1;
    }
    if (ours && st.st_uid != ::geteuid()) {
        ::close(fd);
        *why = QStringLiteral("%1（文件属于 %2）").arg(errno_words(EACCES), other_owner(path));
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Appends bytes to the open log in one write and closes it; "" on success,
// else the reason.
QString append_fd(int fd, const QString& path, const QByteArray& bytes)
{
    int err = injected_write_fault(path);
    const char* p = bytes.constData();
    size_t left = err ? 0 : size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    return err ? errno_words(err) : QString();
}

// Moves a log over the limit aside to "<log>.old"; errors are ignored.
void rotate_if_large(const QString& path)
{
    QFileInfo fi(path);
    if (fi.isFile() && fi.size() > UI_LOG_MAX_BYTES) {
        const QString old = path + QStringLiteral(".old");
        QFile::remove(old);
        QFile::rename(path, old);
    }
}

QString stamped(const QString& msg)
{
    return '[' + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("] ") +
           msg + '\n';
}

void tell_stderr(const QString& text)
{
    const QByteArray note = text.toUtf8();
    std::fwrite(note.constData(), 1, size_t(note.size()), stderr);
    std::fflush(stderr);
}

}  // namespace

QString ui_log_own_name()
{
    return QStringLiteral("ovx_ui_%1.log").arg(qulonglong(::geteuid()));
}

QString ui_log_own_file()
{
    return QFileInfo(UI_LOG_FILE()).absolutePath() + QLatin1Char('/') + ui_log_own_name();
}

QString ui_log_path()
{
    std::lock_guard lk(g_log_mu);
    return g_moved ? g_moved->to : UI_LOG_FILE();
}

std::optional<UiLogMove> ui_log_moved()
{
    std::lock_guard lk(g_log_mu);
    return g_moved;
}

QString ui_log_move_text(const UiLogMove& m)
{
    return QStringLiteral("界面日志 %1 写不进去（%2），本次起写到它旁边的 %3").arg(m.from, m.why, m.to);
}

void ui_log(const QString& msg)
{
    try {
        const QByteArray line = stamped(msg).toUtf8();
        std::lock_guard lk(g_log_mu);
        const QString main_log = UI_LOG_FILE();
        if (g_moved && g_moved->from != main_log)
            g_moved.reset();  // another program folder (tests): its own log is decided anew
        QString why;
        QString path = g_moved ? g_moved->to : main_log;
        rotate_if_large(path);
        int fd = open_log(path, &why, g_moved.has_value());
        QByteArray bytes = line;
        if (fd < 0 && !g_moved) {
            // Ours to write beside it, when ovx_ui.log is not (another user
            // owns it after a start with sudo, or something else stands there).
            const QString own = ui_log_own_file();
            rotate_if_large(own);
            const bool begun = QFileInfo(own).size() == 0;
            QString own_why;
            const int own_fd = open_log(own, &own_why, true);
            if (own_fd >= 0) {
                g_moved = UiLogMove{main_log, own, why, begun};
                fd = own_fd;
                path = own;
                bytes = line + stamped(QStringLiteral("[WARN] ui_log | ") + ui_log_move_text(*g_moved)).toUtf8();
                tell_stderr(QStringLiteral("[ui_log] ") + ui_log_move_text(*g_moved) + '\n');
                g_problem.clear();
            }
        }
        const QString failed = fd < 0 ? why : append_fd(fd, path, bytes);
        if (!failed.isEmpty() && g_problem.isEmpty()) {
            // Without this file the next start cannot tell a crash of this
            // run: say so once, where the operator (or the engine log) sees it.
            tell_stderr(QStringLiteral("[ui_log] 无法写入 UI 日志 %1：%2（崩溃检测不可用）\n").arg(path, failed));
        }
        g_problem = failed.isEmpty() ? QString() : path + QStringLiteral("：") + failed;
    } catch (...) {
    }
}

QString ui_log_problem()
{
    std::lock_guard lk(g_log_mu);
    return g_problem;
}

QString log_one_line(const QString& s)
{
    QString t = s;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace('\r', '\n');
    t.replace('\n', kBreak);
    return textform::strip(t);
}

QString _kv(const std::vector<std::pair<QString, QString>>& fields)
{
    QStringList parts;
    for (const auto& [name, value] : fields) {
        if (value.isEmpty())
            continue;
        parts << (name == QLatin1String("extra") ? value : name + '=' + value);
    }
    return parts.join(QStringLiteral(" | "));
}

void fail_log(const QString& step, const QString& reason, const QString& mode, const QString& card,
              const QString& track, const QString& extra)
{
    try {
        const QString fields = _kv({{"mode", mode}, {"card", card}, {"track", track}, {"extra", extra}});
        const QString why = log_one_line(reason);
        ui_log(QStringLiteral("[FAIL] %1 | %2 | %3").arg(step, fields, why));
        remember(QStringLiteral("[FAIL] %1 %2").arg(step, textform::cp_left(why, 120)));
    } catch (...) {
    }
}

void warn_log(const QString& where, const QString& text)
{
    try {
        ui_log(QStringLiteral("[WARN] %1 | %2").arg(where, log_one_line(text)));
        remember(QStringLiteral("[WARN] %1").arg(where));
    } catch (...) {
    }
}

QStringList _tail_lines(const QString& path, qint64 nbytes)
{
    try {
        QFile f(path);
        if (!platform::open_outside(f))
            return {};
        const qint64 size = f.size();
        f.seek(std::max<qint64>(0, size - nbytes));
        const QByteArray bytes = f.read(nbytes);  // never more, whatever the file turns out to be
        return textform::splitlines(QString::fromUtf8(bytes));
    } catch (...) {
        return {};
    }
}

void session_begin(const QString& ver)
{
    try {
        const QDateTime now = QDateTime::currentDateTime();
        const qint64 secs = qint64(std::time(nullptr));
        const QString id = now.toString(QStringLiteral("MMdd-HHmmss")) +
                           QStringLiteral("-%1").arg(uint((qint64(::getpid()) + secs) % 256), 2, 16, QChar('0'));
        {
            std::lock_guard lk(g_state_mu);
            g_session = id;
        }
        // The previous run wrote its lines to ovx_ui.log or to this user's own
        // log beside it: the one written last holds its end.
        // (Only a regular file is read: a pipe in its place would hold the start up.)
        const QFileInfo own(ui_log_own_file()), main_log(UI_LOG_FILE());
        QString last;
        if (own.isFile() && (!main_log.isFile() || own.lastModified() > main_log.lastModified()))
            last = own.filePath();
        else if (main_log.isFile())
            last = main_log.filePath();
        const QStringList lines = last.isEmpty() ? QStringList() : _tail_lines(last);
        QStringList prev;  // the previous run's lines, newest first
        for (qsizetype i = lines.size() - 1; i >= 0; --i) {
            if (lines[i].contains(QLatin1String("[BOOT]")))
                break;
            prev << lines[i];
        }
        bool closed = false;
        for (const QString& l : prev)
            if (l.contains(QLatin1String("[EXIT]")) && !l.contains(QLatin1String("[CRASH?]")))
                closed = true;
        ui_log(QStringLiteral("[BOOT] 版本 %1 | 会话 %2").arg(ver.isEmpty() ? QStringLiteral("?") : ver, id));
        if (!closed && !lines.isEmpty()) {
            QStringList quoted;
            for (const QString& l : prev) {  // newest first
                if (quoted.size() == 3)
                    break;
                const QString s = textform::strip(l);
                if (!s.isEmpty())
                    quoted.prepend(s);
            }
            ui_log(QStringLiteral("[CRASH?] 上次没有正常退出（未收到 [EXIT]）。最后几行：") + quoted.join(kBreak));
        }
    } catch (...) {
    }
}

void session_end()
{
    try {
        const QString id = session_id();
        if (!id.isEmpty())
            ui_log(QStringLiteral("[EXIT] 正常关闭 | 会话 %1").arg(id));
    } catch (...) {
    }
}

QString session_id()
{
    std::lock_guard lk(g_state_mu);
    return g_session;
}

QStringList last_steps()
{
    std::lock_guard lk(g_state_mu);
    return QStringList(g_steps.begin(), g_steps.end());
}

}  // namespace ovx
