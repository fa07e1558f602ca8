// Use records and the maps that hold them: the pure functions of the store.
#include "engine/mix_engine/stores/used_store.h"

#include "engine/mix_engine/stores/used_state.h"

#include "common/values.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <unordered_map>

namespace ovx::mix {

namespace {

using used::count_of;
using used::time_of;

// The object type is backed by a vector, so emplace_back appends without looking for an equal key.
// That is quick, but right only where the keys are known to differ.
Json record(long long n, double t)
{
    Json r(Json::value_t::object);
    auto& o = r.get_ref<Json::object_t&>();
    o.emplace_back("n", n);
    o.emplace_back("t", t);
    return r;
}

const Json& field(const Json& m, const char* key)
{
    return member(m, key);
}

// A flat map's records in the full form; throws on a value that does not convert.
Json norm_flat(const Json& d, bool skip_date)
{
    // Full and bare forms come out alike: n 3 with t 10 stays as it is, and a bare 3 becomes n 3
    // with t 0.0. The keys come from an object, so appending them makes no duplicates.
    Json out(Json::value_t::object);
    if (!d.is_object())
        return out;
    auto& o = out.get_ref<Json::object_t&>();
    for (const auto& [k, v] : d.items()) {
        if (skip_date && k == "_date")
            continue;
        if (v.is_object())
            o.emplace_back(k, record(count_of(field(v, "n")), time_of(field(v, "t"))));
        else
            o.emplace_back(k, record(count_of(v), 0.0));
    }
    return out;
}

// Positions of a map's keys, so that merges stay linear on large maps.
std::unordered_map<std::string_view, size_t> index_of(const Json::object_t& o)
{
    // A lookup in this object type scans from the front, which would make a merge cost the product
    // of both sizes. The views point into the object's own keys, so the index holds only while
    // those are not moved or removed.
    std::unordered_map<std::string_view, size_t> idx;
    idx.reserve(o.size());
    for (size_t i = 0; i < o.size(); ++i)
        idx.emplace((o.begin() + long(i))->first, i);
    return idx;
}

}  // namespace

// Seconds since the epoch with the milliseconds as fraction: 1500 ms gives 1.5.
double used_wall_now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

long long _used_n(const Json& v)
{
    if (v.is_object())
        return count_of(field(v, "n"));
    return count_of(v);
}

// Adds n to an entry or starts one, and stores it in the full form stamped with now, even if it
// was a bare count. A value that is no object is replaced by an empty map first, since storing by
// key would throw on an array, for example.
void _used_bump(Json& used, const std::string& c, long long n, double now)
{
    if (!used.is_object())
        used = Json::object();
    long long old = 0;
    if (const auto it = used.find(c); it != used.end())
        old = _used_n(*it);
    used[c] = record(old + n, now);
}

void _used_bump(Json& used, const QString& c, long long n, double now)
{
    _used_bump(used, u8(c), n, now);
}

// Takes n uses back but keeps the time of the last use: n 3 at time 50 less 2 gives n 1 at time
// 50. Less 3 removes the entry, so no count of zero or below is stored. The argument now serves
// only entries that carry no time, and a missing or null entry is left as it is.
void _used_unbump(Json& used, const std::string& c, long long n, double now)
{
    if (!used.is_object())
        return;
    const auto it = used.find(c);
    if (it == used.end() || it->is_null())
        return;
    const long long left = _used_n(*it) - n;
    if (left <= 0) {
        used.erase(it);
        return;
    }
    const bool own_time = it->is_object() && it->contains("t");
    *it = record(left, own_time ? time_of((*it)["t"]) : now);
}

void _used_unbump(Json& used, const QString& c, long long n, double now)
{
    _used_unbump(used, u8(c), n, now);
}

Json _norm_flat(const Json& d)
{
    return norm_flat(d, true);
}

// Keeps only tracks with records and cards with such tracks. Parts of the wrong type are skipped
// in silence, but a count or time that does not convert throws out of norm_flat.
Json _norm_scope_map(const Json& d)
{
    Json out(Json::value_t::object);
    if (!d.is_object())
        return out;
    auto& cards = out.get_ref<Json::object_t&>();
    for (const auto& [uid, tracks] : d.items()) {
        if (!tracks.is_object())
            continue;
        Json card(Json::value_t::object);
        auto& co = card.get_ref<Json::object_t&>();
        for (const auto& [tid, clips] : tracks.items()) {
            if (!clips.is_object())
                continue;
            // Inside a track "_date" is a key like any other, so it is not skipped.
            Json flat = norm_flat(clips, false);
            if (!flat.empty())
                co.emplace_back(tid, std::move(flat));
        }
        if (!co.empty())
            cards.emplace_back(uid, std::move(card));
    }
    return out;
}

// Counts are added and the later time wins: n 4 at time 20 merged with n 1 at time 35 gives n 5 at
// time 35. Known paths keep their place and new ones follow in the order of src.
void _merge_flat_into(Json& dst, const Json& src)
{
    if (!json_truthy(src) || !src.is_object())
        return;
    if (!dst.is_object())
        dst = Json::object();
    auto& o = dst.get_ref<Json::object_t&>();
    o.reserve(o.size() + src.size());  // no reallocation below: the index points into the keys
    auto idx = index_of(o);
    for (const auto& [path, rec] : src.items()) {
        const auto at = idx.find(path);
        const Json* old = at == idx.end() ? nullptr : &(o.begin() + long(at->second))->second;
        // A falsy old value such as null counts as 0 and gives way to a full record.
        const long long n = (old && json_truthy(*old) ? _used_n(*old) : 0) + _used_n(rec);
        const double t_old = old && old->is_object() ? time_of(field(*old, "t")) : 0.0;
        const double t = std::max(time_of(field(rec, "t")), t_old);
        if (at != idx.end()) {
            (o.begin() + long(at->second))->second = record(n, t);
        } else {
            o.emplace_back(path, record(n, t));
            idx.emplace(o.back().first, o.size() - 1);
        }
    }
}

// A card or track named in src is created in dst even if it brings no records. The references card
// and flat stay good because, while they are in use, members are added only below them and not
// beside them.
void _merge_scope_maps(Json& dst, const Json& src)
{
    if (!json_truthy(src) || !src.is_object())
        return;
    if (!dst.is_object())
        dst = Json::object();
    for (const auto& [uid, tracks] : src.items()) {
        Json& card = dst[uid];
        if (!card.is_object())
            card = Json::object();
        if (!json_truthy(tracks) || !tracks.is_object())
            continue;
        for (const auto& [tid, clips] : tracks.items()) {
            Json& flat = card[tid];
            if (!flat.is_object())
                flat = Json::object();
            _merge_flat_into(flat, clips);
        }
    }
}

// The id is a random UUID written as 32 hex digits, without braces or dashes.
QString new_uid()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// Counts the clips still below the limit: with use_count 2 and clips used 0, 1 and 2 times the
// result is 2. A limit of 0 or less means no limit. A clip that is no string counts as unused, and
// a clip listed twice counts twice.
long long track_usable_count(const Json& clips, long long use_count, const Json& used)
{
    if (!clips.is_array())
        return 0;
    if (use_count <= 0)
        return (long long)clips.size();
    long long n = 0;
    for (const Json& c : clips) {
        long long uses = 0;
        if (c.is_string() && used.is_object())
            if (const auto it = used.find(c.get_ref<const std::string&>()); it != used.end())
                uses = _used_n(*it);
        if (uses < use_count)
            ++n;
    }
    return n;
}

long long track_usable_count(const QStringList& clips, long long use_count, const Json& used)
{
    if (use_count <= 0)
        return clips.size();
    long long n = 0;
    for (const QString& c : clips) {
        long long uses = 0;
        if (used.is_object())
            if (const auto it = used.find(u8(c)); it != used.end())
                uses = _used_n(*it);
        if (uses < use_count)
            ++n;
    }
    return n;
}

// A value that is no string is turned into text, so that a numeric id can serve as a map key too.
QString id_text(const Json& v)
{
    if (!json_truthy(v))
        return {};
    if (v.is_string())
        return qs(v.get_ref<const std::string&>());
    return str_of(v);
}

// Has to give the same text as the tid under which uses were recorded, or used_by_track_for finds
// no records for the track.
QString track_key(const Json& track)
{
    return id_text(field(track, "tid"));
}

}  // namespace ovx::mix
