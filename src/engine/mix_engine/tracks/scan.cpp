#include "engine/mix_engine/tracks/scan.h"

#include "common/text_forms.h"
#include "engine/core/folder_list.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <algorithm>

namespace ovx::mix {

namespace {

using core::FolderEntry;
using core::list_folder;

// Plain code-point order (QString's own order differs for characters beyond
// the basic plane).
bool codepoint_less(const QString& a, const QString& b)
{
    return a.toUcs4() < b.toUcs4();
}

// Names in the order of their lower-cased forms; equal forms by the names
// themselves, so that the order never hangs on the file system's listing.
void sort_by_name(std::vector<FolderEntry>& entries)
{
    std::vector<std::pair<std::u32string, std::u32string>> keys;
    std::vector<size_t> idx(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const QList<uint> low = entries[i].name.toLower().toUcs4();
        const QList<uint> raw = entries[i].name.toUcs4();
        keys.emplace_back(std::u32string(low.begin(), low.end()), std::u32string(raw.begin(), raw.end()));
        idx[i] = i;
    }
    std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<FolderEntry> out;
    out.reserve(entries.size());
    for (size_t i : idx)
        out.push_back(std::move(entries[i]));
    entries = std::move(out);
}

std::vector<FolderEntry> sorted_listing(const QString& dir)
{
    std::vector<FolderEntry> entries = list_folder(dir);
    sort_by_name(entries);
    return entries;
}

// The path as listings print it: repeated separators and "." components gone,
// no trailing separator; ".." and a relative start stay.
QString normal_form(const QString& path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString& p : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (p != QLatin1String("."))
            parts << p;
    const QString body = parts.join(QLatin1Char('/'));
    if (absolute)
        return QLatin1Char('/') + body;
    return body.isEmpty() ? QStringLiteral(".") : body;
}

// Folder text and entry name with one separator between them.
QString joined(const QString& dir, const QString& name)
{
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

bool is_folder(const QString& path)
{
    return QFileInfo(path).isDir();  // links followed; a vanished entry is no folder
}

struct Exclusions {
    QSet<QString> paths;  // absolute ones, in key form
    QSet<QString> names;  // bare file names, compared exactly

    explicit Exclusions(const ExcludedSet& excluded)
    {
        for (const QString& raw : excluded) {
            const QString e = textform::strip(raw);
            if (e.isEmpty())
                continue;
            if (e.startsWith(QLatin1Char('/')))
                paths.insert(platform::path_key(e));
            else
                names.insert(e);
        }
    }
    bool hits(const QString& clip_path, const QString& name) const
    {
        return names.contains(name) || (!paths.isEmpty() && paths.contains(platform::path_key(clip_path)));
    }
};

Json track_record(const QString& name, const QString& path, QStringList clips, qsizetype found)
{
    std::sort(clips.begin(), clips.end(), codepoint_less);
    Json clip_list = Json::array();
    for (const QString& c : clips)
        clip_list.push_back(u8(c));
    Json t = Json::object();
    t["name"] = u8(name);
    t["path"] = u8(path);
    t["clips"] = std::move(clip_list);
    t["count"] = clips.size();
    t["excluded_count"] = found - clips.size();
    return t;
}

}  // namespace

Json scan_tracks(const QString& root_dir, const ExcludedSet& excluded)
{
    Json out = Json::array();
    if (root_dir.isEmpty() || !is_folder(root_dir))
        return out;
    const Exclusions ex(excluded);
    const QString root = normal_form(root_dir);
    for (const FolderEntry& e : sorted_listing(root_dir)) {
        const QString folder = joined(root, e.name);
        if (!is_folder(folder))
            continue;
        QStringList clips;
        qsizetype found = 0;
        for (const FolderEntry& f : list_folder(folder)) {
            if (!has_video_extension(f.name))
                continue;
            ++found;
            const QString clip = joined(folder, f.name);
            if (!ex.hits(clip, f.name))
                clips << clip;
        }
        if (!clips.isEmpty())
            out.push_back(track_record(e.name, folder, std::move(clips), found));
    }
    return out;
}

bool _dir_has_video_plain(const QString& d)
{
    try {
        for (const FolderEntry& e : list_folder(d)) {
            if (!e.is_file)
                continue;
            const QString low = e.name.toLower();
            for (const QString& ext : VIDEO_EXTS())
                if (low.endsWith(ext))
                    return true;
        }
    } catch (const std::exception&) {
        return false;  // a folder that cannot be listed holds no video here
    }
    return false;
}

Json scan_product_tracks(const QString& root, const ExcludedSet& excluded)
{
    if (root.isEmpty() || !is_folder(root))
        return Json::array();
    const std::vector<FolderEntry> entries = sorted_listing(root);

    // 1. This month's folder.
    for (const FolderEntry& e : entries) {
        const QString sub = joined(root, e.name);
        if (e.name.contains(QStringLiteral("本月")) && is_folder(sub)) {
            Json r = scan_tracks(sub, excluded);
            if (!r.empty())
                return r;
        }
    }
    // 2. The folder itself.
    if (Json r = scan_tracks(root, excluded); !r.empty())
        return r;
    // 3. One level down: a sub-folder that holds a folder with video files.
    for (const FolderEntry& e : entries) {
        const QString sub = joined(root, e.name);
        if (!is_folder(sub))
            continue;
        bool has_track_folder = false;
        for (const FolderEntry& inner : sorted_listing(sub)) {
            const QString p = joined(sub, inner.name);
            if (is_folder(p) && _dir_has_video_plain(p)) {
                has_track_folder = true;
                break;
            }
        }
        if (has_track_folder)
            if (Json r = scan_tracks(sub, excluded); !r.empty())
                return r;
    }
    // 4. Any sub-folder with tracks.
    for (const FolderEntry& e : entries) {
        const QString sub = joined(root, e.name);
        if (is_folder(sub))
            if (Json r = scan_tracks(sub, excluded); !r.empty())
                return r;
    }
    // 5. The loose clips of the folder as one track. Only bare names exclude here.
    QSet<QString> names;
    for (const QString& raw : excluded) {
        const QString e = textform::strip(raw);
        if (!e.isEmpty())
            names.insert(e);
    }
    const QString base = normal_form(root);
    QStringList clips;
    qsizetype found = 0;
    for (const FolderEntry& e : entries) {
        if (!e.is_file || !has_video_extension(e.name))
            continue;
        ++found;
        if (!names.contains(e.name))
            clips << joined(base, e.name);
    }
    if (clips.isEmpty())
        return Json::array();
    return Json::array({track_record(QStringLiteral("0"), root, std::move(clips), found)});
}

}  // namespace ovx::mix
