/*
 * Reads typed values out of Json records, holding no state beyond one shared null. The defaulting
 * readers test the stored kind of a member before converting it, so a mismatch ends in the
 * fallback. The loose conversions switch on the kind and return an empty optional when nothing
 * fits, which require_int and require_num turn into a ValueError. Printing is a mutual recursion:
 * str_of passes nested values to repr_of, which quotes texts and sends everything else back to
 * str_of.
 */
#include "common/values.h"

#include "common/text_forms.h"

#include <cmath>
#include <limits>
#include <string>

namespace ovx {

const Json& member(const Json& obj, const char* key)
{
    // Static because the function returns a reference, which must outlive the call. On a hit the
    // reference points into obj instead, so obj has to stay alive and unchanged while the result
    // is in use.
    static const Json null_value;
    if (!obj.is_object())
        return null_value;
    const auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

QString str_or(const Json& obj, const char* key, const QString& fallback)
{
    const Json& v = member(obj, key);
    if (!v.is_string())
        return fallback;
    return QString::fromStdString(v.get<std::string>());
}

double num_or(const Json& obj, const char* key, double fallback)
{
    const Json& v = member(obj, key);
    if (!v.is_number())
        return fallback;
    return v.get<double>();
}

long long int_or(const Json& obj, const char* key, long long fallback)
{
    const Json& v = member(obj, key);
    if (!v.is_number())
        return fallback;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // NaN and the infinities have no integer counterpart, so they are sent to the fallback
        // before the cast.
        if (!std::isfinite(d))
            return fallback;
        return static_cast<long long>(std::trunc(d));
    }
    return v.get<long long>();
}

bool bool_or(const Json& obj, const char* key, bool fallback)
{
    // Looks the key up itself because member() gives null both for a missing key and for a stored
    // null. Here a stored null counts as present and reads as false, even when the fallback is
    // true.
    if (!obj.is_object())
        return fallback;
    const auto it = obj.find(key);
    if (it == obj.end())
        return fallback;
    return json_truthy(*it);
}


std::optional<long long> int_of(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // The cast below would not keep a value above the signed maximum: 9223372036854775807
        // passes, 9223372036854775808 gives nothing.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    case Json::value_t::number_float: return textform::int_from_float(v.get<double>());
    case Json::value_t::string: return textform::int_from_text(qs(v.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

std::optional<double> float_of(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer: return double(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return double(v.get<std::uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string: return textform::float_from_text(qs(v.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

namespace {

QString join_seq(const Json& v)
{
    QString out = QStringLiteral("(");
    bool first = true;
    for (const Json& e : v) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        // Elements go through repr_of so that texts inside a list are quoted: [1, "a"] gives (1,
        // 'a'), and the nested [[1]] gives ((1,),).
        out += repr_of(e);
    }
    // A one-element tuple prints with a trailing comma.
    if (v.size() == 1)
        out += QLatin1Char(',');
    return out + QLatin1Char(')');
}

}  // namespace

QString str_of(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return QStringLiteral("None");
    case Json::value_t::boolean: return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case Json::value_t::number_integer: return QString::number(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return QString::number(v.get<std::uint64_t>());
    case Json::value_t::number_float: return textform::float_str(v.get<double>());
    case Json::value_t::string: return qs(v.get_ref<const std::string&>());
    case Json::value_t::array: return join_seq(v);
    case Json::value_t::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += textform::repr(qs(it.key())) + QStringLiteral(": ") + repr_of(it.value());
        }
        return out + QLatin1Char('}');
    }
    default: return QString();
    }
}

QString repr_of(const Json& v)
{
    if (v.is_string())
        return textform::repr(qs(v.get_ref<const std::string&>()));
    return str_of(v);
}

long long require_int(const Json& v, const char* what)
{
    // Tests whether a value is present, not whether it is nonzero, so a valid 0 is returned and
    // does not throw.
    if (const auto i = int_of(v))
        return *i;
    throw ValueError(std::string(what) + ": not a whole number: " + json_dump(v));
}

double require_num(const Json& v, const char* what)
{
    if (const auto d = float_of(v))
        return *d;
    throw ValueError(std::string(what) + ": not a number: " + json_dump(v));
}

QString require_str(const Json& v, const char* what)
{
    // Nothing is converted here: the number 12 throws, although str_of would print it.
    if (!v.is_string())
        throw ValueError(std::string(what) + " must be a text");
    return qs(v.get_ref<const std::string&>());
}

long long require_int_or0(const Json& v, const char* what)
{
    // The emptiness test comes first because int_of finds no number in null, "" or [], and
    // require_int would throw on them. A non-empty text such as "abc" still throws.
    return is_empty(v) ? 0 : require_int(v, what);
}

double require_num_or0(const Json& v, const char* what)
{
    return is_empty(v) ? 0.0 : require_num(v, what);
}

}  // namespace ovx
