#pragma once
// What identifies one version of a file: its size and modification time, as
// the file system reports them for the file a path leads to (links followed),
// and the file itself (device and inode) with its change time: a file
// replaced by a rename is another file, even with the same size and times.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <sys/stat.h>

namespace ovx::platform {

struct FileStamp {
    qint64 mtime_ns = 0;   // nanoseconds since the epoch
    qint64 size = 0;       // bytes
    bool regular = false;  // a plain file (not a fifo, device or folder)
    quint64 device = 0;
    quint64 inode = 0;
    qint64 ctime_ns = 0;  // the last change of content or attributes
    bool operator==(const FileStamp&) const = default;
};

// Empty when the path cannot be examined (an empty path or one holding a NUL
// character names no file).
std::optional<FileStamp> file_stamp(const QString& path);
// The stamp of what a stat reports (of an open file, say).
FileStamp stamp_of(const struct stat& st);

}  // namespace ovx::platform
