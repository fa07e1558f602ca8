#pragma once
// Reading values of parameter sets and plans the way the variation builders
// need them: numbers, whole numbers, lenient decimals (numbers or decimal
// texts), required keys. Built on the common readers (common/values.h), with
// the variation's own contract: every bad value throws VariationError naming
// the key, so a malformed parameter set fails the one build that met it.

#include "common/values.h"

#include <QString>

namespace ovx::dedup::detail {

// The member `key` of `m`; throws when `m` is no map or lacks it.
const Json& req(const Json& m, const char* key);
// The member `key` of `m`, or null when `m` is no map or lacks it.
const Json& opt(const Json& m, const char* key);

// A number (a flag counts as 0 or 1); anything else throws.
double number(const Json& v, const char* what);
// A number or a text holding a decimal number.
double as_float(const Json& v, const char* what);
// A whole number: numbers cut toward zero, texts of digits.
long long as_int(const Json& v, const char* what);
// A whole number for a range draw: an integer, or a real without fraction.
long long as_whole(const Json& v, const char* what);
// A number written as the settings hold it: an integer as its digits, a real
// in shortest form keeping ".0"; a text as it is.
QString stored_text(const Json& v, const char* what);

}  // namespace ovx::dedup::detail
