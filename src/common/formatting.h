#pragma once
// Display texts of counts, the dated batch folder names and the thumbnail cache
// file of a clip.

#include "common/json.h"

#include <QDate>
#include <QString>

#include <optional>

namespace ovx {

// A count for display: "9,999", "1.23万", "12.5亿", "≥1亿亿"; "--" when the value
// cannot be read as a whole number.
QString fmt_count(long long n);
QString fmt_count(double n);
QString fmt_count(const QString& n);
QString fmt_count(const Json& n);
QString _fmt_scaled(double v, const QString& unit);

// "25年3月7日", or "25年3月7日_夜班" with a suffix. `today` is for tests.
QString _date_dir_name(const QString& folder_suffix = {}, const QDate& today = QDate::currentDate());
// out_dir / product / dated name (product left out when empty or when out_dir
// already ends in it).
QString _batch_dir_of(const QString& out_dir, const QString& product = {}, const QString& folder_suffix = {},
                      const QDate& today = QDate::currentDate());
// Joins path parts with "/": an absolute right part replaces the left one, so
// a folder the operator typed as absolute is kept as it is.
QString path_join(const QString& a, const QString& b);
// Last path component and folder part of a path text, "/" separated (a
// backslash is an ordinary file-name character here). dir_name drops trailing
// separators unless the folder part is nothing but separators ("/").
QString base_name(const QString& path);
QString dir_name(const QString& path);

// The cache file of a clip's thumbnail: <private temp>/ovy_thumbs/c_<key>.jpg.
QString thumb_cache_path(const QString& path);
QString thumbs_dir();

}  // namespace ovx
