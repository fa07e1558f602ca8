#pragma once
// dedup_error.log in the program folder: one line per failed encode. Over
// 5242880 bytes it replaces dedup_error.log.old before the next line, so it
// never grows without end. Writing never throws; a lost line changes nothing.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace ovx::mix {

inline constexpr qint64 DEDUP_ERROR_LOG_MAX_BYTES = 5242880;
inline constexpr int FAIL_LOG_TAIL_CHARS = 800;

QString DEDUP_ERROR_LOG_FILE();

// Appends `line` and a line break (UTF-8), rotating first when the file is too big.
void dedup_error_log(const QString& line);

// "[%H:%M:%S] ffmpeg失败 rc=<code>: <the last 800 characters of stderr>";
// stderr decoded as UTF-8 with replacement, its own line breaks kept.
QString _ffmpeg_fail_line(int rc, const QByteArray& err, const QDateTime& when = QDateTime::currentDateTime());

}  // namespace ovx::mix
