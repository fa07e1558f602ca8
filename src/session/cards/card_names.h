#pragma once
// How a card is named to the operator, in the side list, the editor's header,
// the run's log and warning lines and its history: one rule for all of them.

#include "common/json.h"

#include <QString>
#include <QStringList>

namespace ovx {

// The card's display name: its product without surrounding white space,
// "未命名" when empty, "%s #%d" with the copy index for a copy.
QString _name_with_index(const Json& data);

// Several cards in one line: the first three names, then how many in all
// ("「A」、「B」、「C」等 5 张卡").
QString cards_named(const QStringList& names);

}  // namespace ovx
