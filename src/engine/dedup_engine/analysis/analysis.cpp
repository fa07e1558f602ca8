#include "engine/dedup_engine/analysis/analysis.h"

#include "common/formatting.h"
#include "common/values.h"
#include "engine/core/ordered_pool.h"
#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/dedup_engine/analysis/signature.h"
#include "engine/model/track.h"
#include "engine/normalize/fps_target.h"
#include "engine/normalize/standard.h"
#include "engine/normalize/standard_check.h"
#include "platform/sysinfo.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ovx::dedup {

namespace detail {

int analysis_pool_size(int workers, int logical_processors)
{
    if (workers > 0)
        return std::max(2, std::min(workers, 8));
    const int p = logical_processors > 0 ? logical_processors : 4;
    return std::max(2, std::min(6, p / 2));
}

}  // namespace detail

namespace {

// Lowest and highest bit rate of a clip that conforms without a target.
constexpr long long OK_BR_MIN = 1200000;
constexpr long long OK_BR_MAX = 8000000;
// Clips below this known bit rate are listed in `lowbr`.
constexpr long long LOW_BR = 1000000;

// Per-clip values besides the signature; each may be unknown.
struct Facts {
    std::optional<long long> br;
    std::optional<bool> key;
    std::optional<double> avg;
    std::optional<double> dur;
};

// One `extra` entry as read: absent/empty, damaged, or its values.
struct ExtraEntry {
    enum State { Empty, Damaged, Ok } state = Empty;
    std::size_t len = 0;
    long long br = 0;
    bool key = true;
    std::optional<long long> mt, sz;  // only for entries of four values or more
    std::optional<double> avg, dur;
};

ExtraEntry read_extra(const Json& e)
{
    ExtraEntry x;
    if (is_empty(e))
        return x;
    x.state = ExtraEntry::Damaged;
    if (!e.is_array() || e.size() < 2)
        return x;
    try {
        x.len = e.size();
        x.br = require_int_or0(e[0], "stored bit_rate");
        x.key = json_truthy(e[1]);
        if (x.len >= 4) {
            x.mt = require_int(e[2], "stored mtime");
            x.sz = require_int(e[3], "stored size");
        }
    } catch (const std::exception&) {
        return x;
    }
    // Unreadable rates and durations are skipped, not fatal.
    if (x.len > 4) {
        try {
            x.avg = require_num_or0(e[4], "stored avg_fps");
        } catch (const std::exception&) {
        }
    }
    if (x.len > 5) {
        try {
            x.dur = require_num_or0(e[5], "stored duration");
        } catch (const std::exception&) {
        }
    }
    x.state = ExtraEntry::Ok;
    return x;
}

// A stored signature is trusted only in the shape this program writes: 15
// values with the audio triple, the duration pair and the size pair.
bool well_formed(const Json& s)
{
    return s.is_array() && s.size() == std::size_t(SIG_LEN) && s[7].is_array() && s[7].size() == 3 &&
           s[8].is_array() && s[8].size() == 2 && s[9].is_array() && s[9].size() == 2;
}

// Key -> position index over an insertion-ordered Json map, for look-ups and
// writes without a linear search per clip.
class ObjIndex {
public:
    using Container = Json::object_t::Container;
    explicit ObjIndex(Json& obj) : vec_(static_cast<Container&>(obj.get_ref<Json::object_t&>()))
    {
        for (std::size_t i = 0; i < vec_.size(); ++i)
            pos_.emplace(vec_[i].first, i);
    }
    const Json* find(const std::string& k) const
    {
        const auto it = pos_.find(k);
        return it == pos_.end() ? nullptr : &vec_[it->second].second;
    }
    void set(const std::string& k, Json v)
    {
        const auto it = pos_.find(k);
        if (it != pos_.end()) {
            vec_[it->second].second = std::move(v);
            return;
        }
        vec_.emplace_back(k, std::move(v));
        pos_.emplace(k, vec_.size() - 1);
    }

private:
    Container& vec_;
    std::unordered_map<std::string, std::size_t> pos_;
};

struct ProbeResult {
    Json sig;  // null after a failure
    long long br = 0;
    bool key = true;
    double avg = 0.0;
    double dur = 0.0;
};

ProbeResult probe_one(const QString& path, const ProbeFn& probe, const FirstKeyFn& first_key)
{
    try {
        const ProbeInfo info = probe ? probe(path) : probe_video(path);
        const model::ProbeView pv(info);
        const std::optional<bool> fk = pv.first_is_key();
        const bool key = fk ? *fk : (first_key ? first_key(path) : first_frame_is_key(path));
        ProbeResult r;
        r.sig = clip_signature(info);
        r.br = pv.bit_rate();
        r.key = key;
        r.avg = pv.avg_fps_or_fps();
        r.dur = pv.duration();
        return r;
    } catch (...) {
        return ProbeResult{};
    }
}

using Rank = std::tuple<long long, int, double>;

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
            return {0, 0, 0.0};
        const long long area = require_int(size[0], "width") * require_int(size[1], "height");
        const Json& prof = s.at(1);
        const int pr = profile_rank(is_empty(prof) ? QString() : str_of(prof).toLower());
        return {area, pr, require_num_or0(s.at(5), "fps")};
    } catch (const std::exception&) {
        return {0, 0, 0.0};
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

struct Track {
    QString name;
    QStringList clips;
    bool enabled = true;
};

}  // namespace

CardAnalysisRun analyze_card_params(const Json& tracks, Json cache, const AnalyzeOptions& opt)
{
    // ---- Gathering.
    QStringList all_clips;
    QStringList vote;
    std::vector<std::pair<QString, QStringList>> per_track_raw;
    std::unordered_map<QString, QString> rel;
    if (tracks.is_array()) {
        for (const Json& t : tracks) {
            if (!t.is_object())
                continue;
            const model::TrackView view(t);
            Track tr;
            tr.name = view.name();
            tr.enabled = view.enabled();
            tr.clips = view.clips();
            all_clips << tr.clips;
            if (tr.enabled) {
                per_track_raw.emplace_back(tr.name, tr.clips);
                vote << tr.clips;
            }
            if (!tr.clips.isEmpty()) {
                QString folder = base_name(dir_name(tr.clips.first()));
                if (folder.isEmpty())
                    folder = tr.name;
                for (const QString& c : tr.clips)
                    rel[c] = folder + QLatin1Char('/') + base_name(c);
            }
        }
    }
    const int total = int(vote.size());
    if (total == 0) {
        Json r = Json::object();
        r["total"] = 0;
        r["same"] = 0;
        r["standard"] = nullptr;
        r["per_track"] = Json::array();
        r["ok_clips"] = Json::object();
        return {std::move(r), std::move(cache)};
    }

    auto key_of = [&](const QString& c) -> std::optional<QString> {
        const auto it = rel.find(c);
        return _sig_cache_key(c, it == rel.end() ? QString() : it->second);
    };
    auto stamp_of = [](const QString& c) -> std::pair<long long, long long> {
        const auto st = core::fast_stat(c);
        return st ? std::make_pair(st->mtime_s, st->size) : std::make_pair(0LL, 0LL);
    };

    // ---- Cache shape.
    const bool usable = cache.is_object();
    if (usable) {
        const auto v = cache.find("_v");
        if (v == cache.end() || *v != Json(detail::SIG_CACHE_VERSION)) {
            cache = Json::object();
            cache["_v"] = detail::SIG_CACHE_VERSION;
        }
        if (!cache.contains("items") || !cache["items"].is_object())
            cache["items"] = Json::object();
        if (!cache.contains("extra") || !cache["extra"].is_object())
            cache["extra"] = Json::object();
    }
    // References stay valid: no key is added to `cache` itself below.
    Json dummy_items = Json::object(), dummy_extra = Json::object();
    Json& items = usable ? cache["items"] : dummy_items;
    Json& extra = usable ? cache["extra"] : dummy_extra;
    std::optional<ObjIndex> items_ix, extra_ix;
    if (usable) {
        items_ix.emplace(items);
        extra_ix.emplace(extra);
    }

    // ---- Look-up and stored values.
    QStringList sig_order;
    std::unordered_map<QString, Json> sigs;
    auto put_sig = [&](const QString& c, Json s) {
        auto [it, fresh] = sigs.try_emplace(c, std::move(s));
        if (fresh)
            sig_order << c;
        else
            it->second = std::move(s);
    };
    std::unordered_map<QString, Facts> facts;
    QStringList miss;
    for (const QString& c : all_clips) {
        bool trusted = false;
        if (usable) {
            const auto k = key_of(c);
            if (k) {
                const std::string ks = u8(*k);
                const Json* e_json = extra_ix->find(ks);
                const ExtraEntry e = read_extra(e_json ? *e_json : Json());
                if (const Json* item = items_ix->find(ks); item && e.state == ExtraEntry::Ok && e.len >= 4) {
                    const auto [mt, sz] = stamp_of(c);
                    if (*e.mt == mt && *e.sz == sz) {
                        try {
                            Json s = _thaw(*item);
                            if (well_formed(s)) {
                                put_sig(c, std::move(s));
                                trusted = true;
                            }
                        } catch (const std::exception&) {
                        }
                    }
                }
                // A damaged entry tells nothing; the clip is probed afresh.
                if (e.state == ExtraEntry::Ok) {
                    Facts& f = facts[c];
                    f.br = e.br;
                    f.key = e.key;
                    if (e.avg)
                        f.avg = e.avg;
                    if (e.dur)
                        f.dur = e.dur;
                }
            }
        }
        if (!trusted)
            miss << c;
    }

    // ---- Probing, with progress.
    int done = total - int(miss.size());
    auto report = [&](int d) {
        if (!opt.on_progress)
            return;
        try {
            opt.on_progress(d, total);
        } catch (...) {
        }
    };
    if (done > 0)
        report(done);
    if (!miss.isEmpty()) {
        const int threads = detail::analysis_pool_size(opt.workers, platform::cpu_counts().logical);
        std::size_t taken = 0;
        auto take = [&](std::size_t i, ProbeResult&& r) {
            const QString& c = miss.at(qsizetype(i));
            put_sig(c, std::move(r.sig));
            Facts& f = facts[c];
            f.br = r.br;
            f.key = r.key;
            f.avg = r.avg;
            f.dur = r.dur;
            ++done;
            ++taken;
            if ((done > 0 && done % 20 == 0) || done == total)
                report(done);
        };
        auto probe_at = [&](std::size_t i) { return probe_one(miss.at(qsizetype(i)), opt.probe, opt.first_frame_is_key); };
        if (!core::run_ordered<ProbeResult>(std::size_t(miss.size()), threads, probe_at, take)) {
            // The pool could not do it all (no thread could be made): the rest
            // one by one here, so no clip is taken for a failed probe.
            for (std::size_t i = taken; i < std::size_t(miss.size()); ++i)
                take(i, probe_at(i));
        }
    }

    // ---- Write-back.
    if (usable) {
        std::unordered_set<std::string> live, written, failed;
        for (const QString& c : all_clips) {
            const auto k = key_of(c);
            if (!k)
                continue;
            const std::string ks = u8(*k);
            live.insert(ks);
            const auto s = sigs.find(c);
            if (s != sigs.end() && !s->second.is_null()) {
                items_ix->set(ks, s->second);
                written.insert(ks);
            } else {
                failed.insert(ks);
            }
            const auto f = facts.find(c);
            if (f != facts.end() && (f->second.br.has_value() || f->second.key.has_value())) {
                const auto [mt, sz] = stamp_of(c);
                const Facts& x = f->second;
                extra_ix->set(ks, Json::array({x.br.value_or(0), x.key.value_or(true), mt, sz, x.avg.value_or(0.0),
                                               x.dur.value_or(0.0)}));
            }
        }
        // A clip whose probe failed must not keep vouching, through its fresh
        // stamp, for a signature read from an older state of its file.
        Json pruned = Json::object();
        auto& vec = static_cast<Json::object_t::Container&>(pruned.get_ref<Json::object_t&>());
        for (auto it = items.begin(); it != items.end(); ++it) {
            const std::string& k = it.key();
            if (!live.count(k) || (failed.count(k) && !written.count(k)))
                continue;
            vec.emplace_back(k, std::move(it.value()));
        }
        items = std::move(pruned);
    }

    // ---- Standard and verdicts.
    auto sig_of = [&](const QString& c) -> const Json& {
        static const Json null_value;
        const auto it = sigs.find(c);
        return it == sigs.end() ? null_value : it->second;
    };
    auto facts_of = [&](const QString& c) -> Facts {
        const auto it = facts.find(c);
        return it == facts.end() ? Facts{} : it->second;
    };

    Json target = opt.target;
    if (target.is_null() && opt.infer_target) {
        Json signatures = Json::array();
        std::unordered_set<QString> seen;
        for (const QString& c : vote)
            if (seen.insert(c).second)
                signatures.push_back(sig_of(c));
        target = normalize::card_target(tracks, nullptr, signatures);
    }

    std::vector<Json> candidates;
    {
        std::unordered_set<Json, SigHash> seen;
        std::vector<Json> all;
        for (const QString& c : sig_order) {
            const Json& s = sig_of(c);
            if (is_empty(s) || !seen.insert(s).second)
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
    if (!standard.is_null() && !is_empty(opt.ref_fps))
        standard = apply_reference(standard, opt.ref_fps);
    if (standard.is_null()) {
        std::vector<std::pair<Json, int>> counts;
        for (const QString& c : vote) {
            const Json& s = sig_of(c);
            if (s.is_null())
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

    Json rates = Json::array();
    for (const QString& c : vote) {
        const Facts f = facts_of(c);
        const Json& s = sig_of(c);
        if (f.avg && *f.avg != 0.0)
            rates.push_back(*f.avg);
        else if (s.is_array() && s.size() > 5 && !is_empty(s[5]))
            rates.push_back(s[5]);
        else
            rates.push_back(0);
    }
    const double tgt = normalize::fps_target_from(rates);

    Json ok_clips = Json::object();
    std::unordered_map<QString, bool> ok;
    const bool with_target = !is_empty(target);
    const Json std_rest = rest_of(standard);
    for (const QString& c : sig_order) {
        const Json& s = sig_of(c);
        const Facts f = facts_of(c);
        bool v = false;
        if (with_target) {
            try {
                const Json info = _sig_to_info(s, f.br.value_or(0), f.key.value_or(true), f.avg.value_or(0.0));
                v = !info.is_null() && normalize::standard_reasons(info, target).isEmpty();
            } catch (...) {
                v = false;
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
        }
        ok[c] = v;
        append_new(ok_clips, c, v);
    }
    auto ok_of = [&](const QString& c) {
        const auto it = ok.find(c);
        return it != ok.end() && it->second;
    };

    Json copy_ok = Json::object();
    int copy_dropped = 0, copy_unknown = 0;
    if (opt.copy_strict) {
        std::unordered_map<QString, int> clip_track;
        for (int i = 0; i < int(per_track_raw.size()); ++i)
            for (const QString& c : per_track_raw[std::size_t(i)].second)
                clip_track[c] = i;
        std::unordered_set<QString> bad_avcc;
        std::vector<std::pair<Json, QStringList>> groups;
        std::unordered_map<Json, std::size_t, SigHash> group_ix;
        for (const QString& c : sig_order) {
            if (!ok_of(c))
                continue;
            const Json& s = sig_of(c);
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
        const std::size_t n_tr = per_track_raw.size();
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
        for (const QString& c : sig_order) {
            bool v = false;
            if (!bad_avcc.count(c) && ok_of(c) && pick) {
                try {
                    v = copy_key(sig_of(c)) == *pick;
                } catch (const std::exception&) {
                    v = false;
                }
            }
            cok[c] = v;
            append_new(copy_ok, c, v);
        }
        for (const QString& c : vote) {
            const auto it = cok.find(c);
            if (it == cok.end() || !it->second)
                ++copy_dropped;
            if (bad_avcc.count(c) && ok_of(c))
                ++copy_unknown;
        }
    }

    Json per_track = Json::array();
    for (const auto& [name, clips] : per_track_raw) {
        int same_t = 0;
        for (const QString& c : clips)
            same_t += ok_of(c) ? 1 : 0;
        Json e = Json::object();
        e["name"] = u8(name);
        e["dir"] = clips.isEmpty() ? std::string() : u8(dir_name(clips.first()));
        e["total"] = clips.size();
        e["same"] = same_t;
        e["diff"] = int(clips.size()) - same_t;
        per_track.push_back(std::move(e));
    }

    int same = 0;
    Json lowbr = Json::array(), badkey = Json::array();
    for (const QString& c : vote) {
        same += ok_of(c) ? 1 : 0;
        const Facts f = facts_of(c);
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
    r["total"] = total;
    r["same"] = same;
    r["standard"] = standard;
    r["standard_params"] = std::move(standard_params);
    r["best_params"] = std::move(best_params);
    r["per_track"] = std::move(per_track);
    r["ok_clips"] = std::move(ok_clips);
    r["copy_ok"] = std::move(copy_ok);
    r["copy_dropped"] = copy_dropped;
    r["copy_unknown"] = copy_unknown;
    r["lowbr"] = std::move(lowbr);
    r["badkey"] = std::move(badkey);
    return {std::move(r), std::move(cache)};
}

}  // namespace ovx::dedup
