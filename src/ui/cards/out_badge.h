#pragma once
// How the card editor's badge beside its output folder shows the output count
// (session/cards/out_count.h): its text, colours and tool tip for each state.

#include "session/cards/out_count.h"

#include <QString>

namespace ovx {

// How the badge shows a state: text, style sheet, tool tip.
struct OutCountBadge {
    QString text;
    QString style;
    QString tip;
    bool operator==(const OutCountBadge&) const = default;
};
OutCountBadge badge_no_root();
OutCountBadge badge_counting();
// The badge for a result that belongs to the current root `cur`: the folder
// missing, a failed count, a full or tight drive (free known and below 0.5
// or 2 GiB), else the count (its tip names the folder counted).
OutCountBadge badge_for_result(const QString& cur, bool cur_is_dir, long long n, double free_gib);

}  // namespace ovx
