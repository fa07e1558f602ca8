#pragma once
// The normalisation statistics "规整统计.txt": the normalisation page's folder
// rows by number, each with its target and its status line; no folder path
// or name.

#include "modules/diag/snapshot.h"

#include <QString>

#include <optional>

namespace ovx::diag {

QString _norm_text(const std::optional<DiagSnapshot>& snap);

}  // namespace ovx::diag
