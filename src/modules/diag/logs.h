#pragma once
// The failure list "00_失败清单.txt" and the log and report extracts.

#include "modules/diag/diag.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ovx::diag {

// Read cap of each file of the failure list (40 MiB).
inline constexpr qint64 FAIL_READ_CAP = 41943040;

// The failure, warning and crash records and the session markers of the
// given logs (oldest file first), with a reading guide. Ends in a line feed;
// never fails because of a file.
QString _fail_text(const QStringList& paths, int limit = 800);

// One file as it goes into the package: whole when small, else its last
// `max_bytes`; at most `tail_lines` lines; head lines saying what was cut;
// the lines through `scrub` (none given: _scrub; the package passes its own
// masking, which replaces the names before the paths). Never fails.
QString _tail_text(const QString& path, qint64 max_bytes = _MAX_LOG_BYTES, int tail_lines = _TAIL_LINES,
                   const std::function<QString(const QString&)>& scrub = {});

}  // namespace ovx::diag
