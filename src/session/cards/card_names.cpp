// A card's display name.
#include "session/cards/card_names.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/model/card.h"

#include <algorithm>

namespace ovx {

QString _name_with_index(const Json& data)
{
    const model::CardView card(data);
    const Json& p = card.product_value();
    // A product that is no string is put into text form first, so a number still gives a name.
    QString name = textform::strip(is_empty(p) ? QString() : (p.is_string() ? qs(p.get<std::string>()) : str_of(p)));
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    const std::optional<long long> ci = card.copy_index();
    // A missing index and index 1 both show the bare name; 2 gives "name #2".
    if (ci && *ci >= 2)
        return QStringLiteral("%1 #%2").arg(name).arg(*ci);
    return name;
}

QString cards_named(const QStringList& names)
{
    constexpr qsizetype kNamed = 3;
    QStringList named;
    for (qsizetype i = 0; i < std::min(kNamed, names.size()); ++i)
        named << QStringLiteral("「") + names[i] + QStringLiteral("」");
    QString out = named.join(QStringLiteral("、"));
    // Three names get no total; four give the first three and "等 4 张卡". An empty list gives empty
    // text.
    if (names.size() > kNamed)
        out += QStringLiteral("等 %1 张卡").arg(names.size());
    return out;
}

}  // namespace ovx
