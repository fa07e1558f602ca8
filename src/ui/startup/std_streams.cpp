/*
 * Sends the program's output to the engine log and gives uncaught errors one common way out. At
 * start the log is rotated if it has grown too large, then opened and put in place of descriptors
 * 1 and 2, so later writes to standard error, the error hook's included, land in it. The hook also
 * reports to the UI log and the service client, and the terminate handler goes through it before
 * ending the process.
 */
#include "ui/startup/std_streams.h"

#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/account/service_hooks.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx {

QString ENGINE_LOG_FILE()
{
    return QDir(base_dir()).filePath(QStringLiteral("ovx_engine.log"));
}

bool _rotate_engine_log(const QString& path, qint64 max_bytes)
{
    try {
        const QFileInfo fi(path);
        // The limit itself is still allowed: with the default, a log of 8388608 bytes stays and
        // one of 8388609 is moved.
        if (!fi.exists() || fi.size() <= max_bytes)
            return false;
        const QString old = path + QStringLiteral(".old");
        if (QFileInfo::exists(old))
            QFile::remove(old);
        return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(old).constData()) == 0;
    } catch (...) {
        return false;
    }
}

bool _should_redirect()
{
#ifdef OVX_PACKAGED_BUILD
    return true;
#else
    struct stat st {};
    if (::fstat(1, &st) != 0)
        return true;  // no standard output at all
    struct stat nul {};
    // Compares device numbers, not names, so it holds however the descriptor was opened.
    if (::stat("/dev/null", &nul) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == nul.st_rdev)
        return true;  // started with its output thrown away (desktop launcher, service)
    return false;
#endif
}

QString _redirect_std_streams()
{
    QString refused;
    quietly([&] {
        if (!_should_redirect())
            return;
        const QString path = ENGINE_LOG_FILE();
        // Must come before the open: a descriptor opened first would follow the renamed file and
        // keep writing to the old log.
        _rotate_engine_log(path);
        // A pipe or device in the log's place is never written to: the run
        // keeps its streams and the UI log names it.
        platform::FileKind kind = platform::FileKind::regular;
        const int fd = platform::open_outside_for_writing(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644, &kind);
        if (fd < 0) {
            if (kind != platform::FileKind::regular && kind != platform::FileKind::missing)
                refused = path + QStringLiteral(" ") + platform::not_a_file_words(kind) +
                          QStringLiteral("，没有往里写；保持原样");
            return;
        }
        // Text still in the buffers belongs to the old destination; flushed after dup2 it would
        // end up in the log.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
        std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each finished line reaches the file at once
        std::setvbuf(stderr, nullptr, _IOLBF, 0);
    });
    return refused;
}

namespace {

QString last_code_points(const QString& s, int n)
{
    // Counted in code points, not UTF-16 units, so a character stored as a surrogate pair is not
    // cut in half. With n = 400, a text of 1000 code points is kept from index 600 on.
    const QList<uint> cps = s.toUcs4();
    if (cps.size() <= n)
        return s;
    const QList<uint> tail = cps.mid(cps.size() - n);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(tail.constData()), tail.size());
}

[[noreturn]] void on_terminate()
{
    static bool once = false;
    // If reporting itself ends in terminate, the second entry skips the hook and goes straight to
    // the exit instead of looping.
    if (!once) {
        once = true;
        // Null when terminate was called with no exception in flight; there is nothing to report
        // then.
        if (auto e = std::current_exception())
            _hook(QStringLiteral("terminate"), e);
    }
    std::_Exit(1);
}

}  // namespace

void _hook(const QString& where, std::exception_ptr error)
{
    QString report;
    quietly([&] {
        report = format_exception(where, error);
        ui_log(QStringLiteral("[异常] ") + report);
    });
    quietly([&] {
        // An empty report means that formatting failed above; the plain exception text stands in
        // for it, here and on standard error.
        const QString detail = report.isEmpty() ? exception_text(error) : report;
        report_error(QStringLiteral("client_error"), last_code_points(detail, 400), QStringLiteral("未捕获异常"),
                     QStringLiteral("全局"));
    });
    const QByteArray text = (report.isEmpty() ? exception_text(error) + '\n' : report).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void _install_excepthook()
{
    set_exception_hook(&_hook);
    quietly([&] { std::set_terminate(&on_terminate); });
}

}  // namespace ovx
