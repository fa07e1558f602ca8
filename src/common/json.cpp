#include "common/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ovx {

namespace {

void append_hex4(std::string& out, unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFFu);
    out += buf;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i,
// or returns -1 (and advances one byte) on a malformed sequence.
long next_cp(const std::string& s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : (b0 >= 0xE0) ? 3 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : 0;
    if (len == 0 || i + size_t(len) > s.size()) {
        ++i;
        return -1;
    }
    long cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += size_t(len);
    return cp;
}

void write_string(std::string& out, const std::string& s, bool ensure_ascii)
{
    out += '"';
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // A run of bytes that go out as they are, copied in one step.
        size_t j = i;
        while (j < n) {
            const auto c = static_cast<unsigned char>(p[j]);
            if (c >= 0x80 && !ensure_ascii) {
                size_t k = j;
                if (next_cp(s, k) < 0)
                    break;  // malformed: replaced below
                j = k;
                continue;
            }
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F)
                break;
            ++j;
        }
        out.append(p + i, j - i);
        i = j;
        if (i >= n)
            break;
        const size_t start = i;
        long cp = next_cp(s, i);
        const bool malformed = cp < 0;
        if (malformed)
            cp = 0xFFFD;  // keep the output valid UTF-8
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (cp < 0x20) {
            append_hex4(out, unsigned(cp));
        } else if (cp < 0x7F || (cp == 0x7F && !ensure_ascii)) {
            out += char(cp);
        } else if (ensure_ascii) {
            if (cp >= 0x10000) {
                const long v = cp - 0x10000;
                append_hex4(out, unsigned(0xD800 + (v >> 10)));
                append_hex4(out, unsigned(0xDC00 + (v & 0x3FF)));
            } else {
                append_hex4(out, unsigned(cp));
            }
        } else if (malformed) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s, start, i - start);
        }
    }
    out += '"';
}

template <class I>
void append_int(std::string& out, I v)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// float_repr appended to `out` (finite, non-zero values; the caller handles the rest).
void append_float_digits(std::string& out, double v)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // buf: [-]d[.ddd]e(+|-)XX, the shortest digits that read back to v
    const char* b = buf;
    const char* end = res.ptr;
    if (*b == '-') {
        out += '-';
        ++b;
    }
    const char* epos = std::find(b, end, 'e');
    int exp10 = 0;
    std::from_chars(epos + 1 + (epos[1] == '+' ? 1 : 0), end, exp10);
    char digits[32];
    size_t nd = 0;
    for (const char* q = b; q < epos && nd < sizeof digits; ++q)
        if (*q != '.')
            digits[nd++] = *q;
    if (exp10 >= -4 && exp10 < 16) {
        // fixed notation
        if (exp10 < 0) {
            out += "0.";
            out.append(size_t(-exp10 - 1), '0');
            out.append(digits, nd);
        } else {
            const size_t int_len = size_t(exp10) + 1;
            if (nd <= int_len) {
                out.append(digits, nd);
                out.append(int_len - nd, '0');
                out += ".0";
            } else {
                out.append(digits, int_len);
                out += '.';
                out.append(digits + int_len, nd - int_len);
            }
        }
        return;
    }
    out += digits[0];
    if (nd > 1) {
        out += '.';
        out.append(digits + 1, nd - 1);
    }
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += e;
}

void append_float_repr(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "nan";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "inf" : "-inf";
        return;
    }
    if (v == 0.0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    append_float_digits(out, v);
}

void write_float(std::string& out, double v)
{
    // The writer of JSON files spells the specials the way the readers of our
    // files accept them.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return;
    }
    append_float_repr(out, v);
}

void write(std::string& out, const Json& v, const JsonStyle& st, int depth)
{
    auto newline = [&](int d) {
        out += '\n';
        out.append(size_t(st.indent) * size_t(d), ' ');
    };
    switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_int(out, v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: append_int(out, v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: write_float(out, v.get<double>()); return;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), st.ensure_ascii); return;
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += st.item_sep;
            first = false;
            if (st.indent >= 0)
                newline(depth + 1);
            write(out, e, st, depth + 1);
        }
        if (st.indent >= 0)
            newline(depth);
        out += ']';
        return;
    }
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += st.item_sep;
            first = false;
            if (st.indent >= 0)
                newline(depth + 1);
            write_string(out, it.key(), st.ensure_ascii);
            out += st.key_sep;
            write(out, it.value(), st, depth + 1);
        }
        if (st.indent >= 0)
            newline(depth);
        out += '}';
        return;
    }
    default: out += "null"; return;
    }
}

// Deeper nesting is refused as unreadable: copying or writing such a value
// recurses once per level and would overflow the stack (a damaged file or a
// hostile reply must not end the program); our own files nest a few levels.
constexpr int kMaxDepth = 512;

bool nested_too_deep(const QByteArray& t)
{
    int depth = 0;
    bool in_str = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (in_str) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_str = false;
        } else if (c == '"') {
            in_str = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Builds the parsed document from the parser's events, each value moved into
// its place once. The library's own builder grows an object member by member,
// and a grown object copies its members (their keys are const): every record
// holding a long list behind it was copied whole, twice for some.
class MovingBuilder : public nlohmann::json_sax<Json> {
public:
    Json take() { return std::move(root_); }

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    // The text is copied, not moved: the parser's buffer has grown to the
    // longest text so far, and a moved text would keep all of that room.
    bool string(string_t& v) override { return put(Json(v)); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
    bool start_object(std::size_t) override
    {
        frames_.emplace_back();
        frames_.back().object = true;
        return true;
    }
    bool key(string_t& v) override
    {
        frames_.back().key = v;
        return true;
    }
    bool end_object() override
    {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        Json obj(Json::value_t::object);
        Json::object_t& m = obj.get_ref<Json::object_t&>();
        m.reserve(f.members.size());
        // A key given twice keeps its first place and its last value, as the
        // library's own builder has it.
        const bool many = f.members.size() > 16;
        std::unordered_map<std::string_view, std::size_t> at;
        for (auto& [k, v] : f.members) {
            std::size_t found = m.size();
            if (many) {
                if (const auto it = at.find(k); it != at.end())
                    found = it->second;
            } else {
                for (std::size_t i = 0; i < m.size(); ++i)
                    if ((m.begin() + std::ptrdiff_t(i))->first == k) {
                        found = i;
                        break;
                    }
            }
            if (found < m.size()) {
                (m.begin() + std::ptrdiff_t(found))->second = std::move(v);
                continue;
            }
            m.emplace_back(std::move(k), std::move(v));
            if (many)
                at.emplace(m.back().first, m.size() - 1);  // reserved: the key stays where it is
        }
        return put(std::move(obj));
    }
    bool start_array(std::size_t) override
    {
        frames_.emplace_back();
        return true;
    }
    bool end_array() override
    {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        Json arr(Json::value_t::array);
        arr.get_ref<Json::array_t&>() = std::move(f.items);
        return put(std::move(arr));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool object = false;
        std::vector<Json> items;
        std::vector<std::pair<std::string, Json>> members;
        std::string key;
    };

    bool put(Json&& v)
    {
        if (frames_.empty()) {
            root_ = std::move(v);
        } else if (Frame& f = frames_.back(); f.object) {
            f.members.emplace_back(std::move(f.key), std::move(v));
        } else {
            f.items.push_back(std::move(v));
        }
        return true;
    }

    std::vector<Frame> frames_;
    Json root_;
};

// One document from [first, last); empty when it does not parse.
std::optional<Json> parse_document(const char* first, const char* last)
{
    MovingBuilder b;
    if (!Json::sax_parse(first, last, &b, nlohmann::detail::input_format_t::json, true, false))
        return std::nullopt;
    return b.take();
}

}  // namespace

std::string float_repr(double v)
{
    std::string out;
    append_float_repr(out, v);
    return out;
}

std::string json_dump(const Json& v, const JsonStyle& style)
{
    std::string out;
    write(out, v, style, 0);
    return out;
}

void json_dump_to(std::string& out, const Json& v, const JsonStyle& style)
{
    write(out, v, style, 0);
}

void json_dump_string_to(std::string& out, const std::string& s, const JsonStyle& style)
{
    write_string(out, s, style.ensure_ascii);
}

std::optional<Json> json_parse(const QByteArray& text)
{
    // The parser stops at a NUL byte as at the end of the text: what follows
    // would be dropped unseen, and no JSON text holds one.
    if (text.contains('\0'))
        return std::nullopt;
    QByteArray t = text;
    if (t.startsWith("\xEF\xBB\xBF"))
        t.remove(0, 3);
    if (nested_too_deep(t))
        return std::nullopt;
    if (std::optional<Json> j = parse_document(t.constData(), t.constData() + t.size()))
        return j;
    // A second chance for the non-standard numbers NaN / Infinity outside strings.
    if (!(t.contains("NaN") || t.contains("Infinity")))
        return std::nullopt;
    std::string s = t.toStdString(), fixed;
    bool in_str = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (in_str) {
            fixed += c;
            if (c == '\\' && i + 1 < s.size())
                fixed += s[++i];
            else if (c == '"')
                in_str = false;
            continue;
        }
        if (c == '"') {
            in_str = true;
            fixed += c;
        } else if (s.compare(i, 3, "NaN") == 0) {
            fixed += "\"\\u0000NaN\"";
            i += 2;
        } else if (s.compare(i, 9, "-Infinity") == 0) {
            fixed += "\"\\u0000-Infinity\"";
            i += 8;
        } else if (s.compare(i, 8, "Infinity") == 0) {
            fixed += "\"\\u0000Infinity\"";
            i += 7;
        } else {
            fixed += c;
        }
    }
    std::optional<Json> parsed = parse_document(fixed.data(), fixed.data() + fixed.size());
    if (!parsed)
        return std::nullopt;
    Json& j2 = *parsed;
    // Put the marked strings back as numbers.
    std::function<void(Json&)> restore = [&](Json& n) {
        if (n.is_string()) {
            const auto& str = n.get_ref<const std::string&>();
            if (!str.empty() && str[0] == '\0') {
                if (str == std::string("\0NaN", 4))
                    n = std::nan("");
                else if (str == std::string("\0Infinity", 9))
                    n = HUGE_VAL;
                else if (str == std::string("\0-Infinity", 10))
                    n = -HUGE_VAL;
            }
        } else if (n.is_structured()) {
            for (auto& c : n)
                restore(c);
        }
    };
    restore(j2);
    return parsed;
}

bool json_truthy(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
    }
}

}  // namespace ovx
