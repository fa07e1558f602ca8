#pragma once
// The one way every store writes its file: a temporary file in the same folder,
// written, flushed and fsynced, then renamed over the target (and the folder
// fsynced), so a crash at any moment leaves the old file or the new one whole.

#include "common/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ovx {

// tmp_path: the temporary file to use; empty means target + ".tmp". Saves of one
// target are serialised within the process. On failure the target is untouched,
// the temporary file removed, *error describes why and false is returned.
// file_mode >= 0: the file gets exactly these permission bits (umask aside),
// set on a freshly created temporary file before its first byte, so a secret
// is never readable by others, not even for a moment. Otherwise the target's
// own bits are kept (0644 for a new file).
bool atomic_write(const QString& target, const QByteArray& data, QString* error = nullptr,
                  const QString& tmp_path = {}, int file_mode = -1);

// atomic_write of a JSON value in the given style.
bool save_json_file(const QString& target, const Json& value, const JsonStyle& style, QString* error = nullptr,
                    const QString& tmp_path = {}, int file_mode = -1);

// Reads and parses a JSON file (BOM skipped). Empty when missing, unreadable or
// not JSON.
std::optional<Json> load_json_file(const QString& path);

// Renames src to dst only when dst does not exist (no silent overwrite).
// False with *error set otherwise, and *err_no the errno (EEXIST: dst exists).
bool rename_noreplace(const QString& src, const QString& dst, QString* error = nullptr, int* err_no = nullptr);

// Reads a whole file; empty optional when it cannot be read.
std::optional<QByteArray> read_file(const QString& path);

}  // namespace ovx
