/*
 * Reads loosely typed JSON values and splits "/" separated paths. A failed lookup yields null and
 * a failed conversion throws ValueError with the value's JSON text.
 */
#include "engine/dedup_engine/pyvalue.h"

#include "common/values.h"

#include <cmath>

namespace ovx::dedup {

const Json& member(const Json& m, const char* key)
{
    // One lasting null, so the returned reference never dangles on a miss; a found member lives
    // only as long as m.
    static const Json null_value;
    if (!m.is_object())
        return null_value;
    const auto it = m.find(key);
    return it == m.end() ? null_value : *it;
}

double to_real(const Json& v)
{
    if (const auto d = py::float_of(v))
        return *d;
    throw ValueError("float() cannot read " + json_dump(v));
}

long long to_int(const Json& v)
{
    if (const auto i = py::int_of(v))
        return *i;
    throw ValueError("int() cannot read " + json_dump(v));
}

QString base_name(const QString& path)
{
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    // A path ending in "/" gives an empty name.
    return i < 0 ? path : path.mid(i + 1);
}

QString dir_name(const QString& path)
{
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    if (i < 0)
        return QString();
    // The separator stays in at first, so "/b" keeps "/" as its folder, while "/a//b" goes from
    // "/a//" to "/a".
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
