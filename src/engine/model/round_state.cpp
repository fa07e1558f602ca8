/*
 * Reads one space's round numbers and folder texts through two shared helpers, so that an empty
 * member takes its default in one place, while a round number that is set but not whole throws
 * instead of falling back.
 */
#include "engine/model/round_state.h"

namespace ovx::model {

long long RoundStateView::whole(const char* key, long long fallback) const
{
    const Json& v = member(rec_, key);
    return is_empty(v) ? fallback : require_int(v, key);
}

QString RoundStateView::text(const char* key) const
{
    const Json& v = member(rec_, key);
    return is_empty(v) ? QString() : str_of(v);
}

long long RoundStateView::round() const
{
    return whole(round_key::ROUND, round_default::ROUND);
}

long long RoundStateView::legacy_round(long long fallback) const
{
    return whole(round_key::LEGACY_ROUND, fallback);
}

long long RoundStateView::adopted_round() const
{
    return whole(round_key::ADOPTED_ROUND, round_default::ADOPTED_ROUND);
}

QString RoundStateView::last_dir() const
{
    return text(round_key::LAST_DIR);
}

QString RoundStateView::adopted_from() const
{
    return text(round_key::ADOPTED_FROM);
}

QStringList RoundStateView::seed_dirs() const
{
    QStringList out;
    const Json& s = member(rec_, round_key::SEED_DIRS);
    // An empty entry stays in the list as an empty text, so the result keeps the array's length
    // and order.
    if (s.is_array())
        for (const Json& x : s)
            out << (is_empty(x) ? QString() : str_of(x));
    return out;
}

}  // namespace ovx::model
