/*
 * Matches picks to clips by clip key, walking the clip list rather than the pick, so order and
 * spelling come from the clips and a pick entry without a clip drops out.
 */
#include "engine/mix_engine/tracks/picked.h"

#include "common/text_forms.h"
#include "engine/mix_engine/tracks/track_paths.h"
#include "engine/mix_engine/tracks/track_record.h"

#include <QSet>

namespace ovx::mix {

PickCarry carry_picked(const Json& old_track, const Json& new_clips)
{
    const Json& picked = member(old_track, "picked");
    if (!picked.is_array())
        return {};
    // A pick that was already empty is a choice of no clips, not a loss, so it asks for no review.
    if (picked.empty())
        return {Json::array(), false};
    QSet<QString> keys;
    for (const Json& e : picked) {
        const QString p = textform::strip(text_of(e));
        if (!p.isEmpty())
            keys.insert(clip_key(p));
    }
    Json kept = Json::array();
    if (new_clips.is_array())
        for (const Json& c : new_clips)
            if (keys.contains(clip_key(text_of(c))))
                kept.push_back(c);
    // The old pick had entries here, so nothing kept means all were lost. Three picked clips of
    // which one remains give false.
    const bool lost = kept.empty();
    return {std::move(kept), lost};
}

Json picked_tracks(const Json& tracks)
{
    Json out = Json::array();
    if (!tracks.is_array())
        return out;
    for (const Json& t : tracks) {
        const Json& picked = member(t, "picked");
        if (!picked.is_array()) {
            out.push_back(t);
            continue;
        }
        QSet<QString> keys;
        for (const Json& e : picked) {
            const QString p = text_of(e);
            if (!textform::strip(p).isEmpty())
                keys.insert(clip_key(p));
        }
        Json clips = Json::array();
        const Json& all = member(t, "clips");
        if (all.is_array())
            for (const Json& c : all)
                if (keys.contains(clip_key(text_of(c))))
                    clips.push_back(c);
        Json copy = t;
        // The size is read before the next line moves the clips away.
        copy["count"] = clips.size();
        copy["clips"] = std::move(clips);
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace ovx::mix
