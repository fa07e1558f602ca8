#pragma once
// Texts of the window's notice part that need no widget: the change log's
// HTML and the diagnostics result texts.

#include "version/version.h"

#include <QString>

namespace ovx {

// The change-log dialog's HTML for the first three entries; item texts are
// taken as markup.
QString changelog_html(const QList<ChangeLogEntry>& entries);

// A failed package: the UI log line (the error's first 200 characters, or
// "unknown") and the box text (its last 500).
QString diag_fail_log_line(const QString& err);
QString diag_fail_box_text(const QString& err);
// A written package: the box text with its full path.
QString diag_done_box_text(const QString& path);

}  // namespace ovx
