#pragma once
// The three small JSON stores of the program folder: the settings record, the
// effect parameters of the two effect modes and the effect presets. Each save
// replaces its file atomically and reports whether it reached the disk; a
// failed save leaves the old file and writes a "[WARN]" line.

#include "common/json.h"

#include <QString>

namespace ovx {

// The settings map; an empty map when the file is missing or unreadable.
Json load_settings();
bool save_settings(const Json& d, QString* error = nullptr);

// {"final": ..., "qing": ...}: each a copy of `defaults` with the stored members
// of that mode laid over it.
Json load_params(const Json& defaults);
bool save_params(const Json& p, QString* error = nullptr);

Json load_presets();
bool save_presets(const Json& d, QString* error = nullptr);

}  // namespace ovx
