#pragma once
// A clone track draws on another track's clips under rules of its own. After a
// rescan its source is found again by folder, by clip names or by name, with a
// verdict that says how, or why not.

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ovx::mix {

// Verdicts of a found source...
inline const QString CLONE_BY_PATH = QStringLiteral("path");
inline const QString CLONE_BY_CLIPS = QStringLiteral("clips");
inline const QString CLONE_BY_NAME = QStringLiteral("name");
// ...and of a failed search (stored in the clone's "clone_src_evidence").
inline const QString CLONE_AMBIGUOUS_PATH = QStringLiteral("ambiguous-path");
inline const QString CLONE_AMBIGUOUS_CLIPS = QStringLiteral("ambiguous-clips");
inline const QString CLONE_UNMATCHED = QStringLiteral("unmatched");
inline const QString CLONE_AMBIGUOUS_NAME = QStringLiteral("ambiguous-name");
inline const QString CLONE_UNKNOWN = QStringLiteral("unknown");

struct CloneSource {
    const Json* hit = nullptr;  // the candidate or pool record itself (not a copy); null when none
    QString how;                // the verdict
};

// Finds `clone`'s source. The folder pass searches `path_pool` (the candidates
// when null; an empty pool finds nothing there), the clip and name passes the
// candidates. Entries that are not maps are ignored. The records pointed to
// must outlive the result.
CloneSource resolve_clone_source(const Json& clone, const std::vector<const Json*>& candidates,
                                 const std::vector<const Json*>* path_pool = nullptr);
// The same over lists (null counts as empty); `hit` points into them.
CloneSource resolve_clone_source(const Json& clone, const Json& candidates, const Json* path_pool = nullptr);

// Names ("" when it has none) of the enabled clones that the last rescan left
// without a source ("clone_src_pending"), in track order. A card does not run
// while this list is not empty.
QStringList pending_clone_sources(const Json& tracks);

}  // namespace ovx::mix
