#pragma once
// The file forms of the generation client, shared by its stores: JSON Lines
// (queue, ledger, credits: one object per line, ", " and ": ", non-ASCII as it
// is, "\n" after each) and the small JSON objects indented by one space
// (config, prices: no line break after the closing brace).

#include "common/json.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ovx::gen_detail {

// One record line as read: the parsed object and its canonical text (the
// object written back in the line form), which is how a record is recognised
// again in a fresh read of its file.
struct JsonLine {
    Json value;
    std::string canon;
};

// The line form of a record, without its line break.
std::string line_text(const Json& rec);

// The lines of a JSON Lines file in order: white space around a line ignored,
// blank lines, lines that do not parse (one cut by a crash) and values that
// are not objects skipped. No file: empty. Throws GenError (io) when the file
// cannot be read or is not UTF-8. `with_canon`: fill JsonLine::canon.
std::vector<JsonLine> read_jsonl(const QString& path, bool with_canon = false);
std::vector<Json> read_jsonl_values(const QString& path);

// Appends one line in one write and fsyncs it. A file whose last line was cut
// (no final line break) is first ended with one, so the new record never fuses
// with the remains. Throws GenError (io). The caller holds the file's lock.
void append_jsonl(const QString& path, const std::string& line);

// Replaces a JSON Lines file with these lines through the atomic helper
// (`path`.tmp, fsync, rename). Throws GenError (io).
void rewrite_jsonl(const QString& path, const std::vector<std::string>& lines);

// The indented form (indent 1, non-ASCII as it is, no final line break).
QByteArray pretty_text(const Json& v);
// Saves `v` in the indented form through the atomic helper. Throws GenError (io).
void save_pretty(const QString& path, const Json& v);

// The readers' view of a JSON Lines file without building records: each
// non-blank line (blanks around it removed) handed to `fn`. No file: nothing.
// Throws GenError (io) as read_jsonl does.
void for_each_line(const QString& path, const std::function<void(const char* b, const char* e)>& fn);

// One member of an object as scan_object saw it: the key's text between its
// quotes (escapes left as they are, `key_escaped` then true) and the value's
// bytes.
struct MemberSpan {
    std::string_view key;
    bool key_escaped = false;
    std::string_view value;
};
// Checks that [b, e) is one JSON object exactly as the readers accept one (no
// NaN, no lone surrogate escape, nesting up to 512) and calls `fn` with each
// of its own members in order. False when it is not; `fn` may have been
// called by then. Much faster than building the record, for readers that need
// one or two members of many lines.
bool scan_object(const char* b, const char* e, const std::function<void(const MemberSpan&)>& fn);
// The text a string value's bytes stand for (quotes included in `value`).
std::string string_value(std::string_view value);

// Whole text is well-formed UTF-8.
bool valid_utf8(const char* s, qsizetype n);

// A text as UTF-8 for a request or a record, a lone surrogate as "?".
std::string utf8_text(const QString& s);

}  // namespace ovx::gen_detail
