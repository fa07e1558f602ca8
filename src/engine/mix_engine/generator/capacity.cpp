/*
 * Counts the combinations the enabled tracks can form and how many outputs today's use caps leave
 * room for, then puts into words what limits them. estimate_card_space reads the tracks,
 * multiplies their ordered selections into space, and returns early with a reason when that is
 * zero. Otherwise it lowers avail to what the tightest capped track can feed and compares that
 * with the target. Use records and today's count come from the caller's sources when given, else
 * from the stores. The count of today's outputs is reported but not taken off avail.
 */
#include "engine/mix_engine/generator/capacity.h"

#include "engine/mix_engine/mix_values.h"
#include "engine/model/track.h"
#include "engine/mix_engine/stores/used_store.h"

#include <algorithm>
#include <map>
#include <optional>

namespace ovx::mix {

// Counts ordered selections, n * (n-1) and so on for k factors: 5 clips taking 2 give 5 * 4 = 20.
// Taking 0 gives 1, and taking more than there are gives 0.
BigUInt comb_count(long long n, long long k)
{
    if (k > n || k < 0 || n < 0)
        return BigUInt();
    BigUInt r(1);
    for (long long i = 0; i < k; ++i)
        r *= std::uint64_t(n - i);
    return r;
}

namespace {

struct EstTrack {
    const Json* rec = nullptr;
    QStringList clips;
    // Clips one output takes from this track.
    long long k = 1;
    // Uses allowed per clip; at 0 or less the track sets no limit on avail.
    long long u = 0;
    bool lead = false;
    long long group = 0;
    QString tid;
    QString name;
};

// The estimate reads a track strictly: a take, use or group that is there but
// no whole number ends the call rather than passing for its default.
EstTrack read_track(const Json& t)
{
    using namespace model;
    EstTrack v;
    v.rec = &t;
    const Json& clips = member(t, track_key::CLIPS);
    if (clips.is_array())
        for (const Json& c : clips)
            v.clips << str_of(c);
    const Json& take = member(t, track_key::TAKE);
    // Only an absent take gets the default: a null that is present goes to require_int like other
    // stored values.
    v.k = t.is_object() && t.contains(track_key::TAKE) ? require_int(take, track_key::TAKE) : track_default::TAKE;
    if (v.k == 0)
        v.k = 1;  // a take of 0 counts as one clip here
    v.u = whole_or(member(t, track_key::USE), track_default::USE, track_key::USE);
    v.lead = json_truthy(member(t, track_key::LEAD));
    v.group = whole_or(member(t, track_key::GROUP), track_default::GROUP, track_key::GROUP);
    v.tid = text_or_empty(member(t, track_key::TID));
    v.name = t.is_object() && t.contains(track_key::NAME) ? str_of(t[track_key::NAME]) : QStringLiteral("?");
    return v;
}

QString num(const BigUInt& b)
{
    return b.to_qstring();
}
QString num(long long v)
{
    return QString::number(v);
}

}  // namespace

CapacityEstimate estimate_card_space(const Json& tracks, long long target, const Json* used, const ComboSet* /*combos*/,
                                     const Json* used_by_track, const EstimateSources& sources)
{
    // Lives as long as the call, because used may point into it.
    Json loaded;
    if (!used) {
        loaded = sources.load_used ? sources.load_used() : load_used();
        used = &loaded;
    }
    static const Json kEmpty = Json::object();

    CapacityEstimate out;
    out.target = target;

    // The group map and set below keep the addresses of these elements, so the list must not grow
    // once they are filled.
    std::vector<EstTrack> en;
    if (tracks.is_array()) {
        for (const Json& t : tracks) {
            const bool enabled = bool_or(t, model::track_key::ENABLED, model::track_default::ENABLED);
            if (enabled)
                en.push_back(read_track(t));
        }
    }
    if (en.empty()) {
        out.why = QStringLiteral("没有启用的轨道");
        return out;
    }

    auto used_of = [&](const EstTrack& t) -> const Json& {
        if (used_by_track) {
            const Json& m = member(*used_by_track, u8(t.tid).c_str());
            // A track without a record of its own counts as unused. The empty map is static, so
            // the returned reference stays valid.
            return json_truthy(m) ? m : kEmpty;
        }
        return *used;
    };
    auto na_of = [&](const EstTrack& t) { return track_usable_count(t.clips, t.u, used_of(t)); };
    auto perms = [&](const EstTrack& t) { return comb_count(na_of(t), t.k); };
    auto nonempty = [](const EstTrack& t) {
        QStringList out;
        for (const QString& c : t.clips)
            if (!c.isEmpty())
                out << c;
        return out;
    };

    // Leads, exclusive groups (a group value shared by at least two enabled
    // tracks) and plain tracks.
    std::map<long long, std::vector<const EstTrack*>> gmap;
    std::vector<long long> gorder;
    for (const EstTrack& t : en) {
        if (t.group > 0) {
            if (!gmap.count(t.group))
                gorder.push_back(t.group);
            gmap[t.group].push_back(&t);
        }
    }
    QSet<const EstTrack*> gset;
    for (long long g : gorder)
        if (gmap[g].size() >= 2)
            for (const EstTrack* t : gmap[g])
                gset.insert(t);

    // One combination: one of the lead tracks, one non-lead member of each
    // group and every plain track, each an ordered selection of its take.
    BigUInt space(1);
    bool any_lead = false;
    BigUInt lead_sum;
    // Leads replace each other in an output, so their selections add up, while tracks used
    // together multiply. Two leads with 5 and 4 selections beside a plain track with 6 give (5 +
    // 4) * 6 = 54.
    for (const EstTrack& t : en) {
        if (t.lead) {
            any_lead = true;
            lead_sum += perms(t);
        }
    }
    if (any_lead)
        space *= lead_sum;
    for (long long g : gorder) {
        if (gmap[g].size() < 2)
            continue;
        bool any = false;
        BigUInt sum;
        for (const EstTrack* t : gmap[g]) {
            // A lead inside a group is already counted in the lead sum.
            if (t->lead)
                continue;
            any = true;
            sum += perms(*t);
        }
        // A group made only of leads adds no factor; its sum of 0 would otherwise wipe out the
        // whole space.
        if (any)
            space *= sum;
    }
    for (const EstTrack& t : en)
        if (!t.lead && !gset.contains(&t))
            space *= perms(t);

    if (space.is_zero()) {
        // The reason names the first track, in card order, that has no selection.
        for (const EstTrack& t : en) {
            if (!perms(t).is_zero())
                continue;
            const QStringList real = nonempty(t);
            const long long c = real.size();
            const long long na2 = track_usable_count(real, t.u, used_of(t));
            // Two causes are told apart: a capped track whose clips are all used up, and one with
            // too few clips left for its take, such as 1 left where 2 are taken.
            if (na2 <= 0 && t.u > 0 && c > 0)
                out.why = QStringLiteral("轨道「%1」的 %2 个素材今天已经全部用满了（「次」= %3）").arg(t.name, num(c), num(t.u));
            else
                out.why = QStringLiteral("轨道「%1」可用素材只剩 %2 个，不够「拿 %3」").arg(t.name, num(na2), num(t.k));
            break;
        }
        return out;
    }

    long long total_k = 0;
    // A set, so a clip listed in two tracks is passed on once.
    QSet<QString> card_clips;
    for (const EstTrack& t : en) {
        total_k += t.k;
        for (const QString& c : t.clips)
            card_clips.insert(c);
    }
    out.done_today = sources.today_count ? sources.today_count(card_clips, total_k)
                                         : today_combo_count(card_clips, total_k);

    // The use caps: a capped track feeds at most na * use / take outputs today.
    out.space = space;
    out.avail = space;
    // Holds one entry per track in the order of en, empty for a track without a cap, so the loop
    // below can match them by index.
    std::vector<std::optional<BigUInt>> shortfall;
    std::optional<BigUInt> smallest;
    for (const EstTrack& t : en) {
        if (t.u <= 0) {
            shortfall.emplace_back();
            continue;
        }
        // Multiplied in 128 bits, as clips times uses can pass 64. The division rounds down: 7
        // usable clips with 1 use and a take of 2 feed 3 outputs.
        const unsigned __int128 feed = (unsigned __int128)(std::uint64_t)na_of(t) * (std::uint64_t)t.u;
        const BigUInt s = BigUInt::from_u128(feed / (std::uint64_t)std::max<long long>(1, t.k));
        shortfall.emplace_back(s);
        if (!smallest || s < *smallest)
            smallest = s;
    }
    // A cap equal to the space takes nothing away, so it gives no reason.
    if (smallest && *smallest < space) {
        out.avail = *smallest;
        for (std::size_t i = 0; i < en.size(); ++i) {
            // When several tracks are equally tight, the first in card order is named.
            if (!shortfall[i] || *shortfall[i] != out.avail)
                continue;
            const EstTrack& t = en[i];
            const QStringList real = nonempty(t);
            const long long c = real.size();
            const long long na2 = track_usable_count(real, t.u, used_of(t));
            // Raised to at least 0 before the cast, because a negative count would turn into a
            // huge unsigned one.
            const BigUInt uses = BigUInt::from_u128((unsigned __int128)(std::uint64_t)std::max<long long>(na2, 0) * (std::uint64_t)t.u);
            // The wording depends on the clips left: none, all of them (the cap alone limits), or
            // only some.
            if (na2 <= 0)
                out.why = QStringLiteral("轨道「%1」的 %2 个素材今天已经全部用满了（「次」= %3），没有能再用的")
                              .arg(t.name, num(c), num(t.u));
            else if (na2 >= c)
                out.why = QStringLiteral("轨道「%1」的「次」是上限：%2 个素材 × 次%3 = %4 次，只够 %5 条")
                              .arg(t.name, num(c), num(t.u), num(uses), num(out.avail));
            else
                out.why = QStringLiteral("轨道「%1」的「次」是上限：%2 个素材里只剩 %3 个没用满，× 次%4 = %5 次，只够 %6 条")
                              .arg(t.name, num(c), num(na2), num(t.u), num(uses), num(out.avail));
            break;
        }
    }
    // The reason can be filled in although the target is met, since it is written whenever a cap
    // lowers avail. A target of 0 or less is met at once.
    out.ok = out.avail.at_least(target);
    return out;
}

}  // namespace ovx::mix
