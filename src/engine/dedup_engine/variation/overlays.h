#pragma once
// Overlay rows name one file or a folder of overlay material; these turn such a
// path into the one file an output uses. The capped pick counts every pick in
// the batch's overlay use map (today's counts) so that no file is used more
// than `use` times before every file of its folder has been.

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace ovx::core {
class Rng;
}

namespace ovx::dedup {

// Today's overlay uses: a map from overlay path to {"n": count, "t": time of
// last use}; a bare number reads as its count. Shared by all jobs of a batch
// and changed only while ov_lock() is held.
using OverlayUseMap = Json;

// Extensions of overlay files, matched against the lower-cased name.
const QStringList& OVERLAY_EXTENSIONS();

// The one lock of the overlay counting (not re-entrant). Whoever copies or
// reads the shared map while picks may run holds it.
std::mutex& ov_lock();

// The overlay files of a folder, in listing order, each joined to the folder
// text as written. Only files count; empty when the folder cannot be listed.
QStringList _ov_files(const QString& d);

// Overlay items of a path, for the editor: 0 for empty or missing, 1 for a file
// or a picture-sequence folder, else the number of overlay files.
int count_ov_items(const QString& d);

// One file of the folder at random (nothing counted); a file or sequence
// folder is returned itself. rng null: the process-wide generator. A folder
// that exists but cannot be listed throws std::filesystem::filesystem_error.
std::optional<QString> _pick_img(const QString& d, core::Rng* rng = nullptr);

// The capped pick. With use > 0 and a map in `used`, every pick is counted
// there under ov_lock(); files at the cap are left out until all of the folder
// are, then the folder's counts start over. Throws VariationError when a count
// in the map is not a whole number.
std::optional<QString> _pick_ov_img(const QString& d, long long use, core::Rng* rng = nullptr,
                                    OverlayUseMap* used = nullptr);

// The use count of one map entry (a record's "n", or a bare number).
long long _ov_n(const Json& entry);

// Whether a capped pick changed a map since the last call; clears the flag.
bool ov_take_dirty();

}  // namespace ovx::dedup
