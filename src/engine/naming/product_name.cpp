/*
 * Guesses a product name from the folders above a track and cleans it of numbering.
 * detect_product_name resolves the first path, splits it into components and tries its folder
 * rules in a fixed order, passing whichever component it picks through _clean_product.
 */
#include "engine/naming/product_name.h"

#include "common/app_files.h"
#include "common/text_forms.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

namespace ovx::naming {

namespace {

// Absolute with links and ".." resolved as far as the path exists, the rest
// cleaned as text.
QString resolved(const QString& p)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(QFile::encodeName(p).toStdString()), ec);
    if (ec)
        return QDir::cleanPath(QDir::current().absoluteFilePath(p));
    // On failure the absolute path is still used, cleaned as text only.
    const fs::path canon = fs::weakly_canonical(abs, ec);
    return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString((ec ? abs : canon).string())));
}

}  // namespace

QString _clean_product(const QString& name)
{
    // The Unicode option lets \d match digits of other scripts too. "产品A 段 (3)" becomes "产品A 段",
    // then "产品A"; the strip in between is what lets the "段" be found at the end.
    static const QRegularExpression kTrailingNumber(QStringLiteral("\\(\\d+\\)$"),
                                                    QRegularExpression::UseUnicodePropertiesOption);
    QString s = name;
    s.replace(kTrailingNumber, QString());
    s = textform::strip(s);
    if (s.endsWith(QStringLiteral("段")))
        s.chop(1);
    return textform::strip(s);
}

QString detect_product_name(const QStringList& track_paths)
{
    if (track_paths.isEmpty())
        return {};
    const QString path = resolved(track_paths.first());
    QStringList parts{QStringLiteral("/")};
    parts += path.split(QLatin1Char('/'), Qt::SkipEmptyParts);

    // Starts at 1 because the folder before the match is taken. This loop covers the whole path
    // first, so a "本月" folder wins over a "素材库" folder wherever each stands.
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (parts[i].contains(QStringLiteral("本月")))
            return _clean_product(parts[i - 1]);
    for (qsizetype i = 0; i < parts.size(); ++i)
        if (parts[i].contains(QStringLiteral("素材库")) && i + 2 < parts.size())
            return _clean_product(parts[i + 2]);
    if (parts.size() >= 3)
        return _clean_product(parts[parts.size() - 3]);
    return _clean_product(parts.size() > 1 ? parts.last() : QString());
}

QString DEFAULT_FILM_LIB()
{
    return base_dir() + QStringLiteral("/成片库");
}

}  // namespace ovx::naming
