/*
 * Turns the loosely typed JSON of one track record into Qt strings, lists, numbers and flags. The
 * view caches nothing, so each call looks its key up again and sees the record as it then stands.
 * Single values go through text(), whole() or the shared str_or and bool_or helpers, while the two
 * list readers walk the array themselves and drop unsuitable elements one by one instead of
 * rejecting the list.
 */
#include "engine/model/track.h"

namespace ovx::model {

QString TrackView::text(const char* key) const
{
    const Json& v = member(rec_, key);
    return is_empty(v) ? QString() : str_of(v);
}

long long TrackView::whole(const char* key, long long fallback) const
{
    // The fallback applies only when int_of yields no number. No range is enforced here, so a
    // negative take or group reaches the caller unchanged.
    return int_of(member(rec_, key)).value_or(fallback);
}

QString TrackView::name() const
{
    return text(track_key::NAME);
}

QString TrackView::path() const
{
    return text(track_key::PATH);
}

QStringList TrackView::clips() const
{
    QStringList out;
    const Json& clips = member(rec_, track_key::CLIPS);
    // Anything but an array gives an empty list; without this test a bare string would be iterated
    // as a single element.
    if (clips.is_array())
        for (const Json& c : clips)
            if (c.is_string() && !c.get_ref<const std::string&>().empty())
                out << qs(c.get_ref<const std::string&>());
    return out;
}

long long TrackView::count() const
{
    return whole(track_key::COUNT, 0);
}

long long TrackView::excluded_count() const
{
    return whole(track_key::EXCLUDED_COUNT, 0);
}

QString TrackView::tid() const
{
    return str_or(rec_, track_key::TID);
}

bool TrackView::enabled() const
{
    return bool_or(rec_, track_key::ENABLED, track_default::ENABLED);
}

long long TrackView::take() const
{
    return whole(track_key::TAKE, track_default::TAKE);
}

long long TrackView::use() const
{
    return whole(track_key::USE, track_default::USE);
}

bool TrackView::lead() const
{
    return bool_or(rec_, track_key::LEAD, track_default::LEAD);
}

long long TrackView::group() const
{
    return whole(track_key::GROUP, track_default::GROUP);
}

std::optional<QStringList> TrackView::picked() const
{
    const Json& p = member(rec_, track_key::PICKED);
    if (!p.is_array())
        return std::nullopt;
    QStringList out;
    // Unlike clips(), this keeps empty texts: ["a", "", 3] gives "a" and "" here, but only "a"
    // there.
    for (const Json& c : p)
        if (c.is_string())
            out << qs(c.get_ref<const std::string&>());
    return out;
}

bool TrackView::pick_needs_review() const
{
    return bool_or(rec_, track_key::PICK_NEEDS_REVIEW, false);
}

QString TrackView::clone_of() const
{
    return text(track_key::CLONE_OF);
}

QString TrackView::clone_path() const
{
    return text(track_key::CLONE_PATH);
}

bool TrackView::clone_src_pending() const
{
    return bool_or(rec_, track_key::CLONE_SRC_PENDING, false);
}

QString TrackView::clone_src_evidence() const
{
    return str_or(rec_, track_key::CLONE_SRC_EVIDENCE);
}

}  // namespace ovx::model
