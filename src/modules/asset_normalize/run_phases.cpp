// The batch's per-clip job, its warm-up (one reference clip per target,
// converted alone) and its parallel phase.
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/clip_info.h"
#include "engine/normalize/tools.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/norm_tables.h"
#include "modules/asset_normalize/run_state.h"
#include "modules/asset_normalize/run_thread.h"
#include "modules/asset_normalize/verify.h"

#include <QFileInfo>

namespace ovx::asset_normalize {

namespace {

QString base_name(const QString& p)
{
    return p.isEmpty() ? QString() : QFileInfo(p).fileName();
}

QString target_key_of(const std::optional<NormTarget>& t)
{
    return normalize::target_key(normalize::eff_target(t ? *t : Json()));
}

// A stored value as a list of fingerprints (a single value is one).
Json as_list(const Json& v)
{
    if (v.is_array())
        return v;
    if (is_empty(v))
        return Json::array();
    return Json::array({v});
}

// The avcC fingerprint most of the clips hold (the first met of equal
// counts); a clip whose fingerprint does not read counts for none.
QString commonest_fingerprint(const std::vector<std::optional<ClipInfo>>& infos, const QList<int>& idx)
{
    QList<QPair<QString, int>> counts;
    for (const int i : idx) {
        const std::optional<ClipInfo>& info = infos[std::size_t(i)];
        const Json& a = info ? member(*info, "avcc") : Json();
        if (!a.is_string())
            continue;
        const QString fp = textform::strip(qs(a.get_ref<const std::string&>()));
        if (fp.isEmpty())
            continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == fp; });
        if (it == counts.end())
            counts.append({fp, 1});
        else
            ++it->second;
    }
    QPair<QString, int> best;
    for (const auto& c : counts)
        if (c.second > best.second)
            best = c;
    return best.first;
}

// The batch read the clip while it was still being written.
bool still_written(const ClipInfo& info)
{
    return json_truthy(member(info, GROWING_KEY));
}

// Whether the clip's fingerprint is one of `own`, those of the page's products.
bool own_product(const ClipInfo& info, const Json& own)
{
    const Json& a = member(info, "avcc");
    if (!a.is_string())
        return false;
    const QString fp = textform::strip(qs(a.get_ref<const std::string&>()));
    return !fp.isEmpty() && reference_list(own).contains(fp);
}

}  // namespace

RunTh::JobResult RunTh::_job(const QString& f, const std::optional<ClipInfo>& info)
{
    if (_stopped())
        return {QStringLiteral("stopped"), f, {}};
    // Still being written when the batch read it: left as it is, in the
    // words of a source that changed under the batch.
    if (info && still_written(*info))
        return {QStringLiteral("failed"), f, SRC_CHANGED_TEXT};
    const QString why = _unusable.reason(f);
    if (!why.isEmpty())
        return {QStringLiteral("unusable"), f, why};
    if (_cut_copies.contains(f))
        return {QStringLiteral("failed"), f, CLIP_CUT_SHORT_TEXT};
    if (!info)
        return {QStringLiteral("unusable"), f, unreadable_reason(f)};

    // Only a clip a player shows landscape is turned, whatever the code.
    long long rot = rotate;
    if (rot != 0 && !normalize::shown_landscape(*info))
        rot = 0;
    const std::optional<NormTarget> target = _target_of(f);
    const Json target_json = target ? *target : Json();
    Json ref;
    if (!_preheating.load()) {
        const auto it = _ref_map.constFind(target_key_of(target));
        if (it != _ref_map.constEnd() && !is_empty(*it))
            ref = *it;
    }
    // In place, a clip is left alone only when a card can join it by copy with
    // this batch's products; a batch into an export root leaves out what meets
    // the standard (it writes nothing for it).
    if (skip_standard && rot == 0 && !_preheating.load()) {
        if (out_root.isEmpty()) {
            const QStringList why = copy_ready_reasons(*info, target_json, ref, f);
            if (why.isEmpty() && !reference_list(ref).isEmpty())
                return {QStringLiteral("skipped"), f, QStringLiteral("已达标")};
            // Its data ends early: no product can be as long as it claims.
            if (why == QStringList{CLIP_CUT_SHORT_TEXT})
                return {QStringLiteral("failed"), f, CLIP_CUT_SHORT_TEXT};
            // A product of the page that differs from this batch's products
            // in its parameter sets alone is named, not converted again: each
            // re-encode of a product wears its picture down.
            if (why == QStringList{SPS_OTHER_TEXT} && own_product(*info, _own_fps.value(target_key_of(target)))) {
                normalize::_nwarn(QStringLiteral("规整"),
                                  QStringLiteral("%1 | 文件=%2").arg(OWN_PRODUCT_OTHER_SPS_TEXT, base_name(f)));
                return {QStringLiteral("skipped"), f, OWN_PRODUCT_OTHER_SPS_TEXT};
            }
        } else if (clip_is_standard(*info, target_json, ref, f)) {
            return {QStringLiteral("skipped"), f, QStringLiteral("已达标")};
        }
    }

    auto holder = std::make_shared<ProcHolder>();
    {
        std::lock_guard lock(plock_);
        holders_.push_back(holder);
    }
    struct Release {
        RunTh* th;
        std::shared_ptr<ProcHolder> h;
        ~Release()
        {
            std::lock_guard lock(th->plock_);
            std::erase(th->holders_, h);
        }
    } release{this, holder};

    ConvertOptions opt;
    opt.stop_flag = [this] { return _stopped(); };
    opt.proc_holder = holder;
    opt.rotate = rot;
    opt.out_dir = _outdir_for(f).value_or(QString());
    opt.fill = fill;
    opt.target = target_json;
    opt.ref_avcc = ref;
    opt.allow_fallback = true;
    opt.twins = _twins.value(f);
    const ConvertResult r = convert(f, *info, opt);
    return {r.status, f, r.text};
}

void RunTh::warmup(RunState& s)
{
    Json fps_map = fps().load(ovx_home);
    bool fps_dirty = false;
    const auto groups = warmup_groups(s.files, s.infos, _unusable,
                                      [this](const QString& f) { return target_key_of(_target_of(f)); });
    for (const auto& [key, idx] : groups) {
        const std::string k = u8(key);
        if (!is_empty(member(fps_map, k.c_str())))
            _ref_map.insert(key, fps_map[k]);
        Json ref0;
        if (const auto it = _ref_map.constFind(key); it != _ref_map.constEnd() && !is_empty(*it))
            ref0 = *it;

        QList<int> cands;
        // The group's clips but those whose data ends early: a clip left out
        // of the batch sways none of its judgements (which clip to convert
        // first, the fingerprint the rest are held against).
        QList<int> whole;
        for (const int i : idx) {
            // No reference is made of a file still being written.
            if (s.infos[std::size_t(i)] && still_written(*s.infos[std::size_t(i)]))
                continue;
            bool standard = false;
            bool cut = source_cut_short(*s.infos[std::size_t(i)]);
            if (skip_standard && !cut) {
                // A record the standard test cannot read counts as one to convert.
                quietly([&] {
                    const std::optional<NormTarget> t = _target_of(s.files[i]);
                    // Without a reference the fingerprint is not asked: a clip
                    // that would be left alone but for it is no candidate.
                    const QStringList why =
                        copy_ready_reasons(*s.infos[std::size_t(i)], t ? *t : Json(), ref0, s.files[i]);
                    standard = why.isEmpty();
                    // No product of it can pass: it is no reference clip.
                    cut = why == QStringList{CLIP_CUT_SHORT_TEXT};
                });
            }
            if (!cut)
                whole << i;
            if (!standard && !cut)
                cands << i;
        }
        int pick = -1;
        if (!cands.isEmpty()) {
            pick = pick_smallest(cands, [&](int i) { return rank_of(s.infos[std::size_t(i)], s.files[i]); });
        } else if (whole.isEmpty()) {
            continue;  // every clip of the group ends early: each job says so
        } else if (reference_list(ref0).isEmpty()) {
            pick = pick_smallest(whole, [&](int i) -> std::array<long long, 3> {
                const QFileInfo fi(s.files[i]);
                if (!fi.exists())
                    throw std::runtime_error("the clip is gone");
                return {fi.size(), 0, 0};
            });
        } else {
            // Every clip joins by copy with a product of the target; the
            // batch keeps them when they share one fingerprint and converts
            // those that carry another.
            _ref_map.insert(key, u8(commonest_fingerprint(s.infos, whole)));
            continue;
        }

        const QString path = s.files[pick];
        JobResult r;
        _preheating = true;
        try {
            Q_EMIT progress(0, s.total, QStringLiteral("先转一个定基准…"));
            r = _job(path, s.infos[std::size_t(pick)]);
        } catch (...) {
            r = {QStringLiteral("failed"), path, QStringLiteral("异常 %1").arg(exception_text(std::current_exception()))};
        }
        _preheating = false;
        s.warm.insert(pick);
        if (r.status != u"stopped")
            ++s.c.done;

        if (r.status.startsWith(u"converted")) {
            ++s.c.ok;
            s.c.streak = 0;
            Q_EMIT file_done(r.path, r.status, QString());
            QString fp;
            quietly([&] {
                const std::optional<ClipInfo> got =
                    seams_.probe ? seams_.probe(r.path, {}) : probe(r.path, false, false);
                if (got && !is_empty(*got) && !is_empty(member(*got, "avcc")))
                    fp = str_of(member(*got, "avcc"));
            });
            if (!fp.isEmpty()) {
                _ref_map.insert(key, u8(fp));
                Json list = as_list(member(fps_map, k.c_str()));
                if (std::find(list.begin(), list.end(), Json(u8(fp))) == list.end()) {
                    list.push_back(u8(fp));
                    if (list.size() > std::size_t(normalize::FP_KEEP))
                        list.erase(list.begin() + normalize::FP_KEEP, list.end());
                    fps_map[k] = list;
                    fps_dirty = true;
                } else {
                    fps_map[k] = list;
                }
            }
            if (r.status.contains(QStringLiteral("·CPU")) && use_gpu.load())
                use_gpu = false;
        } else if (r.status == u"stopped") {
            s.c.aborted = true;
            break;
        } else {
            ++s.c.fail;
            normalize::_nfail(r.reason, QStringLiteral("规整"),
                              QStringLiteral("文件=%1 | 阶段=预热").arg(base_name(r.path)));
            Q_EMIT file_done(r.path, QStringLiteral("failed"), r.reason);
            if (use_gpu.load() && (r.reason.contains(QStringLiteral("显卡")) || r.reason.contains(QStringLiteral("ffmpeg"))))
                use_gpu = false;
        }
        Q_EMIT progress(std::min(s.c.done, s.total), s.total, base_name(path));
    }
    // What the store held, with what the warm-up added: the page's products.
    for (const auto& [key, idx] : groups) {
        const std::string k = u8(key);
        if (!is_empty(member(fps_map, k.c_str())))
            _own_fps.insert(key, as_list(fps_map[k]));
    }
    if (fps_dirty)
        quietly([&] { fps().save(fps_map, ovx_home); });
}

void RunTh::abort_all(RunState& s)
{
    if (s.pool)
        quietly([&] { s.pool->cancel_pending(); });
    stop();
}

void RunTh::parallel(RunState& s)
{
    s.fps2 = fps().load(ovx_home);
    s.fps2_dirty = false;
    std::vector<std::pair<QString, std::optional<ClipInfo>>> jobs;
    if (!s.c.aborted)
        for (int i = 0; i < s.files.size(); ++i)
            if (!s.warm.count(i))
                jobs.emplace_back(s.files[i], std::size_t(i) < s.infos.size() ? s.infos[std::size_t(i)] : std::nullopt);

    s.pool = std::make_unique<ConvPool>(std::max(1, s.par), QStringLiteral("RunTh-job"));
    for (auto& [f, info] : jobs)
        s.pool->submit([this, f = f, info = info] { return _job(f, info); });

    while (auto d = s.pool->next()) {
        if (d->cancelled)
            continue;
        JobResult r = d->error ? JobResult{QStringLiteral("failed"), QString(),
                                           QStringLiteral("异常 %1").arg(exception_text(d->error))}
                               : std::move(*d->value);
        const ResultReport rep = count_result(s.c, r.status, r.reason);
        if (rep.emit_file_done)
            Q_EMIT file_done(r.path, rep.status, rep.reason);
        if (rep.failed)
            normalize::_nfail(r.reason, QStringLiteral("规整"),
                              QStringLiteral("文件=%1 | 文件夹=%2")
                                  .arg(base_name(r.path),
                                       r.path.isEmpty() ? QString() : QFileInfo(QFileInfo(r.path).absolutePath()).fileName()));
        if (rep.converted) {
            quietly([&] {
                const QString fp = _PROD_AVCC.take(r.path);
                if (fp.isEmpty())
                    return;
                const std::string key = u8(target_key_of(_target_of(r.path)));
                Json list = as_list(member(s.fps2, key.c_str()));
                if (std::find(list.begin(), list.end(), Json(u8(fp))) == list.end()) {
                    list.push_back(u8(fp));
                    // The store keeps the first four; this map hands on six at most.
                    if (list.size() > 6)
                        list.erase(list.begin() + 6, list.end());
                    s.fps2[key] = list;
                    s.fps2_dirty = true;
                }
            });
        }
        if (rep.progressed)
            Q_EMIT progress(std::min(s.c.done, s.total), s.total, base_name(r.path));

        // Abort rules.
        const QString reason = abort_rule_text(s.c, _stopped());
        if (!reason.isEmpty() || _stopped()) {
            if (!reason.isEmpty())
                normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("整批自动中止：") + reason);
            s.c.aborted = true;
            stop_.store(true);
            s.pool->cancel_pending();
        }
        if (free_space_due(s.c.done, !targets.isEmpty()))
            free_space_low(s);
    }
    s.pool->shutdown(true);
}

}  // namespace ovx::asset_normalize
