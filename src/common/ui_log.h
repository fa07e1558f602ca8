#pragma once
// The UI log ovx_ui.log: one time-stamped line per event, session markers that
// let the next start tell a crash, and structured failure and warning lines.
// Nothing here ever throws or reports: logging cannot disturb its caller.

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

// The session id of this run ("" before session_begin).
QString session_id();
// The last few failure and warning steps (newest last, at most 6), for reports.
QStringList last_steps();

// Helpers, exposed for their tests.
QString _one_line(const QString& s);
QString _kv(const std::vector<std::pair<QString, QString>>& fields);
QStringList _tail_lines(const QString& path, qint64 nbytes = UI_LOG_TAIL_BYTES);

}  // namespace ovx
