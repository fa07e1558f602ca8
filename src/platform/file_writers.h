#pragma once
// Whether a file is still being written: a recorder or a copy that has not
// finished. Such a file reads at the length written so far, so nothing may be
// made of it yet; once it has stopped growing it is a clip like any other.
//
// Two signs tell it. Its stamp moved while it was read (the size, or the
// modification time to a moment just past: a touch that dates a file leaves
// it as it was). Or a process holds it open for writing, as /proc shows the
// processes this user may look into: a recorder that buffers its writes can
// leave the stamp still for seconds. The /proc pass is only made for a file
// changed in the last WRITER_LOOK_S seconds, so a file at rest costs one stat.

#include "platform/file_stamp.h"

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace ovx::platform {

// A file changed longer ago than this is not looked for among open files.
inline constexpr qint64 WRITER_LOOK_S = 120;
// A new modification time this close to now is a write, not a dating.
inline constexpr qint64 RECENT_WRITE_NS = 2'000'000'000LL;

// Of `files` (device and inode), which some process holds open for writing
// (O_WRONLY or O_RDWR), in one bounded pass over /proc. All false where
// /proc cannot be read.
std::vector<bool> open_for_writing(const std::vector<FileStamp>& files);
bool open_for_writing(const FileStamp& file);

// `before` and `after` are stamps of one path around a read, taken at
// `now_ns` (nanoseconds since the epoch): the file grew or was written while
// it was read (another file put in its place counts too).
bool grew_between(const FileStamp& before, const FileStamp& after, qint64 now_ns);

// The file at `path` is still being written: it changed since `before`
// (its stamp before it was read, when there is one), or it changed lately and
// a process holds it open for writing. False for a path that is not there.
bool still_being_written(const QString& path, const std::optional<FileStamp>& before = std::nullopt);

// The clock the rules read (nanoseconds since the epoch).
qint64 wall_now_ns();

}  // namespace ovx::platform
