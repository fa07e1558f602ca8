#pragma once
// How a track is recognised again: its one source folder and the file names of
// its clips, and the comparison forms of folders and clip paths.
//
// Paths follow this platform's rules: a folder key or clip key is the absolute,
// cleaned path with "/" separators and its letter case kept (two names that
// differ in case are two files; a backslash is an ordinary name character).

#include "common/json.h"

#include <QSet>
#include <QString>

namespace ovx::mix {

// Folder key: $NAME, ${NAME} and %NAME% references expanded from the
// environment (unset ones stay as written), then made absolute against the
// current folder and cleaned, purely as text. The empty text names the current
// folder: callers for whom an empty path means "no folder" test that first.
QString _norm_path(const QString& path);
// Clip key: like the folder key, without the environment expansion.
QString clip_key(const QString& path);

// The last component of a path (after its last "/"); empty for "a/".
QString file_name_of(const QString& path);

// A track's source folder: its trimmed "clone_path", else its trimmed "path"
// (returned as stored), else the folder key of the one folder all its clips
// lie in. Empty when it has no usable clip or clips in two folders. A value
// that is not a map counts as a record without keys.
QString track_source_dir(const Json& track);

// The file names of a track's "clips" and "picked" entries (trimmed, blanks
// skipped; picks count even when no longer among the clips).
QSet<QString> track_clip_names(const Json& track);

}  // namespace ovx::mix
