// A card's working copy for a batch.
#include "session/run/batch_copy.h"

#include "common/app_files.h"
#include "common/values.h"
#include "engine/model/card.h"

namespace ovx {

long long batch_count(const Json& data)
{
    return model::CardView(data).run_count();
}

Json batch_working_copy(const Json& stored)
{
    // Every key in its place, but the tracks (the bulk of a record) are
    // copied once, below, rather than with the record and again per track.
    Json data = Json::object();
    if (stored.is_object()) {
        auto& keys = data.get_ref<Json::object_t&>();
        keys.reserve(stored.size());
        for (auto it = stored.begin(); it != stored.end(); ++it)
            keys.emplace_back(it.key(), model::CardView::is_tracks_key(it.key()) ? Json() : it.value());
    }
    Json tracks = Json::array();
    const model::CardView card(stored);
    const Json& src = card.tracks_value();
    if (src.is_array())
        for (const Json& t : src) {
            if (!t.is_object())
                continue;
            Json copy = t;  // with its own copy of the clips
            if (!member(t, "clips").is_array())
                copy["clips"] = Json::array();
            tracks.push_back(std::move(copy));
        }
    model::CardEdit edit(data);
    edit.set_tracks(std::move(tracks));
    edit.set_dedup_mode(_normalize_mode(card.stored_mode()));
    edit.set_count(card.run_count());
    return data;
}

}  // namespace ovx
