#pragma once
// Where things live on this machine: the program folder, the per-user folders
// and one private scratch folder under the system's temporary folder.

#include <QString>

namespace ovx::platform {

// Folder of the running executable, absolute with links resolved.
QString program_dir();

// True when `dir` is an existing folder in which we may create files (not on a
// read-only file system, not barred by its permissions).
bool folder_writable(const QString& dir);
// Where the program keeps its own files: `exe_dir` when it is writable (a
// portable install), else `user_folder` (created, mode 0700, when missing).
// Absolute, links resolved.
QString choose_program_folder(const QString& exe_dir, const QString& user_folder);

// Per-user folders (XDG): data (caches, generated data), configuration, and
// the desktop.
QString data_home();
QString config_home();
QString desktop_dir();  // the home folder when the desktop has no folder of its own
// The desktop folder, created with its parents when missing; the home folder
// when the desktop cannot be made.
QString made_desktop_dir();

// The user's private scratch folder under the system temporary folder, created
// with mode 0700 on first use; a symlink or a folder owned by someone else at
// that place is never used (a fresh name is chosen). Thumbnail caches, join
// scratch folders and other temporary files go below it.
QString private_temp_dir();
// The same, below a given temporary folder; empty when no usable name is found.
QString private_temp_dir_under(const QString& tmp_root);

// Comparison form of a path: absolute, cleaned, "/" separators, case kept.
QString path_key(const QString& path);

}  // namespace ovx::platform
