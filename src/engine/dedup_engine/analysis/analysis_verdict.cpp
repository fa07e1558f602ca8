// The card analysis's verdicts: the standard the card's clips are measured
// against, which clips conform, which may be joined by stream copy, and the
// CardAnalysis assembled from them.
#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/analysis_state.h"
#include "engine/dedup_engine/analysis/signature.h"
#include "engine/normalize/footage_words.h"
#include "engine/normalize/fps_target.h"
#include "engine/normalize/standard.h"
#include "engine/normalize/standard_check.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ovx::dedup::analysis_detail {

namespace {

// Lowest and highest bit rate of a clip that conforms without a target.
constexpr long long OK_BR_MIN = 1200000;
constexpr long long OK_BR_MAX = 8000000;
// Clips below this known bit rate are listed in `lowbr`.
constexpr long long LOW_BR = 1000000;

// Picture area, profile, rate, then not turned: a clip the container turns
// is no product of the page's standard, so an unturned one of equal rank
// leads.
using Rank = std::tuple<long long, int, double, int>;

int profile_rank(const QString& p)
{
    if (p == u"high")
        return 3;
    if (p == u"main")
        return 2;
    if (p == u"baseline")
        return 1;
    return 0;
}

Rank spec_rank(const Json& s)
{
    try {
        const Json size = is_empty(s.at(9)) ? Json::array({0, 0}) : s.at(9);
        if (!size.is_array() || size.size() != 2)
            return {0, 0, 0.0, 0};
        const long long area = require_int(size[0], "width") * require_int(size[1], "height");
        const Json& prof = s.at(1);
        const int pr = profile_rank(is_empty(prof) ? QString() : str_of(prof).toLower());
        const bool unturned = s.size() <= std::size_t(SIG_ROTATION) || s[SIG_ROTATION] == Json(0);
        return {area, pr, require_num_or0(s.at(5), "fps"), unturned ? 1 : 0};
    } catch (const std::exception&) {
        return {0, 0, 0.0, 0};
    }
}

// The signature without its avcC digest.
Json rest_of(const Json& s)
{
    if (!s.is_array())
        return s;
    Json out = Json::array();
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != 10)
            out.push_back(s[i]);
    return out;
}

// The values at the copy fields, the avcC digest last. Throws when short.
Json copy_key(const Json& s)
{
    Json k = Json::array();
    for (const SigField& f : COPY_FIELDS)
        k.push_back(s.at(std::size_t(f.pos)));
    return k;
}

// The standard's avcC digest replaced by the reference one kept for its
// target, when there is one; any failure keeps the standard.
Json apply_reference(const Json& standard, const Json& ref_fps)
{
    try {
        const Json size = is_empty(standard.at(9)) ? Json::array({0, 0}) : standard.at(9);
        if (!size.is_array() || size.size() != 2)
            return standard;
        const QStringList tb_parts = str_of(standard.at(4)).split(QLatin1Char('/'));
        if (tb_parts.size() < 2)
            return standard;
        Json rec = Json::object();
        rec["w"] = size[0];
        rec["h"] = size[1];
        rec["fps"] = require_num_or0(standard.at(5), "fps");
        rec["profile"] = standard.at(1);
        rec["tb"] = require_int(Json(u8(tb_parts[1])), "time base");
        if (!ref_fps.is_object())
            return standard;
        Json a = member(ref_fps, u8(target_key(rec)).c_str());
        if (a.is_array()) {
            Json first = "";
            for (const Json& e : a)
                if (!is_empty(e)) {
                    first = e;
                    break;
                }
            a = first;
        }
        if (is_empty(a))
            return standard;
        Json out = standard;
        out.at(10) = a;
        return out;
    } catch (const std::exception&) {
        return standard;
    }
}

// Adds a key known to be new, without the map's linear search.
void append_new(Json& obj, const QString& key, Json value)
{
    static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>()).emplace_back(u8(key), std::move(value));
}

// A picture or a trimmed clip: what it stores says nothing of the card's
// standard, and it never joins by copy.
bool barred(const AnalysisState& st, const QString& c)
{
    const Facts f = st.facts_of(c);
    return f.bar && !f.bar->isEmpty();
}

// The card's target; inferred from the voting clips' signatures when asked
// for and none is given.
Json effective_target(const AnalysisState& st)
{
    Json target = st.opt.target;
    if (target.is_null() && st.opt.infer_target) {
        Json signatures = Json::array();
        std::unordered_set<QString> seen;
        for (const QString& c : st.vote)
            if (!barred(st, c) && seen.insert(c).second)
                signatures.push_back(st.sig_of(c));
        target = normalize::card_target(st.tracks, nullptr, signatures);
    }
    return target;
}

// The standard: the best-ranked distinct signature (H.264 ones first), with
// the reference digest of its target when one is kept; without any, the
// signature most voting clips share.
Json choose_standard(const AnalysisState& st)
{
    std::vector<Json> candidates;
    {
        std::unordered_set<Json, SigHash> seen;
        std::vector<Json> all;
        for (const QString& c : st.sig_order) {
            const Json& s = st.sig_of(c);
            if (is_empty(s) || barred(st, c) || !seen.insert(s).second)
                continue;
            all.push_back(s);
            const Json& codec = s.is_array() ? s[0] : Json();
            if ((is_empty(codec) ? QString() : str_of(codec)).toLower() == u"h264")
                candidates.push_back(s);
        }
        if (candidates.empty())
            candidates = std::move(all);
    }
    Json standard;
    {
        // Strictly greater wins, so among equal ranks the first seen stays.
        std::optional<Rank> best;
        for (const Json& s : candidates) {
            const Rank r = spec_rank(s);
            if (!best || r > *best) {
                best = r;
                standard = s;
            }
        }
    }
    if (!standard.is_null() && !is_empty(st.opt.ref_fps))
        standard = apply_reference(standard, st.opt.ref_fps);
    if (standard.is_null()) {
        std::vector<std::pair<Json, int>> counts;
        for (const QString& c : st.vote) {
            const Json& s = st.sig_of(c);
            if (s.is_null() || barred(st, c))
                continue;
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.first == s; });
            if (it == counts.end())
                counts.emplace_back(s, 1);
            else
                ++it->second;
        }
        int most = 0;
        for (const auto& [s, n] : counts)
            if (n > most) {
                most = n;
                standard = s;
            }
    }
    return standard;
}

// The frame-rate target of the voting clips.
double rate_target(const AnalysisState& st)
{
    Json rates = Json::array();
    for (const QString& c : st.vote) {
        if (barred(st, c))
            continue;
        const Facts f = st.facts_of(c);
        const Json& s = st.sig_of(c);
        if (f.avg && *f.avg != 0.0)
            rates.push_back(*f.avg);
        else if (s.is_array() && s.size() > 5 && !is_empty(s[5]))
            rates.push_back(s[5]);
        else
            rates.push_back(0);
    }
    return normalize::fps_target_from(rates);
}

struct Verdicts {
    Json ok_clips = Json::object();  // clip -> conforms, in signature order
    Json miss = Json::object();      // clip -> what it misses, for clips that do not conform
    std::unordered_map<QString, bool> ok;
    bool of(const QString& c) const
    {
        const auto it = ok.find(c);
        return it != ok.end() && it->second;
    }
};

// A signature value as the reasons show it: a size as "WxH", other groups
// joined by "/".
QString field_text(const Json& v, int pos)
{
    if (!v.is_array())
        return is_empty(v) ? QString() : str_of(v);
    QStringList parts;
    for (const Json& e : v)
        parts << (is_empty(e) ? QString() : str_of(e));
    return parts.join(pos == 9 ? QStringLiteral("x") : QStringLiteral("/"));
}

// Why a clip judged without a target misses the standard, in the words of the
// normalisation's reasons: each field that differs with the clip's value.
QStringList reasons_without_target(const Json& s, const Json& standard, bool fk, bool fps_bad, double avg,
                                   double tgt, long long br)
{
    if (!s.is_array() || s.empty() || !standard.is_array())
        return {QStringLiteral("读不出参数")};
    QStringList out;
    for (const SigField& fld : detail::SIG_FIELDS) {
        const std::size_t pos = std::size_t(fld.pos);
        const Json none;
        const Json& a = pos < s.size() ? s[pos] : none;
        const Json& b = pos < standard.size() ? standard[pos] : none;
        if (a != b)
            out << QStringLiteral("%1（%2）").arg(QString::fromUtf8(fld.label), field_text(a, fld.pos));
    }
    const Json none;
    if (s.size() > 14 && standard.size() > 14 && s[14] != standard[14])
        out << QStringLiteral("参考帧（%1）").arg(field_text(s[14], 14));
    const std::size_t rot = std::size_t(SIG_ROTATION);
    if (s.size() > rot && standard.size() > rot && s[rot] != standard[rot]) {
        // In the page's words; an unturned clip beside a turned standard reads 0°.
        const long long turned = s[rot].is_number() ? s[rot].get<long long>() : 0;
        const QString w = normalize::rotation_words(turned);
        out << (w.isEmpty() ? QStringLiteral("旋转标记（0°）") : w);
    }
    const QString rate = QStringLiteral("帧率（%1）").arg(field_text(s.size() > 5 ? s[5] : none, 5));
    if (fps_bad && avg != 0.0 && std::fabs(avg - tgt) >= 0.01)
        out << QStringLiteral("平均帧率（%1）").arg(textform::fixed(avg, 2));
    else if (fps_bad && !out.contains(rate))
        out << rate;
    if (!fk)
        out << QStringLiteral("视频开头画面不完整");
    if (br > 0 && br < OK_BR_MIN)
        out << QStringLiteral("码率偏低（%1k）").arg(br / 1000);
    else if (br > OK_BR_MAX)
        out << QStringLiteral("码率超上限（%1k）").arg(br / 1000);
    return out;
}

Json json_list(const QStringList& texts)
{
    Json out = Json::array();
    for (const QString& t : texts)
        out.push_back(u8(t));
    return out;
}

// Per clip: conforms to the target when there is one, else to the standard
// (same signature but the digest, first frame a key frame, frame rate not
// blocked, bit rate unknown or inside the window). A clip that does not
// conform keeps the reasons, so the card and the run can say what it misses.
Verdicts judge(const AnalysisState& st, const Json& standard, const Json& target, double tgt)
{
    Verdicts out;
    const bool with_target = !is_empty(target);
    const Json std_rest = rest_of(standard);
    for (const QString& c : st.sig_order) {
        const Json& s = st.sig_of(c);
        const Facts f = st.facts_of(c);
        bool v = false;
        QStringList why;
        if (f.bar && !f.bar->isEmpty()) {
            // A picture or a trimmed clip: never joined by copy as it is.
            why << *f.bar;
        } else if (with_target) {
            try {
                const Json info = _sig_to_info(s, f.br.value_or(0), f.key.value_or(true), f.avg.value_or(0.0));
                why = info.is_null() ? QStringList{QStringLiteral("读不出参数")} : normalize::standard_reasons(info, target);
                v = why.isEmpty();
            } catch (...) {
                v = false;
                why = QStringList{QStringLiteral("读不出参数")};
            }
        } else {
            const long long br = f.br.value_or(0);
            const bool fk = f.key.value_or(true);
            const bool fps_bad =
                (!is_empty(s) && s.is_array() && s.size() > 5)
                    ? normalize::fps_blocked(is_empty(s[5]) ? Json(0) : s[5], f.avg.value_or(0.0), tgt)
                    : true;
            v = !s.is_null() && !standard.is_null() && rest_of(s) == std_rest && fk && !fps_bad &&
                (br == 0 || (br >= OK_BR_MIN && br <= OK_BR_MAX));
            if (!v) {
                try {
                    why = reasons_without_target(s, standard, fk, fps_bad, f.avg.value_or(0.0), tgt, br);
                } catch (...) {
                    why.clear();
                }
                if (why.isEmpty())
                    why << QStringLiteral("读不出参数");
            }
        }
        out.ok[c] = v;
        append_new(out.ok_clips, c, v);
        if (!v)
            append_new(out.miss, c, json_list(why));
    }
    return out;
}

// How many different sets of coding parameters the enabled tracks' clips
// carry: clips that could be joined by stream copy share one set.
int param_set_count(const AnalysisState& st)
{
    std::unordered_set<Json, SigHash> sets;
    std::unordered_set<QString> seen;
    for (const QString& c : st.vote) {
        if (!seen.insert(c).second)
            continue;
        const Json& s = st.sig_of(c);
        if (!s.is_array() || s.empty())
            continue;
        try {
            sets.insert(copy_key(s));
        } catch (const std::exception&) {
            sets.insert(s);
        }
    }
    return int(sets.size());
}

struct CopyVerdicts {
    Json copy_ok = Json::object();
    int dropped = 0;
    int unknown = 0;
};

// Stream-copy verdicts: the conforming clips grouped by their copy fields; the
// largest group that covers every enabled track (else the largest) may be
// joined by copy.
CopyVerdicts copy_verdicts(const AnalysisState& st, const Verdicts& verdicts)
{
    CopyVerdicts out;
    std::unordered_map<QString, int> clip_track;
    for (int i = 0; i < int(st.per_track.size()); ++i)
        for (const QString& c : st.per_track[std::size_t(i)].second)
            clip_track[c] = i;
    std::unordered_set<QString> bad_avcc;
    std::vector<std::pair<Json, QStringList>> groups;
    std::unordered_map<Json, std::size_t, SigHash> group_ix;
    for (const QString& c : st.sig_order) {
        if (!verdicts.of(c))
            continue;
        const Json& s = st.sig_of(c);
        if (!s.is_array() || s.size() <= 10 || is_empty(s[10])) {
            bad_avcc.insert(c);
            continue;
        }
        Json k;
        try {
            k = copy_key(s);
        } catch (const std::exception&) {
            bad_avcc.insert(c);
            continue;
        }
        const auto it = group_ix.find(k);
        if (it == group_ix.end()) {
            group_ix.emplace(k, groups.size());
            groups.emplace_back(std::move(k), QStringList{c});
        } else {
            groups[it->second].second << c;
        }
    }
    const std::size_t n_tr = st.per_track.size();
    const std::pair<Json, QStringList>* pick_viable = nullptr;
    const std::pair<Json, QStringList>* pick_all = nullptr;
    for (const auto& g : groups) {
        std::unordered_set<int> cover;
        for (const QString& c : g.second)
            if (const auto it = clip_track.find(c); it != clip_track.end())
                cover.insert(it->second);
        if (!pick_all || g.second.size() > pick_all->second.size())
            pick_all = &g;
        if (n_tr > 0 && cover.size() >= n_tr && (!pick_viable || g.second.size() > pick_viable->second.size()))
            pick_viable = &g;
    }
    const Json* pick = pick_viable ? &pick_viable->first : pick_all ? &pick_all->first : nullptr;
    std::unordered_map<QString, bool> cok;
    for (const QString& c : st.sig_order) {
        bool v = false;
        if (!bad_avcc.count(c) && verdicts.of(c) && pick) {
            try {
                v = copy_key(st.sig_of(c)) == *pick;
            } catch (const std::exception&) {
                v = false;
            }
        }
        cok[c] = v;
        append_new(out.copy_ok, c, v);
    }
    for (const QString& c : st.vote) {
        const auto it = cok.find(c);
        if (it == cok.end() || !it->second)
            ++out.dropped;
        if (bad_avcc.count(c) && verdicts.of(c))
            ++out.unknown;
    }
    return out;
}

// Per enabled track: name, folder, clips, and how many conform.
Json per_track_summary(const AnalysisState& st, const Verdicts& verdicts)
{
    Json per_track = Json::array();
    for (const auto& [name, clips] : st.per_track) {
        int same_t = 0;
        for (const QString& c : clips)
            same_t += verdicts.of(c) ? 1 : 0;
        Json e = Json::object();
        e["name"] = u8(name);
        e["dir"] = clips.isEmpty() ? std::string() : u8(dir_name(clips.first()));
        e["total"] = clips.size();
        e["same"] = same_t;
        e["diff"] = int(clips.size()) - same_t;
        per_track.push_back(std::move(e));
    }
    return per_track;
}

}  // namespace

Json decide(const AnalysisState& st)
{
    const Json target = effective_target(st);
    const Json standard = choose_standard(st);
    const double tgt = rate_target(st);
    Verdicts verdicts = judge(st, standard, target, tgt);
    CopyVerdicts copy = st.opt.copy_strict ? copy_verdicts(st, verdicts) : CopyVerdicts{};

    int same = 0;
    Json lowbr = Json::array(), badkey = Json::array();
    for (const QString& c : st.vote) {
        same += verdicts.of(c) ? 1 : 0;
        const Facts f = st.facts_of(c);
        const long long br = f.br.value_or(0);
        if (br > 0 && br < LOW_BR)
            lowbr.push_back(u8(c));
        if (f.key && !*f.key)
            badkey.push_back(u8(c));
    }

    Json standard_params = Json::object(), best_params = Json::object();
    if (!standard.is_null() && standard.is_array()) {
        for (const SigField& fld : detail::SIG_FIELDS) {
            if (std::size_t(fld.pos) >= standard.size())
                continue;
            standard_params[fld.label] = standard[std::size_t(fld.pos)];
            best_params[fld.key] = standard[std::size_t(fld.pos)];
        }
        const Json& prof = member(best_params, "profile");
        if (profile_rank(is_empty(prof) ? QString() : str_of(prof).toLower()) == 0)
            best_params["profile"] = "main";
    }

    Json r = Json::object();
    r["total"] = st.total;
    r["same"] = same;
    r["standard"] = standard;
    r["standard_params"] = std::move(standard_params);
    r["best_params"] = std::move(best_params);
    r["per_track"] = per_track_summary(st, verdicts);
    r["ok_clips"] = std::move(verdicts.ok_clips);
    r["copy_ok"] = std::move(copy.copy_ok);
    r["copy_dropped"] = copy.dropped;
    r["copy_unknown"] = copy.unknown;
    r["lowbr"] = std::move(lowbr);
    r["badkey"] = std::move(badkey);
    r["miss"] = std::move(verdicts.miss);
    r["param_sets"] = param_set_count(st);
    // Copies cut short, each with its file as it was read ([size, mtime s]):
    // a count of usable clips leaves them out while the file is that one.
    Json cut = Json::object();
    for (const QString& c : st.sig_order)
        if (const Facts f = st.facts_of(c); f.cut && *f.cut) {
            const auto [mt, sz] = stamp_of(c);
            append_new(cut, c, Json::array({sz, mt}));
        }
    r["cut_clips"] = std::move(cut);
    return r;
}

}  // namespace ovx::dedup::analysis_detail

namespace ovx::dedup {

QStringList miss_reasons(const Json& miss, const QStringList& clips)
{
    std::vector<QString> order;
    std::unordered_map<QString, int> counts;
    auto take = [&](const Json& list) {
        if (!list.is_array())
            return;
        std::unordered_set<QString> once;
        for (const Json& r : list) {
            const QString t = is_empty(r) ? QString() : str_of(r);
            if (t.isEmpty() || !once.insert(t).second)
                continue;
            if (!counts.count(t))
                order.push_back(t);
            ++counts[t];
        }
    };
    if (miss.is_object()) {
        if (clips.isEmpty())
            for (auto it = miss.begin(); it != miss.end(); ++it)
                take(it.value());
        else
            for (const QString& c : clips)
                take(member(miss, u8(c).c_str()));
    }
    std::stable_sort(order.begin(), order.end(), [&](const QString& a, const QString& b) { return counts[a] > counts[b]; });
    return QStringList(order.begin(), order.end());
}

QString miss_summary(const Json& miss, const QStringList& clips, int limit)
{
    const QStringList all = miss_reasons(miss, clips);
    const QString shown = all.mid(0, limit).join(QStringLiteral("、"));
    return all.size() > limit ? shown + QStringLiteral(" 等") : shown;
}

}  // namespace ovx::dedup
