// Refill: clips the operator copied into the card's source folders while the
// batch runs come into play between two pool passes, once their size holds still.
#include "engine/mix_engine/tracks/merge.h"
#include "engine/mix_engine/tracks/picked.h"
#include "engine/mix_engine/tracks/scan.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/model/track.h"

#include "common/text_forms.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ovx::mix {

using model::TrackView;
namespace tk = model::track_key;

namespace {

// Plain code-point order (QString's own order differs beyond U+FFFF).
bool codepoint_less(const QString& a, const QString& b)
{
    const QList<uint> ua = a.toUcs4(), ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// The last component of a folder path, trailing "/" ignored.
QString folder_name(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == QLatin1Char('/'))
        --end;
    return file_name_of(path.left(end));
}

// Sources in first-seen order; a later write to a known key keeps its place.
struct SourceMap {
    struct Entry {
        QString name;
        QString path;
    };
    std::vector<QString> order;
    QHash<QString, Entry> by_key;

    Entry& at(const QString& key, const Entry& fresh)
    {
        auto it = by_key.find(key);
        if (it == by_key.end()) {
            order.push_back(key);
            it = by_key.insert(key, fresh);
        }
        return *it;
    }
};

// The video files directly in `dir` (regular files, links followed), full
// paths in code-point order; empty when the folder cannot be listed.
QStringList video_files(const QString& dir)
{
    QStringList out;
    const QDir d(dir);
    if (!d.isReadable())
        return out;
    const QString base = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    for (const QString& name : d.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!has_video_extension(name))
            continue;
        const QString full = base + name;
        struct stat st {};
        if (::stat(QFile::encodeName(full).constData(), &st) == 0 && S_ISREG(st.st_mode))
            out << full;
    }
    std::sort(out.begin(), out.end(), codepoint_less);
    return out;
}

std::optional<long long> file_size(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return (long long)st.st_size;
}

}  // namespace

Json MixWorker::_scan_refill_sources() const
{
    SourceMap sources;
    std::vector<QString> unresolved;
    const auto add_unresolved = [&](const QString& name) {
        if (!name.isEmpty() && std::find(unresolved.begin(), unresolved.end(), name) == unresolved.end())
            unresolved.push_back(name);
    };

    const Json& tracks = tracks_;
    if (tracks.is_array()) {
        for (const Json& t : tracks) {
            const QString dir = track_source_dir(t);
            if (dir.isEmpty()) {
                const QString clone_of = TrackView(t).clone_of();
                add_unresolved(clone_of.isEmpty() ? TrackView(t).name() : clone_of);
                continue;
            }
            QString fresh_name = folder_name(dir);
            if (fresh_name.isEmpty())
                fresh_name = TrackView(t).name();
            SourceMap::Entry& e = sources.at(_norm_path(dir), {fresh_name, dir});
            // A clone never renames the entry: a folder shared by a track and
            // its clones carries the track's own name and path.
            if (is_clone(t))
                continue;
            const QString name = TrackView(t).name();
            if (!name.isEmpty())
                e.name = name;
            const QString path = TrackView(t).path();
            if (!path.isEmpty())
                e.path = path;
        }
    }

    // Tracks whose folder cannot be told from their record are looked up by
    // name in a fresh scan of the product folder.
    if (!unresolved.empty() && !textform::strip(src_dir_).isEmpty()) {
        const Json scan = scan_product_tracks(src_dir_, excluded());
        for (const Json& st : scan) {
            const QString name = TrackView(st).name();
            const QString path = TrackView(st).path();
            if (path.isEmpty() || std::find(unresolved.begin(), unresolved.end(), name) == unresolved.end())
                continue;
            const QString key = _norm_path(path);
            sources.at(key, {}) = {name, path};
        }
    }

    Json out = Json::array();
    for (const QString& key : sources.order) {
        const SourceMap::Entry& e = sources.by_key[key];
        if (e.path.isEmpty())
            continue;
        QString name = e.name;
        if (name.isEmpty())
            name = folder_name(e.path);
        if (name.isEmpty())
            name = e.path;
        if (!QFileInfo(e.path).isDir())
            continue;
        const QStringList clips = video_files(e.path);
        Json clip_list = Json::array();
        for (const QString& c : clips)
            clip_list.push_back(u8(c));
        out.push_back(Json{{tk::NAME, u8(name)}, {tk::PATH, u8(e.path)}, {tk::CLIPS, std::move(clip_list)},
                           {tk::COUNT, clips.size()}});
    }
    return _drop_excluded(std::move(out));
}

Json MixWorker::_refresh_refill_tracks(const Json& scanned) const
{
    QSet<QString> old_clips;
    if (tracks_.is_array())
        for (const Json& t : tracks_) {
            const Json& clips = member(t, tk::CLIPS);
            if (clips.is_array())
                for (const Json& c : clips)
                    old_clips.insert(text_of(c));
        }

    // Clips new to the worker, each read twice around one common wait: a file
    // still being copied changes its size (or is still empty) and waits for a
    // later refill.
    std::unordered_map<std::string, std::optional<long long>> first_size;
    std::vector<std::string> fresh_order;
    const Json scan = scanned.is_array() ? scanned : Json::array();
    for (const Json& t : scan) {
        const Json& clips = member(t, tk::CLIPS);
        if (!clips.is_array())
            continue;
        for (const Json& c : clips) {
            const QString clip = text_of(c);
            if (old_clips.contains(clip))
                continue;
            const std::string k = u8(clip);
            if (first_size.emplace(k, file_size(clip)).second)
                fresh_order.push_back(k);
        }
    }
    QSet<QString> admitted;
    if (!fresh_order.empty()) {
        cancel_evt_.wait(REFILL_SETTLE);  // a Stop does not hold the worker here
        for (const std::string& k : fresh_order) {
            const QString clip = qs(k);
            const std::optional<long long> before = first_size[k];
            const std::optional<long long> after = file_size(clip);
            if (before && after && *before == *after && *after > 0)
                admitted.insert(clip);
        }
    }

    Json stable = Json::array();
    for (const Json& t : scan) {
        Json copy = t.is_object() ? t : Json::object();
        Json kept = Json::array(), added = Json::array();
        const Json& clips = member(t, tk::CLIPS);
        if (clips.is_array())
            for (const Json& c : clips) {
                const QString clip = text_of(c);
                if (old_clips.contains(clip))
                    kept.push_back(c);
                else if (admitted.contains(clip))
                    added.push_back(c);
            }
        for (Json& c : added)
            kept.push_back(std::move(c));
        const auto n = kept.size();
        copy[tk::CLIPS] = std::move(kept);
        copy[tk::COUNT] = n;
        stable.push_back(std::move(copy));
    }

    const Json merged = merge_scanned_tracks(tracks_, stable);
    QHash<QString, const Json*> by_name, by_path;
    for (const Json& m : merged) {
        by_name.insert(TrackView(m).name(), &m);
        const QString dir = track_source_dir(m);
        if (!dir.isEmpty()) {
            const QString key = _norm_path(dir);
            if (!by_path.contains(key))
                by_path.insert(key, &m);
        }
    }

    Json refreshed = Json::array();
    if (tracks_.is_array())
        for (const Json& old : tracks_) {
            if (const Json* hit = by_name.value(TrackView(old).name(), nullptr)) {
                refreshed.push_back(*hit);
                continue;
            }
            const QString dir = track_source_dir(old);
            if (!dir.isEmpty())
                if (const Json* hit = by_path.value(_norm_path(dir), nullptr)) {
                    refreshed.push_back(*hit);
                    continue;
                }
            Json empty = old.is_object() ? old : Json::object();
            empty[tk::CLIPS] = Json::array();
            empty[tk::COUNT] = 0;
            refreshed.push_back(std::move(empty));
        }
    return picked_tracks(refreshed);
}

}  // namespace ovx::mix
