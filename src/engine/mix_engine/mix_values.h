#pragma once
// Two readings of loosely typed stored values that the mixing engine's stores
// need beyond common/values.h, named for what they do with a false-like value
// (absent, null, false, 0, "", [] or {}).

#include "common/values.h"

#include <QString>

namespace ovx::mix {

// A whole number with a fallback: the fallback for a false-like value, else
// the whole number, or ValueError naming `what`.
inline long long whole_or(const Json& v, long long fallback, const char* what)
{
    return is_empty(v) ? fallback : require_int(v, what);
}

// Empty for a false-like value, else its text form (str_of).
inline QString text_or_empty(const Json& v)
{
    return is_empty(v) ? QString() : str_of(v);
}

}  // namespace ovx::mix
