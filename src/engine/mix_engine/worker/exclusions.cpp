#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/model/track.h"
#include "platform/paths.h"

#include "common/text_forms.h"

namespace ovx::mix {

using model::TrackView;
namespace track_key = model::track_key;

Json MixWorker::_drop_excluded(Json tracks) const
{
    const QSet<QString> excluded = this->excluded();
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
