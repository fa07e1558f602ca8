// Which tracks and clips a run of the card will use, and the coding standard
// the card's clips are judged by. In the plain direct mode (direct without
// compress) clips are joined as they are, so only the clips the last scan
// found joinable count, and only once the scan covers every clip.
#include "ui/cards/card_widget.h"

#include "common/values.h"
#include "engine/mix_engine/tracks/picked.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "engine/model/track.h"

#include <QComboBox>

namespace ovx {

Json CardWidget::_apply_pick(const Json& tracks)
{
    return mix::picked_tracks(tracks);
}

bool CardWidget::_only_same_params()
{
    // The combo's mode; the stored one while the editor has no combo.
    QString m;
    if (cb_mode) {
        m = cb_mode->currentData().toString();
    } else {
        m = value_text_or_empty(view().dedup_mode_value());
    }
    if (view().compress())
        return false;
    return m == QLatin1String("direct");
}

std::pair<Json, QString> CardWidget::_effective_tracks()
{
    const Json& own = view().tracks_value();
    Json tracks = _apply_pick(json_truthy(own) ? own : Json::array());
    if (!tracks.is_array())
        tracks = Json::array();
    if (!_only_same_params())
        return {std::move(tracks), QStringLiteral("ok")};

    const Json& sr = usage_.same_result;
    const Json& ok = member(sr, "ok_clips");
    const Json& cok_v = member(sr, "copy_ok");
    if (!ok.is_object() || ok.empty())
        return {nullptr, QStringLiteral("noscan")};
    static const Json no_map = Json::object();
    const Json& cok = cok_v.is_object() ? cok_v : no_map;

    // The scan must know every clip of every enabled track; a clip it never
    // saw (new material, a wider pick) makes the list unusable. Entries that
    // are no clip (empty, not a text) are never analysed and count nowhere.
    for (const Json& t : tracks) {
        if (!model::TrackView(t).enabled())
            continue;
        const Json& clips = member(t, "clips");
        if (!clips.is_array())
            continue;
        for (const Json& c : clips)
            if (c.is_string() && !c.get_ref<const std::string&>().empty() &&
                !ok.contains(c.get_ref<const std::string&>()))
                return {nullptr, QStringLiteral("partial")};
    }
    Json out = Json::array();
    for (const Json& t : tracks) {
        Json copy = t.is_object() ? t : Json::object();
        Json kept = Json::array();
        const Json& clips = member(t, "clips");
        if (clips.is_array())
            for (const Json& c : clips) {
                if (!c.is_string())
                    continue;
                const std::string& k = c.get_ref<const std::string&>();
                const auto v = ok.find(k);
                if (v == ok.end() || !json_truthy(*v))
                    continue;
                if (!cok.empty()) {
                    const auto cv = cok.find(k);
                    if (cv == cok.end() || !json_truthy(*cv))
                        continue;
                }
                kept.push_back(c);
            }
        copy["clips"] = std::move(kept);
        out.push_back(std::move(copy));
    }
    return {std::move(out), QStringLiteral("ok")};
}

Json CardWidget::_std_target()
{
    const Json& tracks = view().tracks_value();
    return _card_target(json_truthy(tracks) ? tracks : Json::array(), view().param_cache());
}

Json CardWidget::_norm_target()
{
    return _std_target();
}

}  // namespace ovx
