/*
 * Picks the newest combination day files of a folder by the date in their names, without opening
 * them, and compares folders by a normalised key. A name must carry the fixed prefix and suffix
 * around a date that iso_day accepts before it is sorted and cut to the wanted number. key_within
 * compares plain text, so both of its arguments must already have gone through _diag_norm_dir.
 */
#include "modules/diag/sections/combo_files.h"

#include "platform/paths.h"

#include <QDate>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace ovx::diag {

namespace {

// Whether a day file's date text names a real day in one of the ISO forms.
bool iso_day(const QString& t)
{
    // The \A and \z anchors take the whole text, where "$" would also let a trailing line break
    // pass.
    thread_local const QRegularExpression ext(QStringLiteral(R"(\A(\d{4})-(\d{2})-(\d{2})\z)"));
    thread_local const QRegularExpression basic(QStringLiteral(R"(\A(\d{4})(\d{2})(\d{2})\z)"));
    thread_local const QRegularExpression week(QStringLiteral(R"(\A(\d{4})-?W(\d{2})-?([1-7])\z)"));
    // The pattern checks the shape and QDate the calendar: 2023-02-30 matches but is no valid day.
    for (const QRegularExpression* re : {&ext, &basic}) {
        const auto m = re->match(t);
        if (m.hasMatch())
            return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()).isValid();
    }
    const auto m = week.match(t);
    if (!m.hasMatch())
        return false;
    const int year = m.captured(1).toInt(), w = m.captured(2).toInt();
    if (year < 1 || w < 1)
        return false;
    // The year has 53 weeks when its 28 December falls in week 53.
    int last_year = 0;
    // 28 December lies in the last ISO week of its year, so its week number is the number of
    // weeks: week 53 passes for 2020 and fails for 2021.
    const int weeks = QDate(year, 12, 28).weekNumber(&last_year);
    return w <= weeks;
}

}  // namespace

QStringList _diag_combo_files(const QString& base, int days)
{
    QDir dir(base);
    if (!QFileInfo(base).isDir())
        return {};
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    static const QString prefix = QStringLiteral("mix_combos_");
    static const QString suffix = QStringLiteral(".jsonl");
    QList<QPair<QString, QString>> found;
    for (const QString& n : names) {
        if (!n.startsWith(prefix) || !n.endsWith(suffix) || n.size() < prefix.size() + suffix.size())
            continue;
        // What stands between prefix and suffix: "mix_combos_20240105.jsonl" gives "20240105".
        const QString date = n.mid(prefix.size(), n.size() - prefix.size() - suffix.size());
        if (!iso_day(date))
            continue;
        const QString full = (base.endsWith('/') || base.isEmpty()) ? QString(base + n) : QString(base + '/' + n);
        found.append({date, full});
    }
    // Pairs compare by date text, then by path, greater first. For dates written YYYY-MM-DD the
    // text order is the day order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    // With `days` at 0 or below, one file is still returned.
    const qsizetype n = std::max(1, days);
    QStringList out;
    for (qsizetype i = 0; i < found.size() && i < n; ++i)
        out << found[i].second;
    return out;
}

QString _diag_norm_dir(const QString& p)
{
    QString k = platform::path_key(p.isEmpty() ? QDir::currentPath() : p);
    // The size test keeps the root "/" from being cut to an empty key.
    while (k.size() > 1 && k.endsWith('/'))
        k.chop(1);
    return k;
}

bool key_within(const QString& nd, const QString& root)
{
    if (root.isEmpty())
        return false;
    if (nd == root)
        return true;
    // The added "/" makes the match end at a folder boundary: "/out/a/x" lies below "/out/a",
    // "/out/ab" does not. A root of "/" already ends in one.
    return nd.startsWith(root.endsWith('/') ? root : root + '/');
}

}  // namespace ovx::diag
