#include "common/values.h"

#include "common/pytext.h"

#include <limits>

namespace ovx::py {

std::optional<long long> int_of(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return static_cast<long long>(u);
    }
    case Json::value_t::number_float: return int_from_float(v.get<double>());
    case Json::value_t::string: return int_from_text(qs(v.get_ref<const std::string&>()));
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
    case Json::value_t::string: return float_from_text(qs(v.get_ref<const std::string&>()));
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
    case Json::value_t::number_float: return float_str(v.get<double>());
    case Json::value_t::string: return qs(v.get_ref<const std::string&>());
    case Json::value_t::array: return join_seq(v);
    case Json::value_t::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += repr(qs(it.key())) + QStringLiteral(": ") + repr_of(it.value());
        }
        return out + QLatin1Char('}');
    }
    default: return QString();
    }
}

QString repr_of(const Json& v)
{
    if (v.is_string())
        return repr(qs(v.get_ref<const std::string&>()));
    return str_of(v);
}

}  // namespace ovx::py
