/*
 * Detaches each card's cache into a map keyed by list position and attaches it again on load.
 * Position alone does not identify a card, so each entry also records the card's src_dir, and a
 * cache returns only when both agree.
 */
#include "engine/mix_engine/tracks/param_cache.h"

#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"

namespace ovx::mix {

namespace {

// A card's "src_dir" as the entries compare it: "" for missing, null or empty.
std::string src_of(const Json& card)
{
    const Json& v = member(card, "src_dir");
    return json_truthy(v) ? u8(text_of(v)) : std::string();
}

}  // namespace

std::pair<Json, Json> split_param_cache(const Json& cards)
{
    Json core = Json::array();
    Json caches = Json::object();
    if (!cards.is_array())
        return {core, caches};
    size_t pos = 0;
    for (const Json& card : cards) {
        const size_t here = pos++;
        if (!card.is_object())
            continue;
        // The cache is moved out of this copy, which keeps the caller's card intact.
        Json copy = card;
        Json cache = nullptr;
        if (auto it = copy.find("param_cache"); it != copy.end()) {
            cache = std::move(*it);
            copy.erase(it);
        }
        // Only a null or missing cache goes without an entry; an empty map or list is still
        // stored.
        if (!cache.is_null()) {
            Json entry = Json::object();
            entry["src"] = src_of(copy);
            entry["cache"] = std::move(cache);
            caches[std::to_string(here)] = std::move(entry);
        }
        core.push_back(std::move(copy));
    }
    return {std::move(core), std::move(caches)};
}

Json merge_param_cache(const Json& core, const Json& caches)
{
    // Null and empty values pass this test and simply restore nothing.
    if (json_truthy(caches) && !caches.is_object())
        throw ValueError("the parameter caches are not a map");
    Json out = Json::array();
    if (!core.is_array())
        return out;
    size_t pos = 0;
    for (const Json& card : core) {
        const size_t here = pos++;
        if (!card.is_object())
            continue;
        Json copy = card;
        if (caches.is_object()) {
            const auto it = caches.find(std::to_string(here));
            if (it != caches.end() && json_truthy(*it)) {
                if (!it->is_object())
                    throw ValueError("a parameter cache entry is not a map");
                // A null src reads as empty text, the same form src_of gives a card without a
                // folder, so those two match.
                const Json& src = member(*it, "src");
                const std::string entry_src = src.is_null() ? std::string() : u8(text_of(src));
                // If position 1 was saved with src "/a" and the card there now has "/b", the
                // stored cache is not attached.
                if (entry_src == src_of(copy))
                    copy["param_cache"] = member(*it, "cache");
            }
        }
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace ovx::mix
