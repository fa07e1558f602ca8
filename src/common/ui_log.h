#pragma once
// The UI log ovx_ui.log: one time-stamped line per event, session markers that
// let the next start tell a crash, and structured failure and warning lines.
// Nothing here ever throws: logging cannot disturb its caller.
//
// A log that cannot be opened for writing (another user owns it after a start
// with sudo, a folder stands in its place) is left as it is: the run writes to
// a log of this user's own beside it, ovx_ui_<uid>.log, says so once on stderr
// and in the log itself, and ui_log_moved() tells the start-up check. A log
// that cannot be written at all (a full disk) is said once on stderr, and
// ui_log_problem() tells the start-up check.

#include <QString>
#include <QStringList>

#include <optional>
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

// The log this run writes to: UI_LOG_FILE(), or this user's own beside it.
QString ui_log_path();
// This user's own log beside ovx_ui.log: "ovx_ui_<uid>.log" (its name alone
// for the readers of another folder).
QString ui_log_own_file();
QString ui_log_own_name();

// This run writes to its own log because ovx_ui.log could not be opened.
struct UiLogMove {
    QString from;  // ovx_ui.log
    QString to;    // the own log
    QString why;   // why ovx_ui.log could not be opened
    bool begun = false;  // the own log was begun by this run (it was missing or empty)
    bool operator==(const UiLogMove&) const = default;
};
std::optional<UiLogMove> ui_log_moved();
// "界面日志 <from> 写不进去（<why>），本次起写到它旁边的 <to>"
QString ui_log_move_text(const UiLogMove& m);

// "<log path>：<reason>" when the last line could not be written, else "".
// stderr hears of it once per spell of failures: again only after a line has
// got through in between.
QString ui_log_problem();

// The session id of this run ("" before session_begin).
QString session_id();
// The last few failure and warning steps (newest last, at most 6), for reports.
QStringList last_steps();

// A text as a "[FAIL]" or "[WARN]" line holds it: each line break (LF, CR
// LF, CR) as " ⏎ ", the ends stripped.
QString log_one_line(const QString& s);

// Helpers, exposed for their tests.
QString _kv(const std::vector<std::pair<QString, QString>>& fields);
QStringList _tail_lines(const QString& path, qint64 nbytes = UI_LOG_TAIL_BYTES);

}  // namespace ovx
