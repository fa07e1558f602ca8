#pragma once
// The anonymised copy of the cards "卡片原始配置_已脱敏.json": the built
// editors' records with products, operators, folders, group names, track
// names, clip lists, exclusions and cache keys masked, and every other text
// value through the package's scrubbers; counts, switches, modes and the
// measured clip values stay, so support can see how each card is set up.

#include "common/json.h"
#include "modules/diag/snapshot.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace ovx::diag {

// A text value on its way into the copy.
using TextScrub = std::function<QString(const QString&)>;

// The JSON text (indent 2, non-ASCII as it is); "[]" without cards. A card
// whose record is missing, whose get_params() failed or whose masking fails
// is left out. Throws only when the copy cannot be written as JSON.
QString _cards_json_text(const std::optional<DiagSnapshot>& snap, const TextScrub& scrub);

// One card's masked copy; throws when a part of it cannot be masked.
Json mask_card(const Json& record, const TextScrub& scrub);

// Cache-key masking of one card: "folder/file|stamp" -> "d<n>/f<m>|stamp",
// numbered by first appearance; "<K>" for a key without "/".
class AnoKey {
public:
    QString operator()(const QString& k);

private:
    QHash<QString, QString> dmap_, fmap_;
};

}  // namespace ovx::diag
