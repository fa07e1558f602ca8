#pragma once
// Where things live on this machine: the program folder, the per-user folders
// and one private scratch folder under the system's temporary folder.

#include <QString>
#include <QStringList>

namespace ovx::platform {

// Folder of the running executable, absolute with links resolved.
QString program_dir();

// 0 when a file can be made in `dir` (one is created with O_EXCL and removed
// again: mode bits do not bind root, a read-only mount binds everyone), else
// why not (errno: EROFS, EACCES, ENOSPC, ENOENT for no folder, ENOTDIR, …).
int folder_write_error(const QString& dir);
// True when `dir` is an existing folder in which we may create files.
bool folder_writable(const QString& dir);

// Of `names` (paths relative to `dir`) and of the files directly in `dir`
// that match one of `patterns` ("mix_combos_*.jsonl"), those that are regular
// files (lstat: nothing is opened, so a pipe there never holds the look; a
// link or a pipe is not a file the program wrote). In the order of `names`,
// then sorted matches.
QStringList regular_files_in(const QString& dir, const QStringList& names, const QStringList& patterns = {});

// How the program folder was chosen at this start.
struct ProgramFolder {
    QString folder;     // where this start keeps its files
    QString exe_dir;    // the executable's folder
    int exe_err = 0;    // why `exe_dir` was passed over (errno); 0 when it is the program folder
    QStringList held;   // the program's files found in `exe_dir` when it was passed over
    // The per-user folder, where a start works whose `exe_dir` cannot be
    // written (so, when `folder` is `exe_dir`, where such a start left its files).
    QString user_folder;
    // The executable's folder holds the program's files and was passed over:
    // its cards and records are not this start's.
    bool held_passed_over() const { return exe_err != 0 && !held.isEmpty(); }
};
// The choice itself: `exe_dir` unless it cannot be written (`exe_err`; a full
// disk is no reason to leave the folder that holds the records), then
// `user_folder`. `held` is what `exe_dir` holds of the program's files.
ProgramFolder decide_program_folder(const QString& exe_dir, int exe_err, const QStringList& held,
                                    const QString& user_folder);
// Where the program keeps its own files: `exe_dir` when it is writable (a
// portable install), else `user_folder` (created, mode 0700, when missing);
// `store_names` and `store_patterns` name the program's files, looked for in
// a passed-over `exe_dir` (regular_files_in). Absolute, links resolved.
ProgramFolder choose_program_folder(const QString& exe_dir, const QString& user_folder,
                                    const QStringList& store_names = {}, const QStringList& store_patterns = {});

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
