#pragma once
// The package's three descriptive sections, each built from the window's
// snapshot (none: no window) on the package's thread.

#include "modules/diag/snapshot.h"

#include <QString>

#include <optional>

namespace ovx::diag {

// "配置摘要.txt": how each built card editor is set up, by number.
QString _cards_text(const std::optional<DiagSnapshot>& snap);
// "组合与已用.txt": today's uses, recent combination records and rounds, the
// latest run-log conclusions.
QString _combos_text(const std::optional<DiagSnapshot>& snap);
// "素材概况.txt": per enabled built card, how many videos of which types its
// source folder holds.
QString _materials_text(const std::optional<DiagSnapshot>& snap);

}  // namespace ovx::diag
