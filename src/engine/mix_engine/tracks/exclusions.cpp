#include "engine/mix_engine/tracks/exclusions.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/paths.h"

namespace ovx::mix {

QSet<QString> card_excluded_paths(const Json& data)
{
    QSet<QString> out;
    const Json& excluded = member(data, "excluded");
    if (!json_truthy(excluded))
        return out;
    if (!excluded.is_array())
        throw ValueError("the card's excluded list is not a list");
    for (const Json& e : excluded) {
        QString value;
        if (e.is_object()) {
            const QString path = textform::strip(text_of(member(e, "path")));
            value = path.isEmpty() ? textform::strip(text_of(member(e, "file"))) : platform::path_key(path);
        } else {
            value = textform::strip(text_of(e));
        }
        if (!value.isEmpty())
            out.insert(value);
    }
    return out;
}

bool record_card_exclusion(Json& data, const QString& path, const QString& reason, const QDate& today)
{
    const QString name = file_name_of(path);
    if (name.isEmpty())
        return false;
    const QString full = platform::path_key(path);
    for (const QString& v : card_excluded_paths(data)) {
        if (v == name)
            return false;
        if (v.startsWith(QLatin1Char('/')) && platform::path_key(v) == full)
            return false;
    }
    if (!data.is_object())
        data = Json::object();
    Json& list = data["excluded"];
    if (!list.is_array())
        list = Json::array();
    Json entry = Json::object();
    entry["file"] = u8(name);
    entry["path"] = u8(full);
    entry["reason"] = u8(reason);
    entry["date"] = u8(today.toString(QStringLiteral("yyyy-MM-dd")));
    list.push_back(std::move(entry));
    return true;
}

}  // namespace ovx::mix
