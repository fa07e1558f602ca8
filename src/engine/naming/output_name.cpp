/*
 * Builds an output file name by trying forms from the fullest to the shortest until one fits both
 * the code point limit and the byte limit. The outer pieces are made fit for a file name and
 * measured first, so a form can be rejected by adding lengths. Shortened forms cut each stem to a
 * common width and add a tag hashed from the uncut stems. With a date given, the result depends on
 * the arguments alone; without a valid one it also depends on the current day.
 */
#include "engine/naming/output_name.h"

#include "common/text_forms.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>

namespace ovx::naming {

namespace {

// A piece of a name with its length in code points and in UTF-8 bytes, so the
// forms can be measured before any of them is built.
struct Piece {
    QString text;
    int cps = 0;
    int bytes = 0;
};

Piece measure(QString s)
{
    Piece p;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        // A surrogate pair is one code point and four UTF-8 bytes; the extra step keeps its second
        // half from being counted again. A surrogate without its partner counts as three bytes.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            ++i;
            p.bytes += 4;
        } else {
            p.bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
        ++p.cps;
    }
    p.text = std::move(s);
    return p;
}

bool unsafe_char(char16_t u)
{
    return u == u'/' || u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

// Card texts go into a file name: a folder separator or a control character
// becomes "_".
QString name_safe(const QString& s)
{
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && !unsafe_char(s[i].unicode()))
        ++i;
    if (i == n)
        return s;
    QString out = s;
    for (; i < n; ++i)
        if (unsafe_char(out[i].unicode()))
            out[i] = QLatin1Char('_');
    return out;
}

QString trim_prefix(const QString& prefix)
{
    QString p = textform::strip(prefix);
    qsizetype end = p.size();
    // Trailing dashes go because the caller adds its own separator: " 早班 -- " becomes "早班", and a
    // prefix of dashes alone becomes empty. The second strip removes blanks that stood before the
    // dashes.
    while (end > 0 && p[end - 1] == QLatin1Char('-'))
        --end;
    p.truncate(end);
    return textform::strip(p);
}

QString date_part(const QDate& d)
{
    return QString::number(d.year() - 2000) + QStringLiteral("年") + QString::number(d.month()) +
           QStringLiteral("月") + QString::number(d.day()) + QStringLiteral("日");
}

// The stem widths of the shortened forms, widest first.
constexpr std::array<int, 4> kWidths{18, 12, 8, 5};

QString join_stems(const QStringList& stems, int width)
{
    QString out;
    for (qsizetype i = 0; i < stems.size(); ++i) {
        if (i)
            out += QLatin1Char('+');
        out += width > 0 ? _shrink(stems[i], width) : stems[i];
    }
    return out;
}

}  // namespace

QString _shrink(const QString& s, int n)
{
    const qsizetype len = textform::cp_len(s);
    if (len <= n)
        return s;
    // One place is kept for "~". For n = 12 the head is 5 and the tail 6; for n = 5 the minimum
    // head of 3 leaves a tail of 1, so "abcdefgh" becomes "abc~h".
    const int h = std::max(3, (n - 1) / 2);
    const int tail = std::max(0, n - 1 - h);
    return textform::cp_left(s, h) + QLatin1Char('~') + textform::cp_mid(s, len - tail);
}

QStringList shortened_stems(const QString& stem)
{
    QStringList out;
    // Must use the same widths as build_output_name, or these forms would not match the names it
    // makes. A stem of 10 code points gives two forms, for 8 and 5.
    for (const int n : kWidths)
        if (textform::cp_len(stem) > n)
            out << _shrink(stem, n);
    return out;
}

QString clip_stem(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString comp = slash < 0 ? path : path.mid(slash + 1);
    const qsizetype dot = comp.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == comp.size() - 1)
        return comp;
    return comp.left(dot);
}

QString build_output_name(const QString& operator_, const QString& product, const QStringList& clips,
                          std::optional<QDate> date, int max_len, const QString& prefix)
{
    static const QString kSep = QStringLiteral("-");
    static const QString kExt = QStringLiteral(".mp4");
    static const QString kPin = QStringLiteral("拼");

    const QDate day = date && date->isValid() ? *date : QDate::currentDate();
    QStringList stems;
    stems.reserve(clips.size());
    for (const QString& c : clips)
        stems.append(clip_stem(c));
    const QString s_full = stems.join(QLatin1Char('+'));

    const QString op = name_safe(operator_);
    const QString trimmed = name_safe(trim_prefix(prefix));
    // An empty prefix must bring no separator, or the name would start with "-".
    const Piece P = measure(trimmed.isEmpty() ? QString() : trimmed + kSep);
    const Piece D = measure(date_part(day));
    const Piece O = measure(op.startsWith(kPin) ? op : kPin + op);
    const QString prod = name_safe(product);
    const Piece R = measure(prod);
    const Piece S = measure(s_full);

    const auto fits = [max_len](int cps, int bytes) { return cps <= max_len && bytes <= NAME_MAX_BYTES; };
    // The fixed pieces: P D "-" O "-" ... ".mp4".
    const int fixed_cps = P.cps + D.cps + 1 + O.cps + 1 + 4;
    const int fixed_bytes = P.bytes + D.bytes + 1 + O.bytes + 1 + 4;

    // For the header's example the fixed pieces are 19 code points and 35 bytes; product, dash and
    // stems add 9 and 13, giving 28 and 48.
    if (fits(fixed_cps + R.cps + 1 + S.cps, fixed_bytes + R.bytes + 1 + S.bytes))
        return P.text + D.text + kSep + O.text + kSep + R.text + kSep + S.text + kExt;

    // Hashing the uncut stems lets clip lists that look alike after cutting still get different
    // tags; the order of the clips counts too.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(s_full.toUtf8(), QCryptographicHash::Md5).toHex().left(6));
    const Piece R20 = R.cps <= 20 ? R : measure(textform::cp_left(prod, 20));
    const QString head = P.text + D.text + kSep + O.text + kSep + R20.text + kSep;
    // Takes the 4 of ".mp4" back out of the fixed length and adds the "-" after the product, so
    // the lengths describe exactly the text of head.
    const int head_cps = fixed_cps - 4 + R20.cps + 1;
    const int head_bytes = fixed_bytes - 4 + R20.bytes + 1;

    for (const int n : kWidths) {
        const Piece Sn = measure(join_stems(stems, n));
        // head, Sn, "-", tag (6 ASCII), ".mp4"
        if (fits(head_cps + Sn.cps + 1 + 6 + 4, head_bytes + Sn.bytes + 1 + 6 + 4))
            return head + Sn.text + kSep + tag + kExt;
    }
    // Only the byte limit is checked here, since this form is returned even when it is over
    // max_len.
    if (head_bytes + 6 + 4 <= NAME_MAX_BYTES)
        return head + tag + kExt;

    // Even the last resort is too long for the file system (a huge prefix or
    // operator): cut the head, by whole code points, before its last "-".
    const QString body = head.left(head.size() - 1);
    // The 11 bytes set aside are "-", the tag and ".mp4", which leaves 244 for the cut head.
    const int room = NAME_MAX_BYTES - (1 + 6 + 4);
    QString cut;
    int used = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // A pair is taken or left as a whole, as half of one would not be valid text.
        const bool pair = body[i].isHighSurrogate() && i + 1 < body.size() && body[i + 1].isLowSurrogate();
        const QString ch = body.mid(i, pair ? 2 : 1);
        const int b = measure(ch).bytes;
        if (used + b > room)
            break;
        cut += ch;
        used += b;
        if (pair)
            ++i;
    }
    return cut + kSep + tag + kExt;
}

}  // namespace ovx::naming
