#include "engine/mix_engine/generator/capacity.h"

#include "engine/mix_engine/mix_values.h"
#include "engine/mix_engine/stores/used_store.h"

#include <algorithm>
#include <map>
#include <optional>

namespace ovx::mix {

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

struct TrackView {
    const Json* rec = nullptr;
    QStringList clips;
    long long k = 1;
    long long u = 0;
    bool lead = false;
    long long group = 0;
    QString tid;
    QString name;
};

QString text_of(const Json& v)
{
    return v.is_string() ? qs(v.get_ref<const std::string&>()) : py::str_of(v);
}

TrackView read_track(const Json& t)
{
    TrackView v;
    v.rec = &t;
    const Json& clips = member(t, "clips");
    if (clips.is_array())
        for (const Json& c : clips)
            v.clips << text_of(c);
    const Json& take = member(t, "take");
    const bool has_take = t.is_object() && t.contains("take");
    v.k = has_take ? to_int(take, "take") : 1;
    if (v.k == 0)
        v.k = 1;
    v.u = int_or_falsy(member(t, "use"), 0, "use");
    v.lead = json_truthy(member(t, "lead"));
    v.group = int_or_falsy(member(t, "group"), 0, "group");
    v.tid = text_or_empty(member(t, "tid"));
    v.name = t.is_object() && t.contains("name") ? text_of(t["name"]) : QStringLiteral("?");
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
    Json loaded;
    if (!used) {
        loaded = sources.load_used ? sources.load_used() : load_used();
        used = &loaded;
    }
    static const Json kEmpty = Json::object();

    CapacityEstimate out;
    out.target = target;

    std::vector<TrackView> en;
    if (tracks.is_array()) {
        for (const Json& t : tracks) {
            const bool enabled = t.is_object() && t.contains("enabled") ? json_truthy(t["enabled"]) : true;
            if (enabled)
                en.push_back(read_track(t));
        }
    }
    if (en.empty()) {
        out.why = QStringLiteral("没有启用的轨道");
        return out;
    }

    auto used_of = [&](const TrackView& t) -> const Json& {
        if (used_by_track) {
            const Json& m = member(*used_by_track, u8(t.tid).c_str());
            return json_truthy(m) ? m : kEmpty;
        }
        return *used;
    };
    auto na_of = [&](const TrackView& t) { return track_usable_count(t.clips, t.u, used_of(t)); };
    auto perms = [&](const TrackView& t) { return comb_count(na_of(t), t.k); };
    auto nonempty = [](const TrackView& t) {
        QStringList out;
        for (const QString& c : t.clips)
            if (!c.isEmpty())
                out << c;
        return out;
    };

    // Leads, exclusive groups (a group value shared by at least two enabled
    // tracks) and plain tracks.
    std::map<long long, std::vector<const TrackView*>> gmap;
    std::vector<long long> gorder;
    for (const TrackView& t : en) {
        if (t.group > 0) {
            if (!gmap.count(t.group))
                gorder.push_back(t.group);
            gmap[t.group].push_back(&t);
        }
    }
    QSet<const TrackView*> gset;
    for (long long g : gorder)
        if (gmap[g].size() >= 2)
            for (const TrackView* t : gmap[g])
                gset.insert(t);

    // One combination: one of the lead tracks, one non-lead member of each
    // group and every plain track, each an ordered selection of its take.
    BigUInt space(1);
    bool any_lead = false;
    BigUInt lead_sum;
    for (const TrackView& t : en) {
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
        for (const TrackView* t : gmap[g]) {
            if (t->lead)
                continue;
            any = true;
            sum += perms(*t);
        }
        if (any)
            space *= sum;
    }
    for (const TrackView& t : en)
        if (!t.lead && !gset.contains(&t))
            space *= perms(t);

    if (space.is_zero()) {
        for (const TrackView& t : en) {
            if (!perms(t).is_zero())
                continue;
            const QStringList real = nonempty(t);
            const long long c = real.size();
            const long long na2 = track_usable_count(real, t.u, used_of(t));
            if (na2 <= 0 && t.u > 0 && c > 0)
                out.why = QStringLiteral("轨道「%1」的 %2 个素材今天已经全部用满了（「次」= %3）").arg(t.name, num(c), num(t.u));
            else
                out.why = QStringLiteral("轨道「%1」可用素材只剩 %2 个，不够「拿 %3」").arg(t.name, num(na2), num(t.k));
            break;
        }
        return out;
    }

    long long total_k = 0;
    QSet<QString> card_clips;
    for (const TrackView& t : en) {
        total_k += t.k;
        for (const QString& c : t.clips)
            card_clips.insert(c);
    }
    out.done_today = sources.today_count ? sources.today_count(card_clips, total_k)
                                         : today_combo_count(card_clips, total_k);

    // The use caps: a capped track feeds at most na * use / take outputs today.
    out.space = space;
    out.avail = space;
    std::vector<std::optional<BigUInt>> shortfall;
    std::optional<BigUInt> smallest;
    for (const TrackView& t : en) {
        if (t.u <= 0) {
            shortfall.emplace_back();
            continue;
        }
        const unsigned __int128 feed = (unsigned __int128)(std::uint64_t)na_of(t) * (std::uint64_t)t.u;
        const BigUInt s = BigUInt::from_u128(feed / (std::uint64_t)std::max<long long>(1, t.k));
        shortfall.emplace_back(s);
        if (!smallest || s < *smallest)
            smallest = s;
    }
    if (smallest && *smallest < space) {
        out.avail = *smallest;
        for (std::size_t i = 0; i < en.size(); ++i) {
            if (!shortfall[i] || *shortfall[i] != out.avail)
                continue;
            const TrackView& t = en[i];
            const QStringList real = nonempty(t);
            const long long c = real.size();
            const long long na2 = track_usable_count(real, t.u, used_of(t));
            const BigUInt uses = BigUInt::from_u128((unsigned __int128)(std::uint64_t)std::max<long long>(na2, 0) * (std::uint64_t)t.u);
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
    out.ok = out.avail.at_least(target);
    return out;
}

}  // namespace ovx::mix
