#pragma once
// The failure list "00_失败清单.txt" and the log and report extracts.

#include "modules/diag/diag.h"
#include "modules/diag/text_read.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace ovx::diag {

// Read cap of each file of the failure list (40 MiB).
inline constexpr qint64 FAIL_READ_CAP = 41943040;

// The UI logs of the program folder `base` the failure list reads, oldest
// first: ovx_ui.log.old, ovx_ui.log, and, when this user wrote a log of its
// own beside them while ovx_ui.log was not theirs, that one's .old and itself.
QStringList ui_log_files(const QString& base);

// The failure, warning and crash records and the session markers of the
// given logs (oldest file first), with a reading guide. A log that cannot be
// read is one entry, "（读取 <name> 失败：<why>）"; so is, after them, each
// of `unread` (other sources of the package that could not be read) that
// does not name a log this call named already. Ends in a line feed; never
// fails because of a file.
QString _fail_text(const QStringList& paths, int limit = 800, const std::vector<UnreadSource>& unread = {});

// One file as it goes into the package: whole when small, else its last
// `max_bytes`; at most `tail_lines` lines; head lines saying what was cut;
// the lines through `scrub` (none given: _scrub; the package passes its own
// masking, which replaces the names before the paths). Never fails.
QString _tail_text(const QString& path, qint64 max_bytes = _MAX_LOG_BYTES, int tail_lines = _TAIL_LINES,
                   const std::function<QString(const QString&)>& scrub = {});

}  // namespace ovx::diag
