#pragma once
// The clips of a normalisation scan or run: folders walked top-down by the
// footage listing the cards use (core/footage_walk.h: each folder's own clips
// first, sorted by code point, then its subfolders; links followed, each real
// folder walked once; folders are never clips; pipes, devices, links to
// nothing and names holding a line break, a folder's included, left out and
// named), single clip files taken as given, temporary products of the
// re-encoder left out, a clip reached twice (two paths, two targets, a hard
// link) listed once.

#include "config/tools.h"
#include "engine/core/footage_walk.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace ovx::normalize {

// Handled video extensions, lower case with the dot: every extension a card
// takes as footage (ALLOWED_EXTENSIONS, the one list), then ".m4v" and ".ts",
// which the page also brings to the standard. A clip a card may use is never
// passed over here.
const QStringList& VIDEO_EXT();
// The file-dialog filter of these extensions: "视频 (*.mp4 *.mov …)".
QString video_filter_text();
// The name ending of every temporary product of the re-encoder.
inline const QString& TMP_TAG = NORM_TMP_TAG;

// Whether a lower-cased name or path ends with one of VIDEO_EXT (a plain
// suffix test: "clip.mp4.part" does not, ".mp4" does).
bool has_video_ext(const QString& lower);

// Walks `top` top-down, each real folder once (links followed, a cycle
// refused); calls visit(folder, names of its non-folder entries) for every
// folder that can be listed, the folder given as the walk reached it (top
// joined with subfolder names).
void walk_folder(const QString& top, const std::function<void(const QString& folder, const QStringList& files)>& visit);

// `folder` joined with `name` ("/" added unless the folder ends with one).
QString join_path(const QString& folder, const QString& name);

// The clip paths of `targets` (folders and clip files) in walk order,
// de-duplicated (first occurrence kept, with its text), what the walk left
// out with why, and the other names of a listed clip's file (its hard links
// the walk met), which hold what that clip holds.
struct Footage {
    QStringList clips;
    std::vector<core::LeftOut> left_out;
    QHash<QString, QStringList> twins;  // listed clip -> its other names
};
Footage collect_footage(const QStringList& targets);
QStringList collect(const QStringList& targets);

}  // namespace ovx::normalize
