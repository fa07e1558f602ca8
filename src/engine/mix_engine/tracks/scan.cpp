#include "engine/mix_engine/tracks/scan.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "engine/core/footage_walk.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <set>

namespace ovx::mix {

namespace {

// Plain code-point order (QString's own order differs for characters beyond
// the basic plane).
bool codepoint_less(const QString& a, const QString& b)
{
    return a.toUcs4() < b.toUcs4();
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

Json scan_tracks(const QString& root_dir, const ExcludedSet& excluded, std::vector<core::LeftOut>* left_out)
{
    Json out = Json::array();
    if (root_dir.isEmpty() || !is_folder(root_dir))
        return out;
    const Exclusions ex(excluded);
    const QString root = normal_form(root_dir);
    // A folder reached under two names (a link beside the folder itself)
    // is one track, under its first name; a file under two names (hard
    // links) is one clip, under its first, as the page converts it.
    std::set<core::FileId> tracks_seen, clips_seen;
    for (const core::FootageEntry& e : core::footage_entries(root_dir, has_video_extension)) {
        if (e.kind == core::FootageEntry::Kind::left_out && e.why == core::folder_line_break_words() && left_out)
            left_out->push_back({joined(root, e.name), e.why});  // a track no join could take
        if (e.kind != core::FootageEntry::Kind::folder || !tracks_seen.insert(e.id).second)
            continue;
        const QString folder = joined(root, e.name);
        QStringList clips;
        qsizetype found = 0;
        for (const core::FootageEntry& f : core::footage_entries(folder, has_video_extension)) {
            if (f.kind == core::FootageEntry::Kind::left_out) {
                if (left_out)
                    left_out->push_back({joined(folder, f.name), f.why});
                continue;
            }
            if (f.kind != core::FootageEntry::Kind::clip)
                continue;  // a folder is never a clip, whatever its name
            if (!clips_seen.insert(f.id).second)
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
        for (const core::FootageEntry& e : core::footage_entries(d, has_video_extension))
            if (e.kind == core::FootageEntry::Kind::clip)
                return true;
    } catch (const std::exception&) {
        return false;  // a folder that cannot be listed holds no video here
    }
    return false;
}

namespace {

// What a card's scan left out, said once per file and reason in the UI log:
// the scans repeat with every look at the folders.
void tell_left_out(const std::vector<core::LeftOut>& left)
{
    static std::mutex mu;
    static QSet<QString> told;
    for (const core::LeftOut& l : left) {
        const QString key = l.path + QChar(0) + l.why;
        {
            std::lock_guard lock(mu);
            if (told.size() > 10000 || told.contains(key))
                continue;
            told.insert(key);
        }
        warn_log(QStringLiteral("素材扫描"),
                 QStringLiteral("没算进素材：%1（%2）").arg(QString(l.path).replace(QLatin1Char('\n'), QStringLiteral("↵")), l.why));
    }
}

}  // namespace

Json scan_product_tracks(const QString& root, const ExcludedSet& excluded, std::vector<core::LeftOut>* left_out)
{
    std::vector<core::LeftOut> own;
    if (!left_out)
        left_out = &own;
    struct Tell {
        const std::vector<core::LeftOut>& left;
        ~Tell() { quietly([&] { tell_left_out(left); }); }
    } tell{*left_out};
    if (root.isEmpty() || !is_folder(root))
        return Json::array();
    const std::vector<core::FootageEntry> entries = core::footage_entries(root, has_video_extension);
    auto folders = [&](auto&& each) {
        for (const core::FootageEntry& e : entries)
            if (e.kind == core::FootageEntry::Kind::folder)
                if (each(e, joined(root, e.name)))
                    return true;
        return false;
    };
    Json found_tracks;
    // What is left out is told of the tracks returned only.
    auto tracks_of = [&](const QString& dir) {
        std::vector<core::LeftOut> here;
        found_tracks = scan_tracks(dir, excluded, left_out ? &here : nullptr);
        if (found_tracks.empty())
            return false;
        if (left_out)
            left_out->insert(left_out->end(), here.begin(), here.end());
        return true;
    };

    // 1. This month's folder.
    if (folders([&](const core::FootageEntry& e, const QString& sub) {
            return e.name.contains(QStringLiteral("本月")) && tracks_of(sub);
        }))
        return found_tracks;
    // 2. The folder itself.
    if (tracks_of(root))
        return found_tracks;
    // 3. One level down: a sub-folder that holds a folder with video files.
    if (folders([&](const core::FootageEntry&, const QString& sub) {
            bool has_track_folder = false;
            for (const core::FootageEntry& inner : core::footage_entries(sub, has_video_extension))
                if (inner.kind == core::FootageEntry::Kind::folder && _dir_has_video_plain(joined(sub, inner.name))) {
                    has_track_folder = true;
                    break;
                }
            return has_track_folder && tracks_of(sub);
        }))
        return found_tracks;
    // 4. Any sub-folder with tracks.
    if (folders([&](const core::FootageEntry&, const QString& sub) { return tracks_of(sub); }))
        return found_tracks;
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
    std::set<core::FileId> clips_seen;  // a file under two names is one clip, as in a track
    for (const core::FootageEntry& e : entries) {
        if (e.kind == core::FootageEntry::Kind::left_out) {
            if (left_out)
                left_out->push_back({joined(base, e.name), e.why});
            continue;
        }
        if (e.kind != core::FootageEntry::Kind::clip || !clips_seen.insert(e.id).second)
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
