#include "common/shown_text.h"

namespace ovx {

bool is_bidi_control(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString inert_bidi(const QString& s)
{
    // All of them lie in the basic plane: one UTF-16 unit each.
    qsizetype i = 0;
    while (i < s.size() && !is_bidi_control(s[i].unicode()))
        ++i;
    if (i == s.size())
        return s;
    QString out;
    out.reserve(s.size());
    for (const QChar c : s)
        if (!is_bidi_control(c.unicode()))
            out += c;
    return out;
}

}  // namespace ovx
