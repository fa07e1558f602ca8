// The card analysis driver, with its gathering and probing phases.
#include "engine/dedup_engine/analysis/analysis.h"

#include "common/formatting.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/core/ordered_pool.h"
#include "engine/core/stat_memo.h"
#include "engine/dedup_engine/analysis/analysis_state.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/dedup_engine/analysis/signature.h"
#include "engine/model/probe.h"
#include "engine/model/track.h"
#include "engine/normalize/footage_words.h"
#include "platform/file_stamp.h"
#include "platform/sysinfo.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ovx::dedup {

namespace detail {

// A positive workers setting is held between 2 and 8. Otherwise half the logical processors are
// used, between 2 and 6: 8 give 4, 16 give 6, and an unknown count is taken as 4 and gives 2.
int analysis_pool_size(int workers, int logical_processors)
{
    if (workers > 0)
        return std::max(2, std::min(workers, 8));
    const int p = logical_processors > 0 ? logical_processors : 4;
    return std::max(2, std::min(6, p / 2));
}

}  // namespace detail

namespace analysis_detail {

// A clip that gather gave no relative name gets an empty one in its key.
std::optional<QString> AnalysisState::key_of(const QString& clip) const
{
    const auto it = rel.find(clip);
    return _sig_cache_key(clip, it == rel.end() ? QString() : it->second);
}

void AnalysisState::put_sig(const QString& clip, Json sig)
{
    sigs.insert_or_assign(clip, std::move(sig));
}

const Json& AnalysisState::sig_of(const QString& clip) const
{
    // Never destroyed: handed out by reference to whoever reads a signature.
    static const Json& null_value = *new Json;
    const auto it = sigs.find(clip);
    return it == sigs.end() ? null_value : it->second;
}

Facts AnalysisState::facts_of(const QString& clip) const
{
    const auto it = facts.find(clip);
    return it == facts.end() ? Facts{} : it->second;
}

// Modification time in whole seconds, then size. A file that cannot be examined gives (0, 0), so
// callers need no separate case. It goes through the short memo of fast_stat, so a change within
// the last moments may not show yet.
std::pair<long long, long long> stamp_of(const QString& clip)
{
    const auto st = core::fast_stat(clip);
    return st ? std::make_pair(st->mtime_s, st->size) : std::make_pair(0LL, 0LL);
}

// Sorts the tracks' clips into the lists the later steps use. Clips of disabled tracks enter
// all_clips, rel and sig_order, but only enabled tracks enter per_track and vote.
void gather(AnalysisState& st)
{
    if (!st.tracks.is_array())
        return;
    for (const Json& t : st.tracks) {
        if (!t.is_object())
            continue;
        const model::TrackView track(t);
        const QString name = track.name();
        const QStringList clips = track.clips();
        st.all_clips << clips;
        if (track.enabled()) {
            st.per_track.emplace_back(name, clips);
            st.vote << clips;
        }
        if (!clips.isEmpty()) {
            // The folder of the first clip stands for the whole track, with the track's name when
            // there is none. A clip found in several tracks keeps the name from the last one.
            QString folder = base_name(dir_name(clips.first()));
            if (folder.isEmpty())
                folder = name;
            for (const QString& c : clips)
                st.rel[c] = folder + QLatin1Char('/') + base_name(c);
        }
    }
    // Counts a clip as often as enabled tracks list it, unlike sig_order below, which holds each
    // clip once in order of first appearance.
    st.total = int(st.vote.size());
    std::unordered_set<QString> seen;
    for (const QString& c : st.all_clips)
        if (seen.insert(c).second)
            st.sig_order << c;
}

namespace {

// The defaults double as the result of a failed probe: null signature, zero rates and a first
// frame taken as a key frame.
struct ProbeResult {
    Json sig;  // null after a failure
    long long br = 0;
    bool key = true;
    double avg = 0.0;
    double dur = 0.0;
    std::optional<QString> bar;
    bool cut = false;
};

// Turns every failure into a default result instead of throwing, because a throw inside
// run_ordered would end the probing of all remaining clips. One unreadable file thus costs only
// its own facts.
ProbeResult probe_one(const QString& path, const ProbeFn& probe, const FirstKeyFn& first_key)
{
    try {
        const ProbeInfo info = probe ? probe(path) : probe_video(path);
        const model::ProbeView pv(info);
        const std::optional<bool> fk = pv.first_is_key();
        // The separate look at the first frame is made only when the probe did not already tell.
        const bool key = fk ? *fk : (first_key ? first_key(path) : first_frame_is_key(path));
        ProbeResult r;
        r.sig = clip_signature(info);
        r.br = pv.bit_rate();
        r.key = key;
        r.avg = pv.avg_fps_or_fps();
        r.dur = pv.length();  // as it plays, from its first moment (the picker shows it)
        r.bar = normalize::copy_bar_words(info);
        // Guarded on its own, so that a throw here leaves cut false and does not discard the facts
        // gathered above.
        quietly([&] { r.cut = pv.holds_less(); });
        return r;
    } catch (...) {
        return ProbeResult{};
    }
}

}  // namespace

void probe_missing(AnalysisState& st)
{
    const AnalyzeOptions& opt = st.opt;
    // Clips not missing count as done from the start: 50 in total with 12 missing starts at 38,
    // reports that, then 40 and 50.
    int done = st.total - int(st.miss.size());
    auto report = [&](int d) {
        if (!opt.on_progress)
            return;
        quietly([&] { opt.on_progress(d, st.total); });
    };
    if (done > 0)
        report(done);
    if (st.miss.isEmpty())
        return;
    const int threads = detail::analysis_pool_size(opt.workers, platform::cpu_counts().logical);
    // Results arrive in index order, so this is also the index of the first clip without one.
    std::size_t taken = 0;
    // run_ordered calls this on the calling thread only, so st is written without a lock.
    auto take = [&](std::size_t i, ProbeResult&& r) {
        const QString& c = st.miss.at(qsizetype(i));
        st.put_sig(c, std::move(r.sig));
        Facts& f = st.facts[c];
        f.br = r.br;
        f.key = r.key;
        f.avg = r.avg;
        f.dur = r.dur;
        f.bar = std::move(r.bar);
        f.cut = r.cut;
        ++done;
        ++taken;
        if ((done > 0 && done % 20 == 0) || done == st.total)
            report(done);
    };
    // Also called from the pool's threads. A callback that throws counts as no request to stop.
    auto stop_asked = [&] {
        bool stop = false;
        quietly([&] { stop = opt.should_stop && opt.should_stop(); });
        return stop;
    };
    auto probe_at = [&](std::size_t i) {
        // A throw ends the pool: no further clip is claimed.
        if (stop_asked())
            throw AnalysisStopped();
        return probe_one(st.miss.at(qsizetype(i)), opt.probe, opt.first_frame_is_key);
    };
    // The pool swallows what a job throws, so AnalysisStopped cannot come out of it. The loop
    // below calls probe_at again on this thread, where the question is asked anew and the
    // exception reaches the caller.
    if (!core::run_ordered<ProbeResult>(std::size_t(st.miss.size()), threads, probe_at, take)) {
        // The pool stopped early: asked to, or no thread could be made. In
        // the second case the rest one by one here, so no clip is taken for a
        // failed probe.
        for (std::size_t i = taken; i < std::size_t(st.miss.size()); ++i)
            take(i, probe_at(i));
    }
}

}  // namespace analysis_detail

CardAnalysisRun analyze_card_params(const Json& tracks, Json cache, const AnalyzeOptions& opt)
{
    using namespace analysis_detail;
    AnalysisState st(tracks, std::move(cache), opt);
    gather(st);
    // With no clip on an enabled track the cache goes back without the steps below having run.
    if (st.total == 0) {
        Json r = Json::object();
        r["total"] = 0;
        r["same"] = 0;
        r["standard"] = nullptr;
        r["per_track"] = Json::array();
        r["ok_clips"] = Json::object();
        return {std::move(r), std::move(st.cache)};
    }
    // The steps hand data on through st, so their order matters: probe_missing works on st.miss
    // and leaves signatures and facts in st for the steps after it.
    prepare_cache(st);
    look_up_cache(st);
    probe_missing(st);
    write_back_cache(st);
    Json result = decide(st);
    return {std::move(result), std::move(st.cache)};
}

// Takes out the clips listed in cut_clips whose file still has the size and time recorded there. A
// file changed or gone since then stays in its track.
Json drop_cut_clips(Json tracks, const Json& analysis)
{
    const Json& cut = member(analysis, "cut_clips");
    if (!cut.is_object() || cut.empty() || !tracks.is_array())
        return tracks;
    // Read afresh, once per clip: the file a copy made again is another file.
    std::unordered_map<std::string, bool> still;
    auto still_cut = [&](const std::string& clip) {
        const auto known = still.find(clip);
        if (known != still.end())
            return known->second;
        bool v = false;
        // An entry is a pair of size and modification time in whole seconds. With another shape
        // the clip counts as not cut and is kept.
        if (const auto e = cut.find(clip); e != cut.end() && e->is_array() && e->size() == 2) {
            const std::optional<platform::FileStamp> now = platform::file_stamp(qs(clip));
            // The nanoseconds are cut to seconds to match the record: 5900000000 becomes 5.
            v = now && Json(now->size) == (*e)[0] && Json(now->mtime_ns / 1000000000) == (*e)[1];
        }
        still.emplace(clip, v);
        return v;
    };
    for (Json& t : tracks) {
        if (!t.is_object() || !member(t, "clips").is_array())
            continue;
        Json kept = Json::array();
        for (const Json& c : t["clips"])
            if (!c.is_string() || !still_cut(c.get_ref<const std::string&>()))
                kept.push_back(c);
        // Taken before the move on the next line, which would leave kept without its clips.
        t["count"] = kept.size();
        t["clips"] = std::move(kept);
    }
    return tracks;
}

}  // namespace ovx::dedup
