#pragma once
// Reading loosely typed record values (probe records, stored caches, targets)
// the way the original program read them: "x or 0", float(x), int(x), str(x).
// The throwing readers raise ValueError on anything that does not convert, so
// callers can decide per step whether a bad value is fatal or skipped.

#include "common/json.h"
#include "common/values.h"

#include <QString>

#include <stdexcept>

namespace ovx::dedup {

struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Missing, null, false, 0, "", [] and {} are empty.
inline bool is_empty(const Json& v)
{
    return !json_truthy(v);
}

// The member `key` of a map; null when missing or when `m` is no map.
const Json& member(const Json& m, const char* key);

// float(x): numbers, booleans and numeric texts. Throws ValueError otherwise.
double to_real(const Json& v);
// int(x): integers, reals (truncated toward zero), booleans and texts that
// spell a whole number. Throws ValueError otherwise.
long long to_int(const Json& v);
// float(x or 0) / int(x or 0).
inline double real_or0(const Json& v)
{
    return is_empty(v) ? 0.0 : to_real(v);
}
inline long long int_or0(const Json& v)
{
    return is_empty(v) ? 0 : to_int(v);
}

using py::repr_of;
using py::str_of;

// Last path component and folder part, "/" separated (a backslash is an
// ordinary file-name character here).
QString base_name(const QString& path);
QString dir_name(const QString& path);

}  // namespace ovx::dedup
