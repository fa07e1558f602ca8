/*
 * Cuts a card record down to a fixed set of keys. One list names the record's own keys and a
 * second one those kept in each track object. The trimming walks these lists, not the record, so a
 * new key must be listed here before it can appear in a copy.
 */
#include "modules/diag/snapshot.h"

namespace ovx::diag {

const std::vector<const char*>& LIST_RECORD_KEYS()
{
    // What the combinations section and the name scrubber read of a card.
    static const std::vector<const char*> k{"uid",        "product", "operator", "name_prefix", "src_dir", "out_dir",
                                            "qing_border_file", "dedup_mode", "enabled", "count", "tracks"};
    return k;
}

const std::vector<const char*>& LIST_TRACK_KEYS()
{
    static const std::vector<const char*> k{"name", "tid", "use", "enabled", "take", "lead", "group"};
    return k;
}

Json trimmed_list_record(const Json& record)
{
    // A non-object, such as null, comes back unchanged.
    if (!record.is_object())
        return record;
    Json out = Json::object();
    for (const char* key : LIST_RECORD_KEYS()) {
        const auto it = record.find(key);
        if (it == record.end())
            continue;
        // A "tracks" value that is no array is copied whole, like the other keys.
        if (std::string_view(key) != "tracks" || !it->is_array()) {
            out[key] = *it;
            continue;
        }
        Json tracks = Json::array();
        for (const Json& t : *it) {
            // Non-object tracks are kept, so positions in the array still match the record's.
            if (!t.is_object()) {
                tracks.push_back(t);
                continue;
            }
            Json tt = Json::object();
            for (const char* tk : LIST_TRACK_KEYS()) {
                const auto ti = t.find(tk);
                if (ti != t.end())
                    tt[tk] = *ti;
            }
            tracks.push_back(std::move(tt));
        }
        out[key] = std::move(tracks);
    }
    return out;
}

}  // namespace ovx::diag
