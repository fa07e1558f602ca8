// A card's display name.
#include "session/cards/card_names.h"

#include "common/pytext.h"
#include "common/values.h"

namespace ovx {

QString _name_with_index(const Json& data)
{
    const Json& p = member(data, "product");
    QString name = py::strip(is_empty(p) ? QString() : (p.is_string() ? qs(p.get<std::string>()) : str_of(p)));
    if (name.isEmpty())
        name = QStringLiteral("未命名");
    const std::optional<long long> ci = int_of(member(data, "copy_index"));
    if (ci && *ci >= 2)
        return QStringLiteral("%1 #%2").arg(name).arg(*ci);
    return name;
}

}  // namespace ovx
