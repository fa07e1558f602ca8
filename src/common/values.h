#pragma once
// The one vocabulary for reading values out of records: settings, cards,
// tracks, probe records, caches and tool reports. Records stay `Json`, so the
// stored files keep their key order; only reading goes through here.
//
// Three kinds of reader, named apart so a call site shows what a bad value does:
//   str_or / int_or / num_or / bool_or (obj, key, fallback)
//       defaulting readers of a member: never throw; a missing member, or one
//       of the wrong kind, gives the fallback.
//   int_of / float_of / str_of / repr_of (v)
//       loose conversions, as our stored files and tool reports spell values:
//       "12" is a whole number, "1e3" a number, null prints as "None".
//   require_int / require_num / require_str (v, what)
//       throwing readers: the value, or ValueError naming `what`.

#include "common/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace ovx {

// A record value that does not read as the reader needs. The one error type of
// record reads: callers decide per step whether it is fatal or skipped.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- members -------------------------------------------------------------

// The member `key` of a map; null when it is missing or `obj` is no map.
const Json& member(const Json& obj, const char* key);

// False-like values: null, false, 0, 0.0, "", [] and {} (a missing member
// reads as null, so it is empty too).
inline bool is_empty(const Json& v)
{
    return !json_truthy(v);
}

// ---- defaulting readers (never throw) ---------------------------------------

// The member as text when it is a text.
QString str_or(const Json& obj, const char* key, const QString& fallback = {});
// The member when it is a number (an integer or a real).
double num_or(const Json& obj, const char* key, double fallback = 0.0);
// The member when it is a number: an integer as it is, a finite real cut
// toward zero.
long long int_or(const Json& obj, const char* key, long long fallback = 0);
// The truth of the member when it is present (see is_empty); the fallback
// only when it is missing. Every value has a truth, so no kind is wrong here.
bool bool_or(const Json& obj, const char* key, bool fallback = false);

// ---- loose conversions ---------------------------------------------------

// A whole number: booleans, integers, reals (cut toward zero) and texts that
// spell a whole number (" 12 ", "-3"; "2.5" and "N/A" do not); nothing for
// anything else or beyond 64 bits.
std::optional<long long> int_of(const Json& v);
// A number: booleans, numbers and numeric texts ("10.0", " 3 ", "1e3", "inf").
std::optional<double> float_of(const Json& v);
// The value as our logs and reports print it: a text as it is, an integer in
// decimal, a real in its shortest form keeping ".0", null as "None",
// true/false as "True"/"False", a list as a tuple "(1, 'a')", a map as
// "{'k': 1}".
QString str_of(const Json& v);
// Like str_of, with texts quoted ('x', or "it's").
QString repr_of(const Json& v);

// ---- throwing readers ----------------------------------------------------

// int_of, or ValueError.
long long require_int(const Json& v, const char* what);
// float_of, or ValueError.
double require_num(const Json& v, const char* what);
// A text, or ValueError.
QString require_str(const Json& v, const char* what);
// "x or 0": 0 for a false-like value, else require_int / require_num.
long long require_int_or0(const Json& v, const char* what);
double require_num_or0(const Json& v, const char* what);

}  // namespace ovx
