/*
 * Shortens counts for display, names the dated batch folders and maps a clip to its thumbnail
 * file. The fmt_count overloads bring their input to a whole number and end in the long long one,
 * which picks the unit and leaves the digits to _fmt_scaled. _batch_dir_of works on text alone,
 * while thumb_cache_path creates the cache folder and reads the clip's size and time.
 */
#include "common/formatting.h"

#include "common/text_forms.h"
#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <sys/stat.h>

namespace ovx {

namespace {

QString group_thousands(unsigned long long m)
{
    QString digits = QString::number(m);
    // Goes from right to left, so a comma put in does not shift the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, ',');
    return digits;
}

}  // namespace

QString _fmt_scaled(double v, const QString& unit)
{
    if (!std::isfinite(v))
        return QStringLiteral("--");
    QString s;
    // Keeps about three significant digits: 123.4 gives "123", 12.34 gives "12.3" and 1.234 gives
    // "1.23".
    if (v >= 100)
        s = QString::number(static_cast<long long>(textform::round_half_even(v)));
    else if (v >= 10)
        s = textform::fixed(v, 1);
    else
        s = textform::fixed(v, 2);
    // Zeros are cut only behind a decimal point, so "1.50" becomes "1.5" and "2.00" becomes "2",
    // while "100" stays whole.
    if (s.contains('.')) {
        while (s.endsWith('0'))
            s.chop(1);
        if (s.endsWith('.'))
            s.chop(1);
    }
    return s + unit;
}

QString fmt_count(long long n)
{
    const QString sign = n < 0 ? QStringLiteral("-") : QString();
    // Negated as unsigned, because the lowest long long has no positive counterpart and negating
    // it directly would overflow.
    const unsigned long long m = n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    if (m < 10000ull)
        return sign + group_thousands(m);
    // 12345 is divided to 1.2345 and shown as "1.23万".
    if (m < 100000000ull)
        return sign + _fmt_scaled(double(m) / 10000.0, QStringLiteral("万"));
    if (m < 1000000000000ull)
        return sign + _fmt_scaled(double(m) / 100000000.0, QStringLiteral("亿"));
    if (m < 10000000000000000ull)
        return sign + _fmt_scaled(double(m) / 1000000000000.0, QStringLiteral("万亿"));
    return sign + QStringLiteral("≥1亿亿");
}

QString fmt_count(double n)
{
    auto v = textform::int_from_float(n);
    return v ? fmt_count(*v) : QStringLiteral("--");
}

QString fmt_count(const QString& n)
{
    auto v = textform::int_from_text(n);
    return v ? fmt_count(*v) : QStringLiteral("--");
}

QString fmt_count(const Json& n)
{
    // A boolean counts as 0 or 1.
    if (n.is_boolean())
        return fmt_count(static_cast<long long>(n.get<bool>()));
    if (n.is_number_integer())
        return fmt_count(n.get<long long>());
    if (n.is_number_unsigned()) {
        const auto u = n.get<unsigned long long>();
        return u > 9223372036854775807ull ? QStringLiteral("≥1亿亿") : fmt_count(static_cast<long long>(u));
    }
    if (n.is_number_float())
        return fmt_count(n.get<double>());
    if (n.is_string())
        return fmt_count(QString::fromStdString(n.get<std::string>()));
    return QStringLiteral("--");
}

QString _date_dir_name(const QString& folder_suffix, const QDate& today)
{
    // The year loses its century and nothing is padded with zeros.
    const QString d = QStringLiteral("%1年%2月%3日").arg(today.year() - 2000).arg(today.month()).arg(today.day());
    const QString suffix = textform::strip(folder_suffix);
    return suffix.isEmpty() ? d : d + '_' + suffix;
}

QString path_join(const QString& a, const QString& b)
{
    if (b.startsWith('/') || a.isEmpty())
        return b;
    if (a.endsWith('/'))
        return a + b;
    return a + '/' + b;
}

QString base_name(const QString& path)
{
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    return i < 0 ? path : path.mid(i + 1);
}

QString dir_name(const QString& path)
{
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    if (i < 0)
        return QString();
    QString head = path.left(i + 1);
    // Trailing separators go, unless the head is nothing but separators.
    bool all_sep = true;
    for (QChar c : head)
        if (c != QLatin1Char('/')) {
            all_sep = false;
            break;
        }
    // "a//b" has the head "a//" and gives "a"; "/x" has the head "/", which stays, since an empty
    // result would turn the root into a relative path.
    if (!all_sep)
        while (head.endsWith(QLatin1Char('/')))
            head.chop(1);
    return head;
}

QString _batch_dir_of(const QString& out_dir, const QString& product, const QString& folder_suffix,
                      const QDate& today)
{
    const QString od = textform::strip(out_dir);
    const QString pr = textform::strip(product);
    const QString d = _date_dir_name(folder_suffix, today);
    // Compared as a whole component: "/out/ProdA" already ends in "ProdA", but "/out/MyProdA" does
    // not and gets the product folder added.
    const QString last = od.mid(od.lastIndexOf('/') + 1);
    if (!pr.isEmpty() && last == pr)
        return path_join(od, d);
    if (!pr.isEmpty())
        return path_join(path_join(od, pr), d);
    return path_join(od, d);
}

QString thumbs_dir()
{
    return platform::private_temp_dir() + QStringLiteral("/ovy_thumbs");
}

QString thumb_cache_path(const QString& path)
{
    const QString folder = thumbs_dir();
    auto md5 = [](const QString& text) {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
    };
    QString key;
    struct stat st {};
    // mkpath stands first, so the folder is made even when the clip cannot be read.
    if (QDir().mkpath(folder) && ::stat(QFile::encodeName(path).constData(), &st) == 0 && !path.isEmpty()) {
        // Size and modification time are part of the key, so a clip that was edited or replaced
        // gets a new cache file instead of its old picture.
        key = md5(QStringLiteral("%1|%2|%3")
                      .arg(platform::path_key(path), QString::number(qlonglong(st.st_size)),
                           QString::number(qlonglong(st.st_mtim.tv_sec))));
    } else {
        // Without a size and time the path alone makes the key; the prefix keeps it apart from the
        // keys of clips that could be read.
        key = QStringLiteral("miss_") + md5(path);
    }
    return folder + QStringLiteral("/c_") + key + QStringLiteral(".jpg");
}

}  // namespace ovx
