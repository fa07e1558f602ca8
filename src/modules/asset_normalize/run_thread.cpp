/*
 * Carries one batch from the listing to its closing signal on its own thread. run_batch lists the
 * clips, probes them in precheck, checks the disk space, then goes through warmup and parallel to
 * finish; the steps pass records and counters along in one RunState that lives on run()'s stack.
 * The stop flag ties the threads together: stop() or a full disk raises it, and probes and steps
 * test it. An exception from a step ends in run(), which closes the batch as a stopped one.
 * Outside services go through seams_, with the real one where a seam is empty.
 */
#include "modules/asset_normalize/run_thread.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/clip_info.h"
#include "engine/normalize/collect.h"
#include "engine/normalize/tools.h"
#include "modules/asset_normalize/clip_probe.h"
#include "platform/file_writers.h"
#include "modules/asset_normalize/live_runs.h"
#include "modules/asset_normalize/norm_tables.h"
#include "modules/asset_normalize/publish.h"
#include "modules/asset_normalize/run_state.h"
#include "modules/asset_normalize/verify.h"
#include "platform/file_stamp.h"
#include "platform/sysinfo.h"

#include <QFileInfo>

namespace ovx::asset_normalize {

namespace {

long long rotate_code(const Json& r)
{
    if (is_empty(r))
        return 0;
    return require_int(r, "rotate");
}

}  // namespace

// Members are built in the order the header declares them, not the order written here. outdirs_ is
// declared after targets and seams_, so it can read both members after the parameters were moved
// from; declared above them, it would read objects not yet built.
RunTh::RunTh(QStringList targets_, bool use_gpu_, QString ovx_home_, bool skip_standard_, const Json& rotate_,
             const QString& out_root_, bool fill_, const Json& target_map_, RunSeams seams, QObject* parent)
    : QThread(parent),
      targets(std::move(targets_)),
      target_map(key_target_map(target_map_)),
      use_gpu(use_gpu_),
      ovx_home(std::move(ovx_home_)),
      skip_standard(skip_standard_),
      rotate(rotate_code(rotate_)),
      out_root(out_root_),
      fill(fill_),
      seams_(std::move(seams)),
      outdirs_(out_root_, rotate_code(rotate_), targets, seams_.today)
{
}

RunTh::~RunTh()
{
    // An owner that lets go of a running batch stops it first.
    if (isRunning()) {
        stop();
        // run() still uses the members of this object, and Qt ends the program when a running
        // QThread is destroyed, so the destructor blocks until run() has returned.
        wait();
    }
}

void RunTh::stop()
{
    // Raised before holders_ is read, so whatever tests _stopped() while the kills are under way
    // already sees the stop.
    stop_.store(true);
    std::vector<std::shared_ptr<platform::Child>> kill;
    quietly([&] {
        // The lock covers the copying alone. The kills come after its release, so a slow one holds
        // up nobody who needs plock_, and the shared_ptr copies keep each Child alive until then.
        std::lock_guard lock(plock_);
        for (const auto& h : holders_)
            if (auto p = h->get())
                kill.push_back(std::move(p));
    });
    // The process group and every descendant: ffmpeg and whatever it started.
    for (const auto& p : kill)
        quietly([&] { p->kill_tree(); });
}

int RunTh::running_jobs() const
{
    // Counts holders, including one whose get() gives null at the moment, so the number can be
    // higher than that of the processes stop() would end.
    std::lock_guard lock(plock_);
    return int(holders_.size());
}

std::optional<ClipInfo> RunTh::_probe_for_run(const QString& path)
{
    if (_stopped())
        return std::nullopt;
    const std::function<bool()> stop = [this] { return _stopped(); };
    // Taken before the probe, so that the check after it can tell whether the file changed in
    // between.
    const std::optional<platform::FileStamp> before = platform::file_stamp(path);
    std::optional<ClipInfo> info = seams_.probe ? seams_.probe(path, stop) : probe(path, false, false, stop);
    // A recording or a copy still under way reads at the length written so
    // far: its job says so and leaves it as it is.
    if (platform::still_being_written(path, before)) {
        // A growing file without a record still gets an object to carry the mark; precheck looks
        // for the mark and leaves such a clip out of both lists of unusable clips.
        ClipInfo marked = info ? *info : Json::object();
        if (!marked.is_object())
            marked = Json::object();
        marked[GROWING_KEY] = true;
        return marked;
    }
    if (!info || is_empty(*info))
        return info;
    if (!member(*info, "dur").is_null())
        return info;
    if (is_empty(member(*info, "w")) || is_empty(member(*info, "h")) || _stopped())
        return info;
    if (!normalize::not_video_reason(*info).isEmpty())
        return info;  // a picture decodes its one frame: no recovery for it
    // Stamped before the decode, so the mark describes the file as it was then; a file changed
    // during the decode no longer matches it.
    const std::optional<platform::FileStamp> st = platform::file_stamp(path);
    if (!st)
        return info;
    const bool decoded =
        seams_.decode_first_frame ? seams_.decode_first_frame(path, stop) : normalize::_decode_first_frame(path, stop);
    if (decoded)
        (*info)["_recovery_source_stat"] = Json::array({st->mtime_ns, st->size});
    return info;
}

QString RunTh::_owner_of(const QString& f) const
{
    return owner_of(f, targets);
}

std::optional<QString> RunTh::_outdir_for(const QString& f)
{
    return outdirs_.for_clip(f);
}

std::optional<NormTarget> RunTh::_target_of(const QString& f) const
{
    return target_of(f, target_map);
}

int RunTh::cpus() const
{
    if (seams_.cpu_count)
        return seams_.cpu_count();
    return platform::cpu_counts().logical;
}

double RunTh::free_gb_of(const QString& p) const
{
    return seams_.free_gb ? seams_.free_gb(p) : free_gb(p);
}

normalize::FingerprintStore& RunTh::fps() const
{
    // The seam's store is borrowed through a raw pointer: whoever passes one keeps it alive until
    // the run is over, as finish() may still save to it.
    return seams_.fp_store ? *seams_.fp_store : normalize::fp_store();
}

ConvertResult RunTh::convert(const QString& src, const ClipInfo& info, const ConvertOptions& opt)
{
    if (seams_.convert)
        return seams_.convert(src, info, use_gpu.load(), ovx_home, opt);
    // use_gpu is read anew for each clip, so a change made during the batch counts from the next
    // conversion on.
    return convert_one(src, info, use_gpu.load(), ovx_home, opt);
}

void RunTh::run()
{
    run_guarded(QStringLiteral("RunTh.run"), [this] {
        ThreadScope scope(QStringLiteral("RunTh"), false);
        const LiveRun live([this] { stop(); });
        // Declared outside the try, so that the handler can still reach the pool and the counters
        // gathered so far.
        RunState s;
        try {
            run_batch(s);
        } catch (...) {
            // Whatever went wrong, the batch ends like a stopped one: no
            // encoder left, no temporary product left, and finished_all, so
            // the page is never left locked.
            const QString why = exception_text(std::current_exception());
            stop_.store(true);
            abort_all(s);
            if (s.pool)
                quietly([&] { s.pool->shutdown(true); });
            // Comes after the pool's shutdown; the other way round, a job still at work could
            // leave a new temporary file behind.
            quietly([&] { clean_stale_tmp(targets); });
            normalize::_nfail(QStringLiteral("批处理异常：%1").arg(why));
            badskip.store(s.c.badskip);
            // The counters go out as far as they got, with aborted fixed to true: an exception
            // after 3 converted clips and 1 failure reports ok 3, failed 1, aborted.
            Q_EMIT finished_all(s.c.ok, s.c.skip, s.c.fail, true, s.seconds());
        }
    });
}

void RunTh::run_batch(RunState& s)
{
    // Start.
    _PROD_AVCC.clear();
    // This table and the one cleared above are not members, so entries of an earlier batch would
    // otherwise carry over into this one.
    _FINAL_TAKEN.clear();
    // Runs before the listing, so that leftovers it removes cannot be collected as footage.
    clean_stale_tmp(targets);
    {
        normalize::Footage found = normalize::collect_footage(targets);
        s.files = std::move(found.clips);
        _twins = std::move(found.twins);
    }
    s.total = int(s.files.size());
    quietly([&] {
        const normalize::Standard st = normalize::current_standard();
        normalize::_nlog(QStringLiteral("开始 | 文件夹 %1 个 | 文件 %2 个 | 目标 %3 | 编码器=%4 | 只转不达标=%5 | 模式=%6")
                             .arg(targets.size())
                             .arg(s.total)
                             .arg(QStringLiteral("%1x%2/%3fps/%4k").arg(st.W).arg(st.H).arg(st.FPS).arg(st.BITRATE_KBPS))
                             .arg(use_gpu.load() ? QStringLiteral("GPU优先") : QStringLiteral("CPU"))
                             .arg(skip_standard ? QStringLiteral("是") : QStringLiteral("否"))
                             .arg(rotate != 0 ? QStringLiteral("旋转") : QStringLiteral("统一规格")));
    });
    Q_EMIT progress(0, s.total, QStringLiteral("扫描参数…"));

    precheck(s);
    if (_stopped()) {
        badskip.store(0);
        normalize::_nlog(QStringLiteral("结束 | 预检已停止 · 用时 %1 秒").arg(textform::fixed(s.seconds(), 1)));
        Q_EMIT finished_all(0, 0, 0, true, s.seconds());
        // Returning here keeps finish() from running, so finished_all is emitted once.
        return;
    }

    s.par = par_for(cpus());

    // A volume already short of space stops the batch before any conversion.
    if (!s.files.isEmpty())
        free_space_low(s);

    // The result of the space check is not needed: a low disk has raised the stop flag, which
    // skips the warm-up below, and finish() reports the abort.
    _ref_map.clear();
    _own_fps.clear();
    _preheating = false;
    s.warm.clear();
    if (!s.files.isEmpty() && out_root.isEmpty() && !_stopped())
        warmup(s);

    parallel(s);
    finish(s);
}

void RunTh::precheck(RunState& s)
{
    s.infos.clear();
    if (!s.files.isEmpty()) {
        // Results arrive in the order the probes end. Each is stored under its task's index, which
        // keeps infos[i] the record of files[i].
        std::vector<std::optional<ClipInfo>> got(std::size_t(s.files.size()));
        bool pooled = false;
        try {
            core::CompletionPool<std::optional<ClipInfo>> pool(normalize::_scan_workers(), QStringLiteral("RunTh-probe"));
            for (const QString& f : s.files)
                pool.submit([this, f] { return _probe_for_run(f); });
            bool failed = false;
            while (auto d = pool.next()) {
                if (d->error || d->cancelled) {
                    // One failed probe spoils the pooled pass, but the loop goes on until the pool
                    // has nothing more to hand out.
                    failed = true;
                    pool.cancel_pending();
                    continue;
                }
                got[d->index] = std::move(*d->value);
            }
            pool.shutdown(true);
            pooled = !failed;
        } catch (...) {
            pooled = false;
        }
        // The pooled records count only as a whole: if 1 of 40 probes fails, all 40 clips are
        // probed again here. An exception in this second pass is not caught in precheck and ends
        // the batch through run().
        if (pooled) {
            s.infos = std::move(got);
        } else {
            // One after the other on this thread, in the order of the files.
            for (const QString& f : s.files)
                s.infos.push_back(_probe_for_run(f));
        }
    }
    // A stopped probe gives no record, just as an unreadable file does. Sorting such clips below
    // would call good files unusable.
    if (_stopped())
        return;

    _unusable = Unusable();
    _cut_copies = Unusable();
    for (std::size_t i = 0; i < s.infos.size() && i < std::size_t(s.files.size()); ++i) {
        if (s.infos[i] && json_truthy(member(*s.infos[i], GROWING_KEY)))
            continue;  // its job names it: still being written
        QString why = precheck_reason(s.infos[i]);
        if (!s.infos[i])
            why = unreadable_reason(s.files[qsizetype(i)]);  // what the file is, when it can tell
        // A copy cut before its index fails as every cut copy does.
        if (why == CLIP_CUT_SHORT_TEXT)
            _cut_copies.add(s.files[qsizetype(i)], why);
        else if (!why.isEmpty())
            _unusable.add(s.files[qsizetype(i)], why);
    }
    if (!_unusable.empty())
        normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("预检：%1 个素材转不了，已跳过（不计失败）：%2")
                                                     .arg(_unusable.size())
                                                     .arg(_unusable.entry_texts().join(QStringLiteral("、"))));
    // Counted into a local first, so that a count that throws leaves 0 for the page.
    int lowq = 0;
    quietly([&] { lowq = low_density_count(s.infos); });
    lowq_count.store(lowq);
}

bool RunTh::free_space_low(RunState& s)
{
    // The tightest volume decides: with 40 GB and 3 GB free, 3 is compared with the limit. Exactly
    // the limit still passes.
    double lowest = 999.0;
    for (const QString& p : free_space_paths(out_root, targets))
        lowest = std::min(lowest, free_gb_of(p));
    if (lowest >= MIN_FREE_GB)
        return false;
    normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("磁盘剩余不足 %1GB（已处理 %2 个），整批自动中止")
                                                 .arg(textform::fixed(MIN_FREE_GB, 0))
                                                 .arg(s.c.done));
    // Raises the flag alone, without the kills of stop(), so this step ends no encoder that is
    // already running.
    stop_.store(true);
    s.c.aborted = true;
    // There is no pool yet when run_batch makes its check ahead of the warm-up.
    if (s.pool)
        s.pool->cancel_pending();
    return true;
}

void RunTh::finish(RunState& s)
{
    if (s.fps2_dirty)
        quietly([&] { fps().save(s.fps2, ovx_home); });
    quietly([&] { clean_stale_tmp(targets); });
    badskip.store(s.c.badskip);
    quietly([&] {
        // One failure or an abort is enough for the warning tag; skipped and unusable clips leave
        // the line a normal one.
        const bool warn = s.c.fail > 0 || s.c.aborted;
        normalize::_nlog(QStringLiteral("结束 | 成功 %1 · 跳过 %2 · 失败 %3 · 转不了 %4 · 中止=%5 · 用时 %6 秒")
                             .arg(s.c.ok)
                             .arg(s.c.skip)
                             .arg(s.c.fail)
                             .arg(s.c.badskip)
                             .arg(s.c.aborted ? QStringLiteral("是") : QStringLiteral("否"))
                             .arg(textform::fixed(s.seconds(), 1)),
                         warn ? QStringLiteral("[WARN]") : QStringLiteral("[NORM]"));
    });
    Q_EMIT finished_all(s.c.ok, s.c.skip, s.c.fail, s.c.aborted, s.seconds());
}

}  // namespace ovx::asset_normalize
