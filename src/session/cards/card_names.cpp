// A card's display name.
#include "session/cards/card_names.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/model/card.h"

namespace ovx {

QString _name_with_index(const Json& data)
{
    const model::CardView card(data);
    const Json& p = card.product_value();
    QString name = textform::strip(is_empty(p) ? QString() : (p.is_string() ? qs(p.get<std::string>()) : str_of(p)));
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    const std::optional<long long> ci = card.copy_index();
    if (ci && *ci >= 2)
        return QStringLiteral("%1 #%2").arg(name).arg(*ci);
    return name;
}

}  // namespace ovx
