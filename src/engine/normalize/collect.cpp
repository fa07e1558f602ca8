#include "engine/normalize/collect.h"

#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ovx::normalize {

namespace fs = std::filesystem;

const QStringList& VIDEO_EXT()
{
    static const QStringList e = [] {
        QStringList x = ALLOWED_EXTENSIONS();
        for (const char* more : {".m4v", ".ts"})
            if (!x.contains(QLatin1String(more)))
                x << QLatin1String(more);
        return x;
    }();
    return e;
}

QString video_filter_text()
{
    QStringList globs;
    for (const QString& x : VIDEO_EXT())
        globs << QLatin1Char('*') + x;
    return QStringLiteral("视频 (%1)").arg(globs.join(QLatin1Char(' ')));
}

bool has_video_ext(const QString& lower)
{
    return std::any_of(VIDEO_EXT().begin(), VIDEO_EXT().end(), [&](const QString& x) { return lower.endsWith(x); });
}

QString join_path(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

void walk_folder(const QString& top, const std::function<void(const QString&, const QStringList&)>& visit)
{
    std::error_code ec;
    fs::directory_iterator it(fs::path(QFile::encodeName(top).toStdString()), ec);
    if (ec)
        return;  // a folder that cannot be listed is passed over
    QStringList files;
    QStringList dirs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().native()));
        std::error_code e2;
        const bool is_dir = it->is_directory(e2);  // links followed, as a listing sees them
        if (!is_dir) {
            files << name;
            continue;
        }
        std::error_code e3;
        if (!it->is_symlink(e3))
            dirs << name;
    }
    visit(top, files);
    for (const QString& d : dirs)
        walk_folder(join_path(top, d), visit);
}

QStringList collect(const QStringList& targets)
{
    QStringList out;
    for (const QString& t : targets) {
        const QFileInfo fi(t);
        if (!t.isEmpty() && fi.isDir()) {
            walk_folder(t, [&](const QString& folder, const QStringList& names) {
                QStringList sorted = names;
                // Code-point order of the names as they are (upper case first).
                std::sort(sorted.begin(), sorted.end(),
                          [](const QString& a, const QString& b) { return a.toStdU32String() < b.toStdU32String(); });
                for (const QString& name : sorted) {
                    const QString low = name.toLower();
                    if (has_video_ext(low) && !low.contains(TMP_TAG))
                        out << join_path(folder, name);
                }
            });
        } else if (!t.isEmpty() && fi.isFile()) {
            const QString low = t.toLower();
            if (has_video_ext(low) && !low.contains(TMP_TAG))
                out << t;
        }
    }
    QSet<QString> seen;
    QStringList result;
    for (const QString& p : out) {
        const QString key = platform::path_key(p);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result << p;
    }
    return result;
}

}  // namespace ovx::normalize
