#include "engine/mix_engine/join/error_log.h"

#include "common/app_files.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "platform/outside_file.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace ovx::mix {

namespace {

std::mutex g_log_mu;  // rotation and append stay one step per line

}  // namespace

QString DEDUP_ERROR_LOG_FILE()
{
    return base_dir() + QStringLiteral("/dedup_error.log");
}

void dedup_error_log(const QString& line)
{
    // A line that cannot be written is lost; no verdict depends on it.
    quietly([&] {
        const QString path = DEDUP_ERROR_LOG_FILE();
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        std::lock_guard lk(g_log_mu);
        const QFileInfo fi(path);
        if (fi.exists() && fi.size() > DEDUP_ERROR_LOG_MAX_BYTES) {
            const QString old = path + QStringLiteral(".old");
            QFile::remove(old);
            QFile::rename(path, old);
        }
        // A pipe or device in the log's place is never opened (it would hold the batch).
        QFile f;
        const int fd = platform::open_outside_for_writing(path, O_WRONLY | O_APPEND | O_CREAT);
        if (fd >= 0 && f.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle))
            f.write(bytes);
        else if (fd >= 0)
            ::close(fd);
    });
}

QString _ffmpeg_fail_line(int rc, const QByteArray& err, const QDateTime& when)
{
    const QString text = QString::fromUtf8(err);
    const qsizetype n = textform::cp_len(text);
    const QString tail = n > FAIL_LOG_TAIL_CHARS ? textform::cp_mid(text, n - FAIL_LOG_TAIL_CHARS) : text;
    return QLatin1Char('[') + when.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ffmpeg失败 rc=") +
           QString::number(rc) + QStringLiteral(": ") + tail;
}

}  // namespace ovx::mix
