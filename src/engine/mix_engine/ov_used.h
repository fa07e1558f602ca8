#pragma once
// Today's overlay use counts, kept in ov_used.json in the program folder: the
// map of overlay path -> {"n", "t"} plus "_date" (the local day, ISO form).

#include "engine/dedup_engine/variation/overlays.h"

#include <QDate>
#include <QString>

namespace ovx::mix {

using dedup::OverlayUseMap;

QString OV_USED_FILE();  // <program folder>/ov_used.json

// A new map with today's counts: empty when the file is missing, unreadable or
// of another day. Every entry comes back as {"n": integer, "t": number} (a
// stored bare number becomes n with t 0). The parsed file is reused while its
// time, size and the day stay the same; each call returns its own copy.
OverlayUseMap load_ov_used(const QDate& today = QDate::currentDate());

// Writes a copy of the map with "_date" set to today (indent 1, atomic, via a
// ".tmp" file). The copy is taken under the overlay lock, since the batch's jobs
// may be counting picks in the same map; do not call it while holding that
// lock. Failures are swallowed.
void save_ov_used(const OverlayUseMap& m, const QDate& today = QDate::currentDate());

}  // namespace ovx::mix
