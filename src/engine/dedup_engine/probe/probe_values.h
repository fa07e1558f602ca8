#pragma once
// Reading ffprobe's JSON reports the way the probe rules read them, on top of
// the common readers (common/values.h): a member as a number, as a whole
// number, or 0 when it is false-like. Its contract differs from member() in one point: a part of the
// report that must be a map and is not throws ValueError (the report is
// damaged), where member() would read null. The caller decides what a failure
// means (usually the fallback record).

#include "common/values.h"

#include <QString>

namespace ovx::dedup::probe_detail {

// The member `key` of a map, or nullptr when missing. Throws ValueError when
// `obj` is not a map.
const Json* find_member(const Json& obj, const char* key);

// Whether a found member counts as false: missing, null, false, 0, "", [] or {}.
bool falsy(const Json* v);

// The member, or 0 when it is false-like.
Json or0(const Json& obj, const char* key);
// The member as text, or "" when it is false-like. Throws when it
// is true-like and not a text.
QString or_empty(const Json& obj, const char* key);

// numerator / denominator of a rate text "a/b" (an empty b counts as 1).
// Throws for a text without exactly one "/", a part that is not a number or a
// zero denominator.
double ratio(const QString& text);

}  // namespace ovx::dedup::probe_detail
