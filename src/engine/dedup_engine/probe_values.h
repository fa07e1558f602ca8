#pragma once
// Reading values out of ffprobe's JSON reports the way the probe rules read
// them: "the number of x", "the integer of x", "(x or 0)". Conversions that the
// rules leave unguarded throw ValueError, and the caller decides what a failure
// means (usually the fallback record).

#include "common/json.h"

#include <QString>

#include <stdexcept>

namespace ovx::dedup::probe_detail {

struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The member `key` of an object, or nullptr when missing. Throws when `obj` is
// not an object.
const Json* member(const Json& obj, const char* key);

// Whether a value counts as false: missing, null, false, 0, "", [] or {}.
bool falsy(const Json* v);

// The member, or 0 when it is false-like ("x or 0").
Json or0(const Json& obj, const char* key);
// The member as text, or "" when it is false-like ("x or ''"). Throws when it
// is true-like and not a text.
QString or_empty(const Json& obj, const char* key);

// float(x): numbers, booleans and number texts ("10.0", " 3 ", "1e3", "inf").
double to_float(const Json& v);
// int(x): integers, booleans, reals (truncated) and integer texts ("12",
// " -3 "); "2.5", "N/A" and "" fail.
long long to_int(const Json& v);

// numerator / denominator of a rate text "a/b" (an empty b counts as 1).
// Throws for a text without exactly one "/", a part that is not a number or a
// zero denominator.
double ratio(const QString& text);

// A probe field read as the rules' truth test: a number other than 0, a
// non-empty text, true.
bool field_truthy(const Json& rec, const char* key);
// A probe field as a real number, 0 when missing or false-like; throws when it
// is set and not a number.
double field_num(const Json& rec, const char* key);

}  // namespace ovx::dedup::probe_detail
