#pragma once
// A card's "excluded" list: clips that must not go into its outputs (found
// unusable by a run, or excluded by hand). Entries are maps {file, path,
// reason, date, and the file as it was then: size, mtime_ns}, newest last;
// bare texts (a path or a file name) are honoured too. A clip left out for
// a reason of its file is judged again once the file changes (a recording
// left out while it was still being written is taken once it is whole).

#include "common/json.h"

#include <QDate>
#include <QSet>
#include <QString>

namespace ovx::mix {

// The texts scans and runs test clips against: for a map entry its trimmed
// "path" made absolute (else its trimmed "file"), for any other entry its own
// trimmed text; empty texts are left out, and so is an entry whose file is
// there now with another size or modification time than it was left out
// with. Throws ValueError when "excluded" is neither empty nor a list.
QSet<QString> card_excluded_paths(const Json& data);

// Appends {file, path (absolute), reason, date ("%Y-%m-%d"), size, mtime_ns
// (the file as it is now, when it can be examined)} to the card's "excluded"
// list unless the clip is already excluded (the same absolute path, or its
// bare file name listed); an entry for the path that no longer holds (the
// file changed since) gives way to the new one. True when it appended.
// Changes `data`: call it only on the thread that owns that card.
bool record_card_exclusion(Json& data, const QString& path, const QString& reason = {},
                           const QDate& today = QDate::currentDate());

// The tracks without the excluded clips (a path matched by its path key, a
// bare name by a clip's file name exactly), each a copy with "count"
// recomputed; the tracks themselves, untouched, when nothing is excluded.
// Null counts as an empty list.
Json drop_excluded_clips(Json tracks, const QSet<QString>& excluded);

}  // namespace ovx::mix
