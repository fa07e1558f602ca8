/*
 * Two separate ways through folders meet here. walk_folder recurses by itself and shows its
 * visitor every non-folder entry of each folder, while collect_footage hands the recursion to
 * core::FootageWalk and gets back just the names that page_video_name lets through. Both compare
 * folders or files by identity, with state that lives for one call, so two calls know nothing of
 * each other. The extension tests expect lower-cased text, so callers lower it first.
 */
#include "engine/normalize/collect.h"

#include "engine/core/footage_walk.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace ovx::normalize {

namespace fs = std::filesystem;

const QStringList& VIDEO_EXT()
{
    // Built once, on first use. The extra endings are appended only when absent, so the dialog
    // filter made from this list does not name one twice.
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
    // An empty folder adds no slash: "" and "a.mp4" give the relative "a.mp4", not "/a.mp4" at the
    // root.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

namespace {

// `seen` is shared by the whole recursion and gains a folder's identity before its entries are
// read, which is what ends a cycle of links. The visitor gets a folder's files before any
// subfolder is entered, in the order the directory lists them, unsorted.
void walk_below(const QString& top, std::set<core::FileId>& seen,
                const std::function<void(const QString&, const QStringList&)>& visit)
{
    core::FileId id;
    if (!core::folder_id(top, &id) || !seen.insert(id).second)
        return;  // no folder, or one already walked: a link back up, or a second way to it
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
        // An error code of its own keeps a failed test, such as a link to nothing, from ending the
        // loop: the entry counts as a file.
        std::error_code e2;
        if (it->is_directory(e2))  // links followed, as the footage listing takes them
            dirs << name;
        else
            files << name;
    }
    visit(top, files);
    // Compared as UTF-32 because QString's own order goes by UTF-16 units, which would put
    // characters above U+FFFF before those from U+E000 to U+FFFF.
    std::sort(dirs.begin(), dirs.end(),
              [](const QString& a, const QString& b) { return a.toStdU32String() < b.toStdU32String(); });
    for (const QString& d : dirs)
        walk_below(join_path(top, d), seen, visit);
}

bool page_video_name(const QString& name)
{
    const QString low = name.toLower();
    return has_video_ext(low) && !low.contains(TMP_TAG);
}

}  // namespace

void walk_folder(const QString& top, const std::function<void(const QString&, const QStringList&)>& visit)
{
    std::set<core::FileId> seen;
    walk_below(top, seen, visit);
}

Footage collect_footage(const QStringList& targets)
{
    Footage out;
    core::FootageWalk walk(page_video_name);
    // One set serves all targets, so a clip named by itself and again through its folder is taken
    // once, with the text of the first.
    QSet<QString> seen;  // path keys, for what has no identity to compare by
    auto take = [&](const QString& p) {
        const QString key = platform::path_key(p);
        if (seen.contains(key))
            return;
        seen.insert(key);
        out.clips << p;
    };
    for (const QString& t : targets) {
        if (t.isEmpty())
            continue;
        const QFileInfo fi(t);
        if (fi.isDir()) {
            walk.walk(t, [&](const QString& folder, const QStringList& names) {
                for (const QString& name : names)
                    take(join_path(folder, name));
            });
        } else if (fi.isFile()) {
            const QString low = t.toLower();
            if (has_video_ext(low) && !low.contains(TMP_TAG) && walk.first_time(t))
                take(t);
        }
    }
    out.left_out = walk.left_out();
    // Other names of a clip's file; the same name reached by another path is none.
    for (const auto& [twin, first] : walk.twins())
        if (QFileInfo(twin).canonicalFilePath() != QFileInfo(first).canonicalFilePath() &&
            !out.twins[first].contains(twin))
            out.twins[first] << twin;
    return out;
}

QStringList collect(const QStringList& targets)
{
    return collect_footage(targets).clips;
}

}  // namespace ovx::normalize
