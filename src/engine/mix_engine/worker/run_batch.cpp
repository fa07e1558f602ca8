// Combination batches: the batch set-up (output folder, mode parameters,
// batch state), the round of the card's space with what the folder already
// holds, the combination source, and the refill rounds between two passes.
#include "config/abort.h"
#include "common/threads.h"
#include "config/encoder_fallback.h"
#include "engine/mix_engine/generator/lead_quota.h"
#include "engine/mix_engine/join/qing_params.h"
#include "engine/mix_engine/join/stage_dirs.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/output_scan.h"
#include "engine/mix_engine/stores/round_queries.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "engine/mix_engine/worker/run_state.h"
#include "engine/model/track.h"

#include <filesystem>

namespace ovx::mix {

namespace tk = model::track_key;

namespace {

ComboSet united(const ComboSet& a, const ComboSet& b)
{
    ComboSet out = a;
    out.unite(b);
    return out;
}

}  // namespace

void MixWorker::batch_setup(RunState& st)
{
    quietly([] { enc_reset_batch(); });

    // Not guarded: a folder that cannot be made ends the run with its reason.
    std::filesystem::create_directories(std::filesystem::path(output_dir_.toStdString()));

    st.dedup = dedup_mode_;
    const Json& dp = opt_.dedup_params;
    if (dp.is_object() && dp.contains("double")) {
        // The older layout keyed by the retired mode names: taken as it is.
        const Json& entry = member(dp, u8(st.dedup).c_str());
        st.mode_params = st.dedup == QStringLiteral("direct") || is_empty(entry) ? Json::object() : entry;
    } else if (dp.is_object() && dp.contains(u8(st.dedup))) {
        const Json& entry = dp[u8(st.dedup)];
        st.mode_params = is_empty(entry) ? Json::object() : entry;
        if (st.dedup == QStringLiteral("qing"))
            st.mode_params = clean_qing_params(st.mode_params);
    } else {
        st.mode_params = is_empty(dp) ? Json::object() : dp;
    }
    st.target = count_;

    st.round_state = Json();
    st.dir_new = st.dir_emptied = false;
    st.dir_ok = true;
    st.round_used = opt_.used_combos ? *opt_.used_combos : ComboSet();
    st.dir_recorded.clear();
    st.dir_in_round.clear();
    st.used_names.clear();
    st.round_tried.clear();
    st.new_round_done = false;
}

void MixWorker::open_rounds(RunState& st)
{
    // Outputs a killed program published without their record, and records an
    // earlier batch had to keep, are written before anything is drawn; while
    // that cannot be done nothing is made.
    RecordTrouble why;
    int recovered = 0;
    if (!combo_history().recover_publications(&why, &recovered) || !combo_history().retry_pending(&why)) {
        records_failed(st, why);
        stop_batch(st, records_stop(why), false);  // records_failed said it
        st.blocked_base = united(st.round_used, st.dir_recorded);
        st.combos.clear();
        return;
    }
    if (recovered > 0)
        Q_EMIT status(QStringLiteral("↻ 补记了 %1 条上次没记上的成片组合记录").arg(recovered));
    // Stage folders a killed program left behind (after its publications were
    // recorded: an output still in one was never published); a running job's,
    // of this batch of all cards or of another process, stays.
    quietly([this] { sweep_stage_dirs(output_dir_); });

    bool dir_named = false;
    if (!round_key_.isEmpty()) {
        const RoundRun rr = begin_round_run(round_key_, output_dir_, round_adopt_key_);
        st.round_state = rr.state;
        st.dir_new = rr.dir_new;
        // One walk of the history gives both sets; no list of every record.
        RoundSets sets = round_sets(combo_history(), st.round_state, round_key_, round_adopt_key_, output_dir_);
        st.round_used = std::move(sets.round_used);
        st.dir_recorded = std::move(sets.dir_beyond_round);
        st.dir_in_round = std::move(sets.dir_in_round);
        dir_named = sets.dir_named;

        const OutputScan scan = scan_output_dir(output_dir_);
        st.used_names = scan.names;
        st.dir_ok = scan.ok;
        const QString dn = _norm_dir(output_dir_);
        st.dir_emptied = st.dir_ok && scan.n_videos == 0 && !dn.isEmpty() && dir_named;
        if (st.dir_emptied) {
            st.dir_recorded.clear();  // its outputs are gone: their combinations no longer block
            st.dir_in_round.clear();
        }
        if (!st.dir_ok)
            Q_EMIT status(QStringLiteral(
                "⚠ 产出目录读不出来（可能是网络盘掉线/被占用）—— 按现有组合记录保守处理，不当作搬空"));
        else if (st.dir_emptied)
            Q_EMIT status(QStringLiteral("↻ 产出目录已空（成片被移走）：先跑完本轮剩余，需要的话再按目标开新一轮"));
    }
    // Shared, not copied, when the round's set holds the folder's already.
    st.blocked_base = st.dir_recorded.isEmpty() ? st.round_used : united(st.round_used, st.dir_recorded);

    st.combos.clear();
    st.new_round_done = false;
    int guard = 0;
    for (;;) {
        st.combos = gen(st, st.target);
        if (!st.combos.empty())
            break;
        if (round_key_.isEmpty() || !(st.dir_new || st.dir_emptied) || st.new_round_done)
            break;
        if (has_unproduced_combos(tracks_, {&st.round_used}, opt_.per_track_spec, opt_.enabled, opt_.lead_tracks,
                                  opt_.mutex_groups))
            break;  // the round still has combinations; this folder's or today's limits hold them back
        begin_new_round(st);
        if (++guard > 2)
            break;
    }
    if (st.combos.empty() && all_made(st, {&st.blocked_base}))
        note_used_up(st);
}

bool MixWorker::all_made(const RunState& st, const std::vector<const ComboSet*>& made) const
{
    // Not today's use caps (the estimate names those) but this folder's
    // round: every combination the clips allow is made, and they allow any.
    // An output the folder holds under a combination's name is that
    // combination made, as the draw takes it: clips rewritten in place since
    // (the page's conversion) no longer match its record but would make it
    // again under the same name.
    // A clip held back while it was being written makes more once it is
    // whole: the folder is not used up. (Read between passes or under the
    // progress lock: no job adds to it then.)
    if (!st.held_back.isEmpty())
        return false;
    const TakenNames taken{opt_.name_fn, &st.used_names};
    return !has_unproduced_combos(tracks_, made, opt_.per_track_spec, opt_.enabled, opt_.lead_tracks,
                                  opt_.mutex_groups, opt_.fill_clips, taken) &&
           has_unproduced_combos(tracks_, {}, opt_.per_track_spec, opt_.enabled, opt_.lead_tracks, opt_.mutex_groups,
                                 opt_.fill_clips);
}

void MixWorker::note_used_up(RunState& st)
{
    BatchStop s;
    s.kind = BatchStop::Kind::used_up;
    s.folder = output_dir_;
    stop_batch(st, s);
}

void MixWorker::note_folder_full(RunState& st)
{
    if (st.stop || st.results.isEmpty() || canceled_.load() || is_aborted())
        return;
    bool full;
    {
        // The jobs are done: the lock is free, and the sets are asked where
        // they stand instead of being copied.
        std::lock_guard lk(st.prog_lock);
        full = all_made(st, {&st.round_used, &st.dir_recorded});
    }
    if (full)
        Q_EMIT folder_used_up();
}

void MixWorker::begin_new_round(RunState& st)
{
    {
        // The folder's whole set, on its own, from here on.
        std::lock_guard lk(st.prog_lock);
        for (const Combo& c : st.dir_in_round)
            st.dir_recorded.insert(c);
        std::vector<Combo>().swap(st.dir_in_round);
    }
    st.round_state = start_new_round(round_key_, output_dir_);
    st.new_round_done = true;
    // The new round avoids what this folder already holds.
    st.round_used = st.dir_recorded;
    st.blocked_base = united(st.round_used, st.dir_recorded);
    st.round_tried.clear();
    lead_state_ = LeadState();
}

std::vector<Combo> MixWorker::gen(RunState& st, long long n)
{
    // Use maps: per track when the run has them (a track that came in
    // without an identity gets one, starting with no uses), else the flat map.
    std::vector<Json> per_track;
    if (track_used_map_ && tracks_.is_array()) {
        Json& by_tid = *track_used_map_;
        for (Json& t : tracks_) {
            QString tid = id_text(member(t, tk::TID));
            if (tid.isEmpty() && t.is_object()) {
                tid = new_uid();
                t[tk::TID] = u8(tid);
                by_tid[u8(tid)] = Json::object();
            }
            const auto it = by_tid.find(u8(tid));
            per_track.push_back(it != by_tid.end() ? *it : Json::object());
        }
    }

    const ComboSet used = st.round_tried.isEmpty() ? st.blocked_base : united(st.blocked_base, st.round_tried);
    std::optional<LeadQuota> quota = lead_quota_of(tracks_, opt_.lead_tracks, st.target, &st.round_used);

    GenerateOptions o;
    o.per_track_spec = opt_.per_track_spec;
    o.enabled = opt_.enabled;
    o.strategy = opt_.strategy;
    o.use_counts = opt_.use_counts;
    if (track_used_map_)
        o.track_used = &per_track;
    else
        o.used_count = &used_live_flat_;
    o.return_plans = true;
    o.fill_clips = opt_.fill_clips;
    o.even_spread = opt_.even_spread;
    o.used_combos = &used;
    o.name_fn = opt_.name_fn;
    o.used_names = &st.used_names;
    o.lead_tracks = opt_.lead_tracks;
    o.lead_state = &lead_state_;
    o.lead_quota = quota ? &*quota : nullptr;
    o.mutex_groups = opt_.mutex_groups;
    GenerateResult res = generate_combos(tracks_, n, o);

    // Keep each plan, and count the handed-out clips at once so that the next
    // draw of this run sees them.
    for (const Combo& combo : res.combos) {
        const ComboPlan plan = res.plans.value(combo);
        combo_plans_.insert(combo, plan);
        for (const auto& [ti, clips] : plan) {
            Json* used_map = &used_live_flat_;
            if (track_used_map_) {
                QString tid;
                if (tracks_.is_array() && ti >= 0 && std::size_t(ti) < tracks_.size())
                    tid = id_text(member(tracks_[std::size_t(ti)], tk::TID));
                used_map = &(*track_used_map_)[u8(tid)];
            }
            for (const QString& c : clips)
                _used_bump(*used_map, c);
        }
    }
    return std::move(res.combos);
}

bool MixWorker::refill_round(RunState& st)
{
    ++st.refill_rounds;
    const auto missing = [&] { return st.target - static_cast<long long>(st.results.size()); };
    // What is known of why outputs are missing names itself in place of a
    // guess at the combinations.
    const auto cause = [&] {
        std::lock_guard lk(st.prog_lock);
        const QString known = shortfall_cause(st.tally, st.bad_clips);
        const QString held = went_without_text(st.held_back);
        return held.isEmpty() ? known : known.isEmpty() ? held : known + QStringLiteral("；") + held;
    };
    if (st.refill_rounds > 3) {
        const QString why = cause();
        if (why.isEmpty())
            Q_EMIT status(QStringLiteral("⚠ 补足 3 轮后仍差 %1 条（组合/素材受限），按实际出片").arg(missing()));
        else
            Q_EMIT status(QStringLiteral("⚠ 补足 3 轮后仍差 %1 条，按实际出片：%2").arg(missing()).arg(why));
        return false;
    }
    tracks_ = _drop_excluded(tracks_);  // clips reported bad in the last pass

    if (opt_.new_materials_cb && !src_dir_.isEmpty() && opt_.new_materials_cb()) {
        quietly([&] {
            Json fresh = _refresh_refill_tracks(_scan_refill_sources());
            tracks_ = std::move(fresh);
            Q_EMIT status(QStringLiteral("↻ 新素材已应用（传输完成）· 补足第 %1 轮").arg(st.refill_rounds));
        });
    }

    const long long need = missing();
    st.combos = gen(st, need);
    if (st.combos.empty()) {
        if (!round_key_.isEmpty() && (st.dir_new || st.dir_emptied) && !st.new_round_done &&
            !has_unproduced_combos(tracks_, {&st.round_used}, opt_.per_track_spec, opt_.enabled, opt_.lead_tracks,
                                   opt_.mutex_groups)) {
            begin_new_round(st);
            st.refill_rounds = 0;
            st.combos = gen(st, need);
            if (!st.combos.empty()) {
                Q_EMIT status(QStringLiteral("↻ 上一轮已跑完 ⇒ 按新目录开新一轮（避开本目录已出的）"));
                return true;
            }
        }
        const QString why = cause();
        if (why.isEmpty() && all_made(st, {&st.round_used, &st.dir_recorded}))
            note_used_up(st);
        if (why.isEmpty())
            Q_EMIT status(QStringLiteral("⚠ 本目录没有可新增的排列，已出 %1/%2（差 %3 条）")
                              .arg(st.results.size())
                              .arg(st.target)
                              .arg(missing()));
        else
            Q_EMIT status(QStringLiteral("⚠ 没有能再试的组合了，已出 %1/%2（差 %3 条）：%4")
                              .arg(st.results.size())
                              .arg(st.target)
                              .arg(missing())
                              .arg(why));
        return false;
    }
    Q_EMIT status(QStringLiteral("↻ 补足第 %1 轮：差 %2 条，重新生成 %3 条组合")
                      .arg(st.refill_rounds)
                      .arg(need)
                      .arg(st.combos.size()));
    return true;
}

}  // namespace ovx::mix
