/*
 * Finds a free name by asking the caller's predicate, and reads a record's claim on a name from
 * its JSON fields alone. Nothing is reserved here.
 */
#include "modules/video_engine/result_names.h"

#include "common/values.h"

#include <QDir>
#include <QFileInfo>

namespace ovx {

QString free_result_name(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Splits at the last dot: "a.b.mp4" becomes "a.b_2.mp4". A dot at index 0 starts no extension,
    // so ".env" becomes ".env_2".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString c = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(ext);
        if (!taken(c))
            return c;
    }
}

bool name_on_disk(const QString& dir, const QString& name)
{
    const QFileInfo fi(QDir(dir).filePath(name));
    // exists() follows links and is false for a broken one, which isSymLink() still reports.
    return fi.exists() || fi.isSymLink();
}

QString reserved_folder(const Json& rec)
{
    return str_or(rec, "out_folder");
}

QString result_folder(const Json& rec, const QString& current)
{
    const QString folder = reserved_folder(rec);
    return folder.isEmpty() ? current : folder;
}

bool holds_result_name(const Json& rec, const QString& name, const QString& dir)
{
    const Json& o = member(rec, "out");
    if (!o.is_string() || qs(o.get<std::string>()) != name)
        return false;
    const QString folder = reserved_folder(rec);
    if (!folder.isEmpty())
        return QDir::cleanPath(folder) == QDir::cleanPath(dir);
    // Without a reserved folder, `dir` plays no part.
    return str_or(rec, "status") == QLatin1String("done");
}

}  // namespace ovx
