#pragma once
// One declaration per key of the settings file (halvane_settings.json): the
// key, the value a missing key reads as, how a stored value reads, and for a
// count the choices the window offers. Every reader and writer of a key goes
// through its declaration (settings_keys.h), so a key's name, default and
// choices are written once.

#include "common/json.h"

#include <QString>

#include <optional>

namespace ovx {

// The choices a count is offered in, both ends included. A count read from
// the file is kept as it is even outside them (hand-edited values included);
// only a control that offers the choices falls back to the default.
struct SettingRange {
    long long lo = 0;
    long long hi = 0;
    bool holds(long long v) const { return v >= lo && v <= hi; }
};

template <class T>
struct Setting {
    // How a stored value reads: `v` the stored member (null when the record
    // has none), `present` whether the record has the key at all.
    using Reader = T (*)(const Json& v, bool present, const T& def);

    const char* key;
    T def;
    Reader reader;
    std::optional<SettingRange> range = std::nullopt;

    // The key's value in `record` (a map; anything else reads as empty).
    T read(const Json& record) const
    {
        const bool present = record.is_object() && record.contains(key);
        return reader(present ? record.at(key) : null_json(), present, def);
    }
    // The value in the form the file holds it.
    Json stored(const T& v) const { return stored_form(v); }
    // What a control offering the choices shows for `v`: `v` when it is one
    // of them, else the default.
    T offered(const T& v) const { return range && !range->holds(v) ? def : v; }

private:
    static const Json& null_json()
    {
        static const Json n;
        return n;
    }
    static Json stored_form(bool v) { return v; }
    static Json stored_form(long long v) { return v; }
    static Json stored_form(const QString& v) { return u8(v); }
    static Json stored_form(const Json& v) { return v; }
};

// ---- readers: the rules a stored value reads by ----

// A flag by its truth; the default only when the key is missing (null, 0 and
// "" read as false).
bool read_flag(const Json& v, bool present, const bool& def);
// A whole number (or a text spelling one, a real cut toward zero, a flag as
// 1 or 0); anything else (hand-edited nonsense) the default.
long long read_count(const Json& v, bool present, const long long& def);
// Like read_count, with every false-like value (null, 0, "") the default too.
long long read_count_set(const Json& v, bool present, const long long& def);
// A non-empty text as it is, a number or flag in its text form ("2100",
// "True"), a list or map as its JSON text; missing, null or "" the default.
QString read_text(const Json& v, bool present, const QString& def);
// The text form of a true-like value; every false-like one the default.
QString read_set_text(const Json& v, bool present, const QString& def);
// The normalisation standard: "720" when stored so, the default otherwise.
QString read_quality(const Json& v, bool present, const QString& def);
// The stored value as it is; null (or missing) the default.
Json read_stored(const Json& v, bool present, const Json& def);

}  // namespace ovx
