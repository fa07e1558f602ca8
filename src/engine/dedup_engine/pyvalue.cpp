#include "engine/dedup_engine/pyvalue.h"

#include "common/pytext.h"

#include <cmath>

namespace ovx::dedup {

const Json& member(const Json& m, const char* key)
{
    static const Json null_value;
    if (!m.is_object())
        return null_value;
    const auto it = m.find(key);
    return it == m.end() ? null_value : *it;
}

double to_real(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case Json::value_t::number_integer: return double(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return double(v.get<std::uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string:
        if (const auto d = py::float_from_text(qs(v.get_ref<const std::string&>())))
            return *d;
        throw ValueError("could not convert text to float: " + v.get_ref<const std::string&>());
    default: throw ValueError("float() needs a number or a text, not " + std::string(v.type_name()));
    }
}

long long to_int(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: return static_cast<long long>(v.get<std::uint64_t>());
    case Json::value_t::number_float:
        if (const auto i = py::int_from_float(v.get<double>()))
            return *i;
        throw ValueError("cannot convert float to integer");
    case Json::value_t::string:
        if (const auto i = py::int_from_text(qs(v.get_ref<const std::string&>())))
            return *i;
        throw ValueError("invalid literal for int(): " + v.get_ref<const std::string&>());
    default: throw ValueError("int() needs a number or a text, not " + std::string(v.type_name()));
    }
}

namespace {

QString join_seq(const Json& v, const char* open, const char* close)
{
    QString out = QString::fromLatin1(open);
    bool first = true;
    for (const Json& e : v) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        out += repr_of(e);
    }
    // A one-element tuple prints with a trailing comma.
    if (v.size() == 1 && QLatin1String(open) == QLatin1String("("))
        out += QLatin1Char(',');
    out += QLatin1String(close);
    return out;
}

}  // namespace

QString str_of(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return QStringLiteral("None");
    case Json::value_t::boolean: return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case Json::value_t::number_integer: return QString::number(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return QString::number(v.get<std::uint64_t>());
    case Json::value_t::number_float: return py::float_str(v.get<double>());
    case Json::value_t::string: return qs(v.get_ref<const std::string&>());
    case Json::value_t::array: return join_seq(v, "(", ")");
    case Json::value_t::object: {
        QString out = QStringLiteral("{");
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += py::repr(qs(it.key())) + QStringLiteral(": ") + repr_of(it.value());
        }
        return out + QLatin1Char('}');
    }
    default: return QString();
    }
}

QString repr_of(const Json& v)
{
    if (v.is_string())
        return py::repr(qs(v.get_ref<const std::string&>()));
    return str_of(v);
}

QString base_name(const QString& path)
{
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    return i < 0 ? path : path.mid(i + 1);
}

QString dir_name(const QString& path)
{
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    if (i < 0)
        return QString();
    QString head = path.left(i + 1);
    // Trailing separators go, unless the head is nothing but separators.
    bool all_sep = true;
    for (QChar c : head)
        if (c != QLatin1Char('/')) {
            all_sep = false;
            break;
        }
    if (!all_sep)
        while (head.endsWith(QLatin1Char('/')))
            head.chop(1);
    return head;
}

}  // namespace ovx::dedup
