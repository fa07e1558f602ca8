/*
 * Turns one stored JSON member into a typed value, or the declaration's default. Setting::read
 * hands over a null for a missing key, so a reader that ignores `present` treats a missing key and
 * a stored null alike.
 */
#include "session/setting.h"

#include "common/values.h"

namespace ovx {

bool read_flag(const Json& v, bool present, const bool& def)
{
    return present ? json_truthy(v) : def;
}

long long read_count(const Json& v, bool /*present*/, const long long& def)
{
    return int_of(v).value_or(def);
}

long long read_count_set(const Json& v, bool /*present*/, const long long& def)
{
    return is_empty(v) ? def : int_of(v).value_or(def);
}

QString read_text(const Json& v, bool /*present*/, const QString& def)
{
    if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()))
        return def;
    if (v.is_array() || v.is_object())
        return qs(v.dump());
    return str_of(v);
}

QString read_set_text(const Json& v, bool /*present*/, const QString& def)
{
    return is_empty(v) ? def : str_of(v);
}

QString read_quality(const Json& v, bool present, const QString& def)
{
    // Compared in text form, so a stored number 720 counts as well as the text "720".
    return present && str_of(v) == QStringLiteral("720") ? QStringLiteral("720") : def;
}

Json read_stored(const Json& v, bool /*present*/, const Json& def)
{
    return v.is_null() ? def : v;
}

}  // namespace ovx
