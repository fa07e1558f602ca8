#pragma once
// Drives: free space and the local fixed file systems of this machine.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace ovx::platform {

// Bytes free for an ordinary user on the file system holding `path`. A path that
// does not exist yet is measured at its nearest existing parent. Empty when
// nothing can be measured.
std::optional<std::uint64_t> disk_free(const QString& path);
// Files (inodes) an ordinary user may still create on the file system holding
// `path`, measured as disk_free is. Empty when nothing can be measured or the
// file system counts no files (it reports a total of 0).
std::optional<std::uint64_t> files_free(const QString& path);

// Mount points of local fixed file systems: mounted block devices that are not
// removable, not network and not memory file systems. "/" comes first.
QStringList local_fixed_mounts();

// The mount point holding `path` (the longest mount-point prefix).
QString mount_point_of(const QString& path);

// Every mount point of this system, in the mount table's order.
QStringList mount_points();

}  // namespace ovx::platform
