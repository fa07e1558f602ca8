#pragma once
// A card's "excluded" list: clips that must not go into its outputs (found
// unusable by a run, or excluded by hand). Entries are maps {file, path,
// reason, date, and for a clip a run found unusable the file as it was when
// judged: size, mtime_ns}, newest last; bare texts (a path or a file name)
// are honoured too. A clip left out for a reason of its content is judged
// again once its file changes (a recording left out while it was still being
// written is taken once it is whole); a clip excluded by hand stays out
// whatever becomes of its file.

#include "common/json.h"
#include "platform/file_stamp.h"

#include <QDate>
#include <QSet>
#include <QString>

#include <optional>

namespace ovx::mix {

// The reason of a clip the operator excluded by hand.
inline const QString HAND_EXCLUSION_REASON = QStringLiteral("手动排除");

// Whether an element of the list leaves its clip out now: a text, an entry
// excluded by hand and an entry without a stamp always do; an entry stamped
// with the file it judged does while the file there is that version (or is
// gone).
bool exclusion_applies(const Json& entry);

// The texts scans and runs test clips against: for a map entry its trimmed
// "path" made absolute (else its trimmed "file"), for any other entry its own
// trimmed text; empty texts are left out, and so is an entry that no longer
// applies (exclusion_applies). Throws ValueError when "excluded" is neither
// empty nor a list.
QSet<QString> card_excluded_paths(const Json& data);

// Appends {file, path (absolute), reason, date ("%Y-%m-%d"), and size,
// mtime_ns of `judged`: the file as it was when it was found unusable} to the
// card's "excluded" list unless the clip is already excluded (the same
// absolute path, or its bare file name listed); an entry for the path that no
// longer applies gives way to the new one. Without `judged` (excluded by
// hand, or a file that could not be examined) the entry has no stamp and
// stays. True when it appended. Changes `data`: call it only on the thread
// that owns that card.
bool record_card_exclusion(Json& data, const QString& path, const QString& reason = {},
                           const QDate& today = QDate::currentDate(),
                           const std::optional<platform::FileStamp>& judged = std::nullopt);

// The tracks without the excluded clips (a path matched by its path key, a
// bare name by a clip's file name exactly), each a copy with "count"
// recomputed; the tracks themselves, untouched, when nothing is excluded.
// Null counts as an empty list.
Json drop_excluded_clips(Json tracks, const QSet<QString>& excluded);

}  // namespace ovx::mix
