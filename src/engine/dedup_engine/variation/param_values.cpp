#include "engine/dedup_engine/variation/param_values.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/dedup_engine/variation/default_params.h"

#include <cmath>

namespace ovx::dedup::detail {

namespace {

[[noreturn]] void bad(const char* what, const char* need)
{
    throw VariationError(std::string(what) + ": " + need);
}

const Json& null_json()
{
    static const Json n;
    return n;
}

}  // namespace

const Json& req(const Json& m, const char* key)
{
    if (!m.is_object())
        throw VariationError(std::string("a map is needed to read '") + key + "'");
    auto it = m.find(key);
    if (it == m.end())
        throw VariationError(std::string("missing key '") + key + "'");
    return *it;
}

const Json& opt(const Json& m, const char* key)
{
    if (!m.is_object())
        return null_json();
    auto it = m.find(key);
    return it == m.end() ? null_json() : *it;
}

double number(const Json& v, const char* what)
{
    if (v.is_boolean())
        return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number())
        return v.get<double>();
    bad(what, "a number is needed");
}

double as_float(const Json& v, const char* what)
{
    if (v.is_string()) {
        if (auto d = float_of(v))
            return *d;
        bad(what, "not a decimal number");
    }
    return number(v, what);
}

long long as_int(const Json& v, const char* what)
{
    if (auto i = int_of(v))
        return *i;
    bad(what, "a whole number is needed");
}

long long as_whole(const Json& v, const char* what)
{
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d)
            if (auto i = textform::int_from_float(d))
                return *i;
    }
    bad(what, "a whole number is needed");
}

QString stored_text(const Json& v, const char* what)
{
    if (v.is_number_integer())
        return QString::number(v.get<long long>());
    if (v.is_number_float())
        return qs(float_repr(v.get<double>()));
    if (v.is_string())
        return qs(v.get<std::string>());
    if (v.is_boolean())
        return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    bad(what, "a number is needed");
}

}  // namespace ovx::dedup::detail
