#include "engine/mix_engine/tracks/exclusions.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "engine/model/track.h"
#include "platform/file_stamp.h"
#include "platform/paths.h"

namespace ovx::mix {

namespace track_key = model::track_key;

namespace {

// Whether a map entry was left out for its file as it was then and the file
// is there now, changed. What was excluded by hand is the operator's word,
// not a judgement of the file (an older version stamped those too).
bool outdated(const Json& e)
{
    if (textform::strip(text_of(member(e, "reason"))) == HAND_EXCLUSION_REASON)
        return false;
    const Json& size = member(e, "size");
    const Json& mtime = member(e, "mtime_ns");
    if (!size.is_number_integer() || !mtime.is_number_integer())
        return false;
    const QString path = textform::strip(text_of(member(e, "path")));
    if (path.isEmpty())
        return false;
    const std::optional<platform::FileStamp> now = platform::file_stamp(path);
    return now && (now->size != size.get<qint64>() || now->mtime_ns != mtime.get<qint64>());
}

}  // namespace

bool exclusion_applies(const Json& entry)
{
    return !entry.is_object() || !outdated(entry);
}

QSet<QString> card_excluded_paths(const Json& data)
{
    QSet<QString> out;
    const Json& excluded = member(data, "excluded");
    if (!json_truthy(excluded))
        return out;
    if (!excluded.is_array())
        throw ValueError("the card's excluded list is not a list");
    for (const Json& e : excluded) {
        QString value;
        if (e.is_object()) {
            if (outdated(e))
                continue;
            const QString path = textform::strip(text_of(member(e, "path")));
            value = path.isEmpty() ? textform::strip(text_of(member(e, "file"))) : platform::path_key(path);
        } else {
            value = textform::strip(text_of(e));
        }
        if (!value.isEmpty())
            out.insert(value);
    }
    return out;
}

bool record_card_exclusion(Json& data, const QString& path, const QString& reason, const QDate& today,
                           const std::optional<platform::FileStamp>& judged)
{
    const QString name = file_name_of(path);
    if (name.isEmpty())
        return false;
    const QString full = platform::path_key(path);
    for (const QString& v : card_excluded_paths(data)) {
        if (v == name)
            return false;
        if (v.startsWith(QLatin1Char('/')) && platform::path_key(v) == full)
            return false;
    }
    if (!data.is_object())
        data = Json::object();
    Json& list = data["excluded"];
    if (!list.is_array())
        list = Json::array();
    // The clip was left out before, as another version of its file.
    Json kept = Json::array();
    for (Json& e : list)
        if (!(e.is_object() && outdated(e) && platform::path_key(textform::strip(text_of(member(e, "path")))) == full))
            kept.push_back(std::move(e));
    list = std::move(kept);
    Json entry = Json::object();
    entry["file"] = u8(name);
    entry["path"] = u8(full);
    entry["reason"] = u8(reason);
    entry["date"] = u8(today.toString(QStringLiteral("yyyy-MM-dd")));
    // The version of the file that was judged, not the one there now: a
    // copy still growing when it was found unreadable is judged again once
    // whole.
    if (judged) {
        entry["size"] = judged->size;
        entry["mtime_ns"] = judged->mtime_ns;
    }
    list.push_back(std::move(entry));
    return true;
}

Json drop_excluded_clips(Json tracks, const QSet<QString>& excluded)
{
    if (excluded.isEmpty())
        return tracks;
    if (!tracks.is_array())
        return Json::array();

    // A path exclusion matches by path key (absolute, cleaned, case kept), as
    // the jobs record the clips they find unusable; a bare name matches a
    // clip's file name exactly. A relative path with a folder matches nothing.
    QSet<QString> paths, names;
    for (const QString& item : excluded) {
        const QString s = textform::strip(item);
        if (s.isEmpty())
            continue;
        if (s.startsWith(QLatin1Char('/')))
            paths.insert(platform::path_key(s));
        else
            names.insert(s);
    }

    Json out = Json::array();
    for (Json& t : tracks) {
        if (!t.is_object()) {
            out.push_back(std::move(t));
            continue;
        }
        Json kept = Json::array();
        const Json& clips = member(t, track_key::CLIPS);
        if (clips.is_array()) {
            for (const Json& c : clips) {
                const QString clip = text_of(c);
                if (!paths.isEmpty() && paths.contains(platform::path_key(clip)))
                    continue;
                if (!names.isEmpty() && names.contains(file_name_of(clip)))
                    continue;
                kept.push_back(c);
            }
        }
        const auto n = kept.size();
        t[track_key::CLIPS] = std::move(kept);
        t[track_key::COUNT] = n;
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace ovx::mix
