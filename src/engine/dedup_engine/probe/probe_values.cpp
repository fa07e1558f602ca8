/*
 * Looks up report members and folds missing or false-like ones into 0 or empty text; or0 and
 * or_empty go through find_member, so they too throw when handed something other than a map.
 */
#include "engine/dedup_engine/probe/probe_values.h"

#include "common/text_forms.h"

namespace ovx::dedup::probe_detail {

const Json* find_member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        throw ValueError("not a map");
    auto it = obj.find(key);
    // Points into obj, so it is valid only while obj lives unchanged; a JSON null member still
    // gives a non-null pointer.
    return it == obj.end() ? nullptr : &*it;
}

bool falsy(const Json* v)
{
    return v == nullptr || !json_truthy(*v);
}

Json or0(const Json& obj, const char* key)
{
    const Json* v = find_member(obj, key);
    return falsy(v) ? Json(0) : *v;
}

QString or_empty(const Json& obj, const char* key)
{
    const Json* v = find_member(obj, key);
    if (falsy(v))
        return {};
    return require_str(*v, key);
}

double ratio(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        throw ValueError("not a ratio");
    const auto num = textform::float_from_text(parts[0]);
    // "30000/1001" gives about 29.97 and "25/" gives 25, while a plain "25" has already thrown
    // above.
    const auto den = parts[1].isEmpty() ? std::optional<double>(1.0) : textform::float_from_text(parts[1]);
    if (!num || !den)
        throw ValueError("not a ratio");
    if (*den == 0.0)
        throw ValueError("zero denominator");
    return *num / *den;
}

}  // namespace ovx::dedup::probe_detail
