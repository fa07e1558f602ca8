#pragma once
// The one way every store writes its file: a temporary file in the same folder,
// written, flushed and fsynced, then renamed over the target (and the folder
// fsynced), so a crash at any moment leaves the old file or the new one whole.
// Each save has a temporary file of its own ("<name>.<pid>.<random>.tmp"), so
// two saves of one file never write into each other's temporary file; those a
// killed process left behind are swept at start (sweep_stale_temps).

#include "common/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ovx {

// Saves of one target are serialised within the process. On failure the target
// is untouched, the temporary file removed, *error describes why (and *err_no
// its errno) and false is returned. A target that is a link is saved through
// it: the file it leads to is replaced and the link stays (a link that leads
// nowhere is replaced by the file, and the UI log says so). file_mode >= 0: the file gets exactly these permission bits (umask
// aside), set on the new temporary file before its first byte, so a secret is
// never readable by others, not even for a moment. Otherwise the target's own
// bits are kept (0644 for a new file).
bool atomic_write(const QString& target, const QByteArray& data, QString* error = nullptr, int file_mode = -1,
                  int* err_no = nullptr);

// atomic_write of a JSON value in the given style.
bool save_json_file(const QString& target, const Json& value, const JsonStyle& style, QString* error = nullptr,
                    int file_mode = -1);

// Whether `name` (a file name, no folder) is the temporary file of a save, and
// of which process.
bool is_save_temp_name(const QString& name, qint64* pid = nullptr);
// Removes from `folder` (not below it) the temporary files of saves that no
// live process is making: those of a process that is gone, and any older than
// `max_age_s` (a process id can come back). This process's own are kept. The
// number removed.
int sweep_stale_temps(const QString& folder, qint64 max_age_s = 3600);

// For tests: while one lives, every save of `target` fails with `err` before
// its temporary file is made, as on a full disk.
class ScopedSaveFault {
public:
    explicit ScopedSaveFault(const QString& target, int err = 28 /* ENOSPC */);
    ~ScopedSaveFault();
    ScopedSaveFault(const ScopedSaveFault&) = delete;
    ScopedSaveFault& operator=(const ScopedSaveFault&) = delete;

private:
    QString target_;
};

// For tests: while one lives, every save of a file directly in `folder`, and
// every append that asks injected_write_fault, fails with `err`, as on a full
// disk. It can be lifted early (space came back), or refuse only its first
// `times` writes (room came back right after them).
class ScopedFolderFault {
public:
    explicit ScopedFolderFault(const QString& folder, int err = 28 /* ENOSPC */, int times = -1);
    ~ScopedFolderFault();
    void lift();
    ScopedFolderFault(const ScopedFolderFault&) = delete;
    ScopedFolderFault& operator=(const ScopedFolderFault&) = delete;

private:
    QString folder_;
    bool on_ = true;
};

// The errno a test's fault gives writes of `path` (0: none). Appenders that do
// not go through atomic_write ask it before they write.
int injected_write_fault(const QString& path);

// Reads and parses a JSON file (BOM skipped). Empty when missing, unreadable or
// not JSON.
std::optional<Json> load_json_file(const QString& path);

// Renames src to dst only when dst does not exist (no silent overwrite).
// False with *error set otherwise, and *err_no the errno (EEXIST: dst exists).
bool rename_noreplace(const QString& src, const QString& dst, QString* error = nullptr, int* err_no = nullptr);

// Reads a whole file through the one opening of an outside file; empty
// optional when it cannot be read or is no regular file (a pipe, a device).
std::optional<QByteArray> read_file(const QString& path);

}  // namespace ovx
