#pragma once
// The pieces of the quick readers of our own JSON line forms. Such a reader
// reads what it knows for certain and leaves anything else to the general
// JSON reader, so each piece accepts no more than that reader does. They run
// over every line of large files: all inline, nothing allocated.

#include <cstddef>
#include <cstring>
#include <string>

namespace ovx {

// The length (2 to 4) of the well-formed UTF-8 sequence at s, whose first byte
// is 0x80 or above, with `avail` bytes readable; 0 for a stray or cut-off
// byte, an overlong form, a surrogate or a code point past U+10FFFF.
inline int utf8_seq_len(const unsigned char* s, std::ptrdiff_t avail)
{
    const unsigned c = s[0];
    int len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        else if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (avail < len)
        return 0;
    if (s[1] < lo || s[1] > hi)
        return 0;
    for (int k = 2; k < len; ++k)
        if (s[k] < 0x80 || s[k] > 0xBF)
            return 0;
    return len;
}

inline void append_utf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// What a string's walk hands on: runs of bytes as they stand, the character of
// a one-letter escape, and the code point of a \u escape (a surrogate pair
// joined); code_point returning false rejects the string.
//
// Only checks the string (a key's sink notes whether it had escapes).
struct JsonStringCheck {
    bool escaped = false;
    void text(const char*, std::size_t) {}
    void escape(char) { escaped = true; }
    bool code_point(unsigned)
    {
        escaped = true;
        return true;
    }
};

// Decodes the string into `out` (appended to).
struct JsonStringDecode {
    std::string& out;
    void text(const char* b, std::size_t n) { out.append(b, n); }
    void escape(char c) { out += c; }
    bool code_point(unsigned cp)
    {
        append_utf8(out, cp);
        return true;
    }
};

// A cursor over [p, end).
struct JsonCursor {
    const char* p;
    const char* end;

    void ws()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    // After blanks, the character c.
    bool eat(char c)
    {
        ws();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    template <std::size_t N>
    bool literal(const char (&word)[N])
    {
        constexpr std::size_t n = N - 1;
        if (std::size_t(end - p) < n || std::memcmp(p, word, n) != 0)
            return false;
        p += n;
        return true;
    }
    static int hex_digit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
    bool hex4(unsigned& v)
    {
        if (end - p < 4)
            return false;
        unsigned x = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_digit(p[i]);
            if (h < 0)
                return false;
            x = x * 16 + unsigned(h);
        }
        p += 4;
        v = x;
        return true;
    }
    bool digits()
    {
        const char* s = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        return p > s;
    }
    // A number in JSON's syntax; p after it. `exponent` tells whether it had one.
    bool number(bool* exponent = nullptr)
    {
        if (p < end && *p == '-')
            ++p;
        if (p >= end)
            return false;
        if (*p == '0')
            ++p;
        else if (!digits())
            return false;
        if (p < end && *p == '.') {
            ++p;
            if (!digits())
                return false;
        }
        const bool exp = p < end && (*p == 'e' || *p == 'E');
        if (exp) {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (!digits())
                return false;
        }
        if (exponent)
            *exponent = exp;
        return true;
    }
    // The string whose opening quote is at p, handed to `sink` (see
    // JsonStringCheck); p after the closing quote. With CheckUtf8 its bytes
    // must be well-formed UTF-8 (a reader that checked the whole line already
    // does without).
    template <bool CheckUtf8, class Sink>
    bool string(Sink& sink)
    {
        ++p;
        const char* run = p;
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                sink.text(run, std::size_t(p - run));
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;  // control characters (NUL among them) are not allowed bare
            if (c == '\\') {
                sink.text(run, std::size_t(p - run));
                if (!escape(sink))
                    return false;
                run = p;
                continue;
            }
            if constexpr (CheckUtf8) {
                if (c >= 0x80) {
                    const int n = utf8_seq_len(reinterpret_cast<const unsigned char*>(p), end - p);
                    if (n == 0)
                        return false;
                    p += n;
                    continue;
                }
            }
            ++p;
        }
        return false;
    }

private:
    // At a backslash; p after the escape.
    template <class Sink>
    bool escape(Sink& sink)
    {
        if (end - p < 2)
            return false;
        const char k = p[1];
        p += 2;
        switch (k) {
        case '"':
        case '\\':
        case '/': sink.escape(k); return true;
        case 'b': sink.escape('\b'); return true;
        case 'f': sink.escape('\f'); return true;
        case 'n': sink.escape('\n'); return true;
        case 'r': sink.escape('\r'); return true;
        case 't': sink.escape('\t'); return true;
        case 'u': {
            unsigned cp = 0;
            if (!hex4(cp))
                return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF)
                return false;  // a low surrogate alone
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned low = 0;
                if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            return sink.code_point(cp);
        }
        default: return false;
        }
    }
};

}  // namespace ovx
