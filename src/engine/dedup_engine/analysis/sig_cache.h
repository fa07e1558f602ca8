#pragma once
// The card's signature cache (its `param_cache`): version, the key under which
// a clip's entries are kept, and the reading back of a stored signature.
//
// Shape: {"_v": 6, "items": {key: signature as a list (16 values; one of 15,
//         stored before the rotation was part of it, is read again)},
//         "extra": {key: [bit rate, first frame is key, mtime s, size, avg fps, duration,
//                         copy bar ("" or why the clip never joins by copy as it is),
//                         the rules it was read by (COPY_BAR_RULES),
//                         the file holds less than it states (a copy cut short)]}}
// key = track folder name "/" file name "|" size in bytes.

#include "common/json.h"

#include <QString>

#include <optional>

namespace ovx::dedup {

namespace detail {
inline constexpr int SIG_CACHE_VERSION = 6;
// The rules of a stored copy bar: 2 reads both tracks' edit lists (a bar
// stored without it, by the picture's alone, is read again); 3 also reads
// tracks that end apart as they play; 4 measures every length from where the
// clip starts, whatever its container's clock (the signature, the bar and
// the length stored with them are read again); 5 measures a file that
// states no length, reads a picture that starts after its sound as not
// covering the clip, and stores the length the clip plays; 6 also stores
// whether the file holds less than it states (a clip stored before is read
// again, so no cut copy counts as usable on an older entry).
inline constexpr int COPY_BAR_RULES = 6;
// How deep a stored value may nest before it counts as unreadable.
inline constexpr int THAW_MAX_DEPTH = 16;
}  // namespace detail

// "%s|%d" of the relative name (the file name when `rel` is empty) and the
// file's size; empty when the file cannot be examined. Never throws.
std::optional<QString> _sig_cache_key(const QString& path, const QString& rel = QString());

// A stored value made immutable again. Lists already are our tuples, so this
// copies and checks the nesting; throws ValueError beyond THAW_MAX_DEPTH.
Json _thaw(const Json& v);

}  // namespace ovx::dedup
