/*
 * Looks up members of a parsed JSON report and converts them, throwing ValueError where a value
 * does not fit. Lookups built on member reject a non-object, while the field readers take it as
 * unset. The defaulting readers test for false-like values before they check or convert anything.
 */
#include "engine/dedup_engine/probe_values.h"

#include "common/pytext.h"
#include "common/values.h"

#include <cmath>

namespace ovx::dedup::probe_detail {

const Json* member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        throw ValueError("not a map");
    auto it = obj.find(key);
    // The pointer leads into obj, so it is valid only while obj lives unchanged.
    return it == obj.end() ? nullptr : &*it;
}

bool falsy(const Json* v)
{
    return v == nullptr || !json_truthy(*v);
}

Json or0(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    return falsy(v) ? Json(0) : *v;
}

QString or_empty(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    // Tested before the type, so a 0 or false gives "" while a 5 throws.
    if (falsy(v))
        return {};
    if (!v->is_string())
        throw ValueError("not a text");
    return qs(v->get<std::string>());
}

double to_float(const Json& v)
{
    if (const auto d = py::float_of(v))
        return *d;
    throw ValueError("not a number");
}

long long to_int(const Json& v)
{
    if (const auto i = py::int_of(v))
        return *i;
    throw ValueError("not a whole number");
}

double ratio(const QString& text)
{
    // "30000/1001" gives about 29.97 and "25/" gives 25, but "25" is one part and throws.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        throw ValueError("not a ratio");
    const auto num = py::float_from_text(parts[0]);
    const auto den = parts[1].isEmpty() ? std::optional<double>(1.0) : py::float_from_text(parts[1]);
    if (!num || !den)
        throw ValueError("not a ratio");
    // Without this, "0/0" would return NaN instead of failing.
    if (*den == 0.0)
        throw ValueError("zero denominator");
    return *num / *den;
}

bool field_truthy(const Json& rec, const char* key)
{
    if (!rec.is_object())
        return false;
    auto it = rec.find(key);
    return it != rec.end() && json_truthy(*it);
}

double field_num(const Json& rec, const char* key)
{
    if (!rec.is_object())
        return 0.0;
    auto it = rec.find(key);
    if (it == rec.end() || !json_truthy(*it))
        return 0.0;
    return to_float(*it);
}

}  // namespace ovx::dedup::probe_detail
