#include "engine/model/card.h"

#include "common/app_files.h"

namespace ovx::model {

long long CardView::count() const
{
    return int_of(member(rec_, card_key::COUNT)).value_or(card_default::COUNT);
}

QString CardView::dedup_mode() const
{
    const Json& v = member(rec_, card_key::DEDUP_MODE);
    return _normalize_mode(v.is_string() ? std::optional<QString>(qs(v.get_ref<const std::string&>())) : std::nullopt);
}

QString CardView::out_bitrate() const
{
    const Json& v = member(rec_, card_key::OUT_BITRATE);
    return is_empty(v) ? card_default::OUT_BITRATE : str_of(v);
}

const Json& CardView::tracks() const
{
    static const Json& empty = *new Json(Json::array());  // never destroyed: read from any thread
    const Json& t = member(rec_, card_key::TRACKS);
    return t.is_array() ? t : empty;
}

}  // namespace ovx::model
