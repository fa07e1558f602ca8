#pragma once
// One entry of a card's "tracks" list: one sub-folder of the card's product
// folder. Scan fields (name, path, clips, count, excluded_count) are rebuilt by
// every scan; the operator's fields (tid, enabled, take, use, lead, group,
// picked, pick_needs_review) survive rescans; clone fields (clone_of,
// clone_path, clone_src_pending, clone_src_evidence) mark a track that draws on
// another track's clips. Records stay Json maps, so the cards file keeps its
// key order; every function of this folder takes and returns plain maps and
// lists, keeps no state and may run on any thread.

#include "common/json.h"
#include "common/values.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace ovx::mix {

// The operator's rules with their defaults (the track view's), in the order
// the rescan merge copies them onto a matched track: from the previous record
// when it has the key (whatever its value), else the default.
const std::vector<std::pair<const char*, Json>>& track_user_defaults();

// The text form of a record value, as names and folders compare: absent or
// null -> "", a text -> itself, anything else -> its printed form ("5", "1.5").
QString text_of(const Json& v);

// A clone draws on another track's clips: its "clone_of", as text, is not empty.
bool is_clone(const Json& track);

// The recognised source-video extensions, lower case with the dot (the same
// list the settings and the file pickers use).
const QStringList& VIDEO_EXTS();
// The extension of a file name: from its last dot, counted only when that dot
// is neither the first nor the last character (".mp4" and "a." have none).
QString name_extension(const QString& name);
// The name's extension, lower-cased, is one of VIDEO_EXTS(), and the name is
// not a normalisation's temporary product ("….ovx_tmp.mp4").
bool has_video_extension(const QString& name);

}  // namespace ovx::mix
