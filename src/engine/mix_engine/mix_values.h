#pragma once
// How the mixing engine reads loosely typed stored values (round numbers, takes,
// use caps, stored sizes): a value that is false-like (absent, null, false, 0,
// "", [] or {}) gives the default; anything else must convert to a whole number.

#include "common/json.h"
#include "common/pyvalue.h"

#include <QString>

#include <stdexcept>

namespace ovx::mix {

struct MixValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// int(x) of a value; throws MixValueError naming `what` when it is no whole number.
inline long long to_int(const Json& v, const char* what)
{
    if (auto n = py::int_of(v))
        return *n;
    throw MixValueError(std::string("invalid literal for int() (") + what + "): " + py::repr_of(v).toStdString());
}

// int(x or dflt).
inline long long int_or_falsy(const Json& v, long long dflt, const char* what)
{
    return json_truthy(v) ? to_int(v, what) : dflt;
}

// The member `key` of an object (null when missing or when obj is no object).
inline const Json& member(const Json& obj, const char* key)
{
    static const Json kNull;
    if (!obj.is_object())
        return kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

// str(x or ""): the text form of a value, empty for false-like values.
inline QString text_or_empty(const Json& v)
{
    return json_truthy(v) ? py::str_of(v) : QString();
}

}  // namespace ovx::mix
