#pragma once
// The file forms of the generation client, shared by its stores: JSON Lines
// (queue, ledger, credits: one object per line, ", " and ": ", non-ASCII as it
// is, "\n" after each) and the small JSON objects indented by one space
// (config, prices: no line break after the closing brace).

#include "common/json.h"
#include "common/stores.h"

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

// One member of a record line: the key's text between its quotes (escapes
// left as they are, `key_escaped` then true) and the value's bytes.
struct MemberSpan {
    std::string_view key;
    bool key_escaped = false;
    std::string_view value;
};

// The line form of a record, without its line break.
std::string line_text(const Json& rec);

// The one reader of the client's JSON Lines files (queue, ledger, credits),
// through the store rule of common/stores.h: no file reads as no lines; a line
// that is not a record (record_line) is left out, and the file is copied aside
// once with a "[WARN]" line naming it (a last line without its line break is
// one cut by a crash); a file that cannot be read (no permission, a folder in
// its place) throws GenError (io) after a "[WARN]", and is never replaced.
// `with_canon`: fill JsonLine::canon.
std::vector<JsonLine> read_jsonl(const QString& path, bool with_canon = false);
std::vector<Json> read_jsonl_values(const QString& path);

// The same reader without building records: `fn` gets the members of each
// record line in file order. Throws GenError (io) as read_jsonl does.
void scan_jsonl(const QString& path, const std::function<void(const std::vector<MemberSpan>&)>& fn);

// Appends one line in one write of the line and its line break on a file
// opened for appending, and fsyncs it. A file whose last line was cut (no
// final line break) is read by the rule first (kept aside, reported) and the
// new line starts on a line of its own, so a record never fuses with the
// remains; a write that fails is taken back. Throws GenError (io). The caller
// holds the file's lock.
void append_jsonl(const QString& path, const std::string& line);

// Replaces a JSON Lines file with these lines through the store rule (read
// first when this process never did, so damaged content is kept aside; never
// over a file that cannot be read). Throws GenError (io) when refused or failed.
void rewrite_jsonl(const QString& path, const std::vector<std::string>& lines);

// The small object files (config, prices): one JSON object, UTF-8. Read by
// the store rule: {} when missing, damaged (copied aside once, "[WARN]") or
// unreadable ("[WARN]", never replaced); what the load found is returned.
// `other_json`: told whether the file is JSON of another kind than an object.
StoredLoad read_object_file(const QString& path, Json* out, bool* other_json = nullptr);
// The indented form (indent 1, non-ASCII as it is, no final line break).
QByteArray pretty_text(const Json& v);
// Saves `v` in the indented form by the store rule (a damaged file is kept
// aside first). Throws GenError (io) when refused (the file cannot be read)
// or failed; the old file then stays.
void save_pretty(const QString& path, const Json& v);

// Whether [b, e), one line without the blanks around it, is a record: UTF-8
// text holding exactly one JSON object (strict JSON: no NaN, no NUL byte, no
// byte-order mark, no lone surrogate escape, no number beyond the range of a
// double, nesting up to 512). Every reader of the client's lines decides by
// this alone. `members`, when given, gets the object's own members in order.
bool record_line(const char* b, const char* e, std::vector<MemberSpan>* members = nullptr);
// The text a string value's bytes stand for (quotes included in `value`).
std::string string_value(std::string_view value);

// Whole text is well-formed UTF-8.
bool valid_utf8(const char* s, qsizetype n);

// A text as UTF-8 for a request or a record, a lone surrogate as "?".
std::string utf8_text(const QString& s);

}  // namespace ovx::gen_detail
