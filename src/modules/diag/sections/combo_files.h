#pragma once
// The newest combination day files of a folder, and the comparison key of a
// folder path.

#include "modules/diag/diag.h"

#include <QString>
#include <QStringList>

namespace ovx::diag {

// Full paths (`base` joined with the name) of the newest day files
// "mix_combos_<date>.jsonl" in `base`, newest first, at most max(1, days). A
// date is YYYY-MM-DD, YYYYMMDD or a week date YYYY-Www-D naming a real day;
// other names are passed over. Empty when the folder cannot be listed.
QStringList _diag_combo_files(const QString& base, int days = _MAX_COMBO_DAYS);

// A folder's key: absolute, cleaned, "/" separators, case kept, no trailing
// "/" (the root stays "/"). Two spellings of one folder path give one key;
// a folder lies below a key when its key starts with that key and "/".
QString _diag_norm_dir(const QString& p);
// Whether the folder key `nd` is `root` or lies below it.
bool key_within(const QString& nd, const QString& root);

}  // namespace ovx::diag
