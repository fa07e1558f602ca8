#pragma once
// A product folder on disk becomes a card's tracks: one track per sub-folder of
// footage, at the level of the folder tree where the footage lies. Each track
// holds only its five scan fields: name, path, clips, count, excluded_count.
//
// Listing errors (access denied, a folder that vanishes mid-scan) are not
// caught: they reach the caller as std::filesystem::filesystem_error. Folder
// entries are taken in name order wherever the order decides, so the result
// does not depend on the file system's listing order.

#include "common/json.h"
#include "engine/core/footage_walk.h"

#include <QSet>
#include <QString>

namespace ovx::mix {

// A card's excluded set (card_excluded_paths): absolute clip paths and bare
// file names.
using ExcludedSet = QSet<QString>;

// The tracks directly under root_dir: every sub-folder (links followed) with at
// least one clip left after the exclusions, in the order of the lower-cased
// folder names; a folder reached under a second name (a link to it) is no
// second track. The clips of a track are the entries the footage listing
// takes (core/footage_walk.h: regular files, links followed, with a video
// extension; a folder is never a clip; a file under a second name, a hard
// link in this or another track, is no second clip), sorted by plain
// code-point order; the
// entries with a video name that it leaves out (a pipe, a device, a link to
// nothing, a name with a line break) go to `left_out` when given. Loose files
// in root_dir are ignored. An empty list when root_dir is not an existing
// folder.
Json scan_tracks(const QString& root_dir, const ExcludedSet& excluded = {},
                 std::vector<core::LeftOut>* left_out = nullptr);

// The card's scan-side track list for its product folder, from the first of
// these that yields a track: a sub-folder whose name contains "本月"; the
// folder itself; the folder one level down (a sub-folder that holds a folder
// with a video file); any sub-folder with tracks; the loose clips of the folder
// as one track named "0" (path: root exactly as given; a file under two names
// there is one clip too). Empty when root is not
// an existing folder or nothing yields a clip. `left_out`: what the listing
// left out of the tracks returned; each of them is also said once in the UI
// log ("没算进素材：<path>（<why>）").
Json scan_product_tracks(const QString& root, const ExcludedSet& excluded = {},
                         std::vector<core::LeftOut>* left_out = nullptr);

// True when folder d directly holds a clip by the footage listing. Never
// throws: any error gives false.
bool _dir_has_video_plain(const QString& d);

}  // namespace ovx::mix
