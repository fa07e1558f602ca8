#pragma once
// Loosely typed record values read the way the original program read them:
// int(x), float(x), str(x), repr(x) of a JSON value.

#include "common/json.h"

#include <QString>

#include <optional>

namespace ovx::py {

// int(x): booleans, integers, reals (truncated toward zero) and texts that spell
// a whole number; nothing for anything else (or beyond 64 bits).
std::optional<long long> int_of(const Json& v);
// float(x): booleans, numbers and numeric texts ("10.0", " 3 ", "1e3", "inf").
std::optional<double> float_of(const Json& v);

// str(x) as "%s" prints it: a text as it is, an integer in decimal, a real in
// its shortest form with ".0", null as "None", true/false as "True"/"False", a
// list as a tuple, a map as a dict.
QString str_of(const Json& v);
// repr(x): like str_of, with texts quoted.
QString repr_of(const Json& v);

}  // namespace ovx::py
