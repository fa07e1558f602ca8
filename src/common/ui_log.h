#pragma once
// The UI log ovx_ui.log: one time-stamped line per event, session markers that
// let the next start tell a crash, and structured failure and warning lines.
// Nothing here ever throws: logging cannot disturb its caller. The one report is
// a log that cannot be written (a folder in its place, a full disk): the first
// failed line says so on stderr, and ui_log_problem() tells the start-up check.

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace ovx {

inline constexpr qint64 UI_LOG_MAX_BYTES = 5242880;
inline constexpr qint64 UI_LOG_TAIL_BYTES = 409600;

void ui_log(const QString& msg);
void fail_log(const QString& step, const QString& reason, const QString& mode = {}, const QString& card = {},
              const QString& track = {}, const QString& extra = {});
void warn_log(const QString& where, const QString& text);
void session_begin(const QString& ver = {});
void session_end();

// "<log path>：<reason>" when the last line could not be written, else "".
// stderr hears of it once per spell of failures: again only after a line has
// got through in between.
QString ui_log_problem();

// The session id of this run ("" before session_begin).
QString session_id();
// The last few failure and warning steps (newest last, at most 6), for reports.
QStringList last_steps();

// Helpers, exposed for their tests.
QString _one_line(const QString& s);
QString _kv(const std::vector<std::pair<QString, QString>>& fields);
QStringList _tail_lines(const QString& path, qint64 nbytes = UI_LOG_TAIL_BYTES);

}  // namespace ovx
