#pragma once
// The version section "版本.txt": version, build form, service addresses,
// login state, the timed-run switch and the service's announced version.

#include "modules/diag/diag.h"

#include <QString>

#include <optional>

namespace ovx::diag {

QString _ver_text(const std::optional<DiagSnapshot>& snap);

// An address as the section shows it: "user:pass@" dropped, every "http://"
// and "https://" removed, cut to `max` characters.
QString show_address(const QString& address, int max);

// Whether the stored account token record holds a non-empty "token" (reads
// only the local token file).
bool token_logged_in();

// The program's start path (the first element of its command line).
QString start_path();

}  // namespace ovx::diag
