/*
 * Turns numbers and texts into fixed spellings and reads numbers back, the same under any desktop
 * locale. CNumericScope swaps the thread's locale around the snprintf and strtod calls. The two
 * text readers share one path: strip(), drop_underscores(), a check of the characters, then the
 * conversion, with an empty optional for refused text instead of a partial value. The text
 * functions walk UTF-16 units; the code point ones step over surrogate pairs, so a cut does not
 * split one.
 */
#include "common/text_forms.h"

#include "common/json.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace ovx::textform {

namespace {

// printf/strtod follow LC_NUMERIC, which the application object takes from the
// desktop session: under a locale with a decimal comma "%.2f" would give
// "1,50" (a broken filter argument for ffmpeg) and "1.5" would not read. The
// number texts in our files, logs and ffmpeg arguments always use ".", so they
// are made in the C locale.
class CNumericScope {
public:
    // uselocale() changes the calling thread only, so other threads keep their locale. If
    // newlocale() failed, old_ stays null and neither constructor nor destructor touches the
    // locale.
    CNumericScope() : old_(c_locale() ? ::uselocale(c_locale()) : locale_t(nullptr)) {}
    ~CNumericScope()
    {
        if (old_)
            ::uselocale(old_);
    }
    // A copy would restore the old locale a second time, possibly in the middle of another scope.
    CNumericScope(const CNumericScope&) = delete;
    CNumericScope& operator=(const CNumericScope&) = delete;

private:
    static locale_t c_locale()
    {
        // Made at first use and kept until the process ends, so a scope on any thread can use it
        // without owning it.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return c;
    }
    locale_t old_;
};

}  // namespace

QString float_str(double v)
{
    return QString::fromStdString(float_repr(v));
}

// printf rounds the stored binary value, not the decimal one typed in the source: 2.675 is held
// slightly below that, so two decimals give "2.67".
QString fixed(double v, int decimals)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The largest double has 309 digits before the point, so with sign, point and final zero byte
    // there is room for 200 decimals; snprintf cuts off what goes beyond.
    char buf[512];
    CNumericScope c_numeric;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return QString::fromLatin1(buf);
}

double round_half_even(double v)
{
    if (!std::isfinite(v))
        return v;
    return std::nearbyint(v);  // default rounding mode: to nearest, ties to even
}

// For ndigits >= 0 the value goes through text, because scaling by a power of ten would add a
// rounding error of its own before the real one. Zero returns early and keeps its sign, as do nan
// and inf their value.
double round_to(double v, int ndigits)
{
    if (!std::isfinite(v) || v == 0.0)
        return v;
    // Correctly rounded through the exact decimal expansion that printf gives.
    char buf[512];
    if (ndigits >= 0) {
        CNumericScope c_numeric;
        std::snprintf(buf, sizeof buf, "%.*f", ndigits, v);
        return std::strtod(buf, nullptr);
    }
    // Negative ndigits round to tens, hundreds and so on: with -2, p is 100, so 250 becomes 2.5,
    // then 2, then 200, while 350 becomes 400.
    const double p = std::pow(10.0, -ndigits);
    return round_half_even(v / p) * p;
}

namespace {

// ASCII digits only, unlike QChar::isDigit, so an underscore between full-width digits is refused.
bool is_digit(QChar c)
{
    return c >= '0' && c <= '9';
}

// Removes underscores that stand between digits; false when one stands elsewhere.
bool drop_underscores(QString& s)
{
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            // Both neighbours are looked up in the unchanged input, so "1_000" passes and "1__0"
            // fails at its first underscore. On failure s keeps its old content.
            if (i == 0 || i + 1 >= s.size() || !is_digit(s[i - 1]) || !is_digit(s[i + 1]))
                return false;
            continue;
        }
        out += s[i];
    }
    s = out;
    return true;
}

}  // namespace

// The magnitude is read without its sign as an unsigned number, so that the range check can treat
// the two signs differently. Blanks after the sign fail the digit check.
std::optional<long long> int_from_text(const QString& text)
{
    QString s = strip(text);
    if (s.isEmpty())
        return std::nullopt;
    int i = 0;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    QString digits = s.mid(i);
    if (digits.isEmpty() || !drop_underscores(digits))
        return std::nullopt;
    for (QChar c : digits)
        if (!c.isDigit())
            return std::nullopt;
    bool ok = false;
    // QChar::isDigit accepts other scripts' digits (full-width "１２" is 12), so
    // a count typed with an input method reads as the operator meant it.
    QString ascii;
    for (QChar c : digits)
        ascii += QChar('0' + c.digitValue());
    const qulonglong mag = ascii.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    // The negative side reaches one further than the positive: 9223372036854775808 is allowed here
    // and returned as min() directly, since no positive long long could hold it before the
    // negation.
    if (neg) {
        if (mag > qulonglong(std::numeric_limits<long long>::max()) + 1ull)
            return std::nullopt;
        return mag == qulonglong(std::numeric_limits<long long>::max()) + 1ull ? std::numeric_limits<long long>::min()
                                                                               : -static_cast<long long>(mag);
    }
    if (mag > qulonglong(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return static_cast<long long>(mag);
}

std::optional<long long> int_from_float(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double t = std::trunc(v);
    // The bound is 2^63, which a double holds exactly, while the largest long long, 2^63 - 1, is
    // not a double. Hence -2^63 passes and +2^63 does not; converting a value outside the range
    // would be undefined behaviour.
    if (t < -9.2233720368547758e18 || t >= 9.2233720368547758e18)
        return std::nullopt;
    return static_cast<long long>(t);
}

std::optional<double> float_from_text(const QString& text)
{
    QString s = strip(text);
    if (s.isEmpty())
        return std::nullopt;
    const QString low = s.toLower();
    const QString body = (low.startsWith('+') || low.startsWith('-')) ? low.mid(1) : low;
    const bool neg = low.startsWith('-');
    // The words are matched here because the character check below refuses their letters. A sign
    // before "nan" is accepted and dropped.
    if (body == "inf" || body == "infinity")
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (body == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (!drop_underscores(s))
        return std::nullopt;
    // Keeps out forms that strtod would take by itself, such as hexadecimal "0x10". What passes is
    // plain ASCII, so toLatin1() loses nothing.
    for (QChar c : s)
        if (!(is_digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    const QByteArray b = s.toLatin1();
    CNumericScope c_numeric;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(b.constData(), &end);
    // strtod stops at the first character it cannot use, so "1e" and "1.2.3" are refused for their
    // unread rest. Too large a number is no failure: "1e999" comes back as infinity.
    if (end != b.constData() + b.size() || b.isEmpty())
        return std::nullopt;
    return v;
}

// A surrogate without its partner counts as one code point, here and in cp_mid().
qsizetype cp_len(const QString& s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

// A negative from counts as 0 without shortening n, and a negative n means up to the end. In
// "a😀b", from 1 and n 1 set start at unit 1, skip both halves of the emoji and stop at unit 3, so
// two units are cut out. A from at or past the end gives an empty text.
QString cp_mid(const QString& s, qsizetype from, qsizetype n)
{
    if (from < 0)
        from = 0;
    qsizetype cp = 0, start = -1, i = 0;
    for (; i < s.size(); ++i) {
        if (cp == from && start < 0)
            start = i;
        if (n >= 0 && start >= 0 && cp == from + n)
            break;
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++cp;
    }
    if (start < 0)
        return {};
    return s.mid(start, i - start);
}

QString cp_left(const QString& s, qsizetype n)
{
    // A negative n has to become 0 here, since cp_mid() would take it as "to the end".
    return cp_mid(s, 0, n < 0 ? 0 : n);
}

// The listed code points all fit in one UTF-16 unit and none is a surrogate, so callers may test
// unit by unit.
bool is_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString lstrip(const QString& s)
{
    qsizetype i = 0;
    while (i < s.size() && is_space(s[i].unicode()))
        ++i;
    return s.mid(i);
}

QString rstrip(const QString& s)
{
    qsizetype j = s.size();
    while (j > 0 && is_space(s[j - 1].unicode()))
        --j;
    return s.left(j);
}

QString strip(const QString& s)
{
    return rstrip(lstrip(s));
}

QStringList splitlines(const QString& s)
{
    QStringList out;
    QString cur;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        const bool brk = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
                         c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!brk) {
            cur += s[i];
            continue;
        }
        // Takes the "\n" of a "\r\n" along, otherwise the pair would give an extra empty line.
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            ++i;
        out << cur;
        cur.clear();
    }
    // A break at the very end adds no empty line: "a\n" gives one line, "a\n\nb" gives three with
    // an empty one between, and an empty text gives none.
    if (!cur.isEmpty())
        out << cur;
    return out;
}

QStringList split_ws(const QString& s)
{
    QStringList out;
    QString cur;
    for (QChar c : s) {
        if (is_space(c.unicode())) {
            if (!cur.isEmpty())
                out << cur, cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        out << cur;
    return out;
}

// Single quotes are the default; double ones are used when the text holds a single quote and no
// double one, so it's becomes "it's" without a backslash. With both kinds present, the single ones
// are escaped.
QString repr(const QString& s)
{
    const bool has_single = s.contains('\'');
    const bool has_double = s.contains('"');
    const QChar q = (has_single && !has_double) ? QChar('"') : QChar('\'');
    QString out(q);
    // Works on whole code points, so an emoji is classified as one character and not as two
    // surrogates.
    const auto ucs4 = s.toUcs4();
    for (char32_t c : ucs4) {
        if (c == q.unicode() || c == '\\') {
            out += '\\';
            out += QChar(char16_t(c));
        } else if (c == '\n') {
            out += QStringLiteral("\\n");
        } else if (c == '\r') {
            out += QStringLiteral("\\r");
        } else if (c == '\t') {
            out += QStringLiteral("\\t");
        } else if (c < 0x20 || c == 0x7F) {
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar('0'));
        } else if (c < 0x7F) {
            out += QChar(char16_t(c));
        } else {
            const auto cat = QChar::category(c);
            const bool printable = c != 0xAD && !(cat == QChar::Other_Control || cat == QChar::Other_Format ||
                                                  cat == QChar::Other_Surrogate || cat == QChar::Other_PrivateUse ||
                                                  cat == QChar::Other_NotAssigned || cat == QChar::Separator_Line ||
                                                  cat == QChar::Separator_Paragraph || cat == QChar::Separator_Space);
            if (printable)
                out += QString::fromUcs4(&c, 1);
            else if (c <= 0xFF)
                out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QChar('0'));
            else if (c <= 0xFFFF)
                out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QChar('0'));
            else
                out += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QChar('0'));
        }
    }
    out += q;
    return out;
}

}  // namespace ovx::textform
