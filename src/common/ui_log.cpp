#include "common/ui_log.h"

#include "common/app_files.h"
#include "common/text_forms.h"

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
#include <unistd.h>

namespace ovx {

namespace {

std::mutex g_log_mu;  // one writer at a time: rotation and append stay whole
QString g_problem;    // why the last line could not be written; "" when it was (under g_log_mu)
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

// Appends bytes to the file in one write; "" on success, else the reason.
QString append(const QString& path, const QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int err = 0;
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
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
    return err ? QString::fromLocal8Bit(std::strerror(err)) : QString();
}

}  // namespace

void ui_log(const QString& msg)
{
    try {
        const QString path = UI_LOG_FILE();
        const QByteArray line = ('[' + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                 QStringLiteral("] ") + msg + '\n')
                                    .toUtf8();
        std::lock_guard lk(g_log_mu);
        QFileInfo fi(path);
        if (fi.exists() && fi.size() > UI_LOG_MAX_BYTES) {
            const QString old = path + QStringLiteral(".old");
            QFile::remove(old);
            QFile::rename(path, old);
        }
        const QString why = append(path, line);
        if (!why.isEmpty() && g_problem.isEmpty()) {
            // Without this file the next start cannot tell a crash of this
            // run: say so once, where the operator (or the engine log) sees it.
            const QByteArray note =
                QStringLiteral("[ui_log] 无法写入 UI 日志 %1：%2（崩溃检测不可用）\n").arg(path, why).toUtf8();
            std::fwrite(note.constData(), 1, size_t(note.size()), stderr);
            std::fflush(stderr);
        }
        g_problem = why.isEmpty() ? QString() : path + QStringLiteral("：") + why;
    } catch (...) {
    }
}

QString ui_log_problem()
{
    std::lock_guard lk(g_log_mu);
    return g_problem;
}

QString _one_line(const QString& s)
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
        const QString why = _one_line(reason);
        ui_log(QStringLiteral("[FAIL] %1 | %2 | %3").arg(step, fields, why));
        remember(QStringLiteral("[FAIL] %1 %2").arg(step, textform::cp_left(why, 120)));
    } catch (...) {
    }
}

void warn_log(const QString& where, const QString& text)
{
    try {
        ui_log(QStringLiteral("[WARN] %1 | %2").arg(where, _one_line(text)));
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
        const QStringList lines = _tail_lines(UI_LOG_FILE());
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
