#pragma once
// The program's JSON model (key order kept) and its one writer, which produces
// exactly the text forms our files use: indent or one line, chosen separators,
// non-ASCII written as it is, floats in shortest round-trip form keeping ".0".

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace ovx {

using Json = nlohmann::ordered_json;

struct JsonStyle {
    int indent = -1;               // < 0: everything on one line
    std::string item_sep = ", ";   // between members / elements
    std::string key_sep = ": ";    // between a key and its value
    bool ensure_ascii = false;     // true: non-ASCII as \uXXXX escapes

    // One member per line, "," at line ends, ": " after keys.
    static JsonStyle pretty(int indent = 1) { return {indent, ",", ": ", false}; }
    // One line with ", " and ": ".
    static JsonStyle spaced() { return {-1, ", ", ": ", false}; }
    // One line, no blanks at all.
    static JsonStyle compact() { return {-1, ",", ":", false}; }
};

std::string json_dump(const Json& v, const JsonStyle& style = {});
// json_dump appended to `out`, and one text as a JSON string: for writers
// that assemble a file from parts without copying the records.
void json_dump_to(std::string& out, const Json& v, const JsonStyle& style = {});
void json_dump_string_to(std::string& out, const std::string& s, const JsonStyle& style = {});
inline QByteArray json_dump_bytes(const Json& v, const JsonStyle& style = {})
{
    return QByteArray::fromStdString(json_dump(v, style));
}

// Shortest text that reads back to the same double, as our stored files and
// logs write floats: "0.15", "1.0", "1e-07", "1e+16", "nan", "inf".
std::string float_repr(double v);

// Parses one JSON document. A leading UTF-8 byte-order mark is skipped. NaN,
// Infinity and -Infinity are accepted as numbers, as the files we read may hold
// them. Empty on any error, for a NUL byte anywhere and for nesting deeper
// than 512 levels.
std::optional<Json> json_parse(const QByteArray& text);

// Truth of a value as our records are tested: null, false, 0, 0.0,
// "", [] and {} are false; everything else is true.
bool json_truthy(const Json& v);

inline std::string u8(const QString& s)
{
    return s.toStdString();
}
inline QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace ovx
