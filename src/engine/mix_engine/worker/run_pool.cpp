// The job pool: the batch's job count, the passes of jobs (one per
// combination), the booking of every finished job on the worker's thread, and
// the guards on free disk space and machine load.
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/abort.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"
#include "engine/model/track.h"
#include "platform/disks.h"
#include "platform/paths.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace ovx::mix {

namespace tk = model::track_key;

namespace {

constexpr double GIB = 1073741824.0;

// The use counts of a booked output reach mix_used.json within a second of its
// publication: the saver waits half of that to put the uses of the outputs
// that follow into the same write, the other half is the write's.
constexpr double USES_SAVED_WITHIN_S = 0.5;

struct Finished {
    std::optional<JobResult> result;
    std::exception_ptr error;
};

// The threads of one pass. Jobs start in list order, each on the next free
// thread; the caller takes finished jobs as they come. Shutting down starts no
// further job and waits for the running ones.
class PassPool {
public:
    using Job = std::function<JobResult(const Combo&, int)>;

    PassPool(long long threads, const std::vector<Combo>& combos, Job job)
        : combos_(combos), job_(std::move(job)), unfinished_(combos.size())
    {
        const std::size_t n = std::min<std::size_t>(combos.size(), std::size_t(std::max(1LL, threads)));
        try {
            for (std::size_t t = 0; t < n; ++t)
                threads_.emplace_back([this] { work(); });
        } catch (...) {
            shut_down();
            throw;
        }
    }
    ~PassPool() { shut_down(); }
    PassPool(const PassPool&) = delete;
    PassPool& operator=(const PassPool&) = delete;

    // Jobs not yet handed to the caller, finished or not.
    std::size_t unfinished() const { return unfinished_; }

    // Waits, without a time limit, until at least one job has finished.
    std::vector<Finished> wait_some()
    {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !done_.empty(); });
        std::vector<Finished> out;
        out.swap(done_);
        unfinished_ -= out.size();
        return out;
    }

    void shut_down()
    {
        {
            std::lock_guard lk(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }

    // After shut_down: the jobs that finished but were never handed over.
    std::vector<Finished> take_rest()
    {
        std::lock_guard lk(mu_);
        std::vector<Finished> out;
        out.swap(done_);
        return out;
    }

private:
    void work()
    {
        std::optional<ThreadScope> scope;
        quietly([&] { scope.emplace(QStringLiteral("MixWorker.job"), true); });
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lk(mu_);
                if (stop_ || next_ >= combos_.size())
                    return;
                i = next_++;
            }
            Finished f;
            try {
                f.result = job_(combos_[i], int(i));
            } catch (...) {
                f.error = std::current_exception();
            }
            std::shared_ptr<EventFlag> handed_over;
            if (f.result)
                handed_over = std::exchange(f.result->handed_over, nullptr);
            {
                std::lock_guard lk(mu_);
                done_.push_back(std::move(f));
            }
            cv_.notify_all();
            if (handed_over)
                handed_over->set();
        }
    }

    const std::vector<Combo>& combos_;
    Job job_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t next_ = 0;
    bool stop_ = false;
    std::vector<Finished> done_;
    std::size_t unfinished_;
    std::vector<std::thread> threads_;
};

}  // namespace

void MixWorker::fix_parallel(RunState& st)
{
    long long n = parallel_;
    quietly([&] {
        const std::optional<int> hint = seams_.readings.parallel_hint();
        if (hint && *hint != 0 && n > *hint)
            n = *hint;
    });
    quietly([&] {
        const std::optional<std::uint64_t> avail = seams_.readings.memory_available();
        if (!avail)
            return;
        const long long mem_cap = std::max(1LL, static_cast<long long>(double(*avail) / GIB / 0.7));
        n = std::min(n, mem_cap);
    });
    st.parallel = n;
}

void MixWorker::pool_setup(RunState& st)
{
    st.results.clear();
    st.final_dedup = st.dedup == QStringLiteral("final") || st.dedup == QStringLiteral("qing");
    st.fill_set.clear();
    if (opt_.fill_clips)
        for (const QString& c : *opt_.fill_clips)
            st.fill_set.insert(c);
    st.done_count = 0;
    st.name_skips.clear();
    st.sem = std::make_unique<JobSlots>(st.parallel);
    cur_parallel_ = st.parallel;
    st.guard = LoadGuard();
    st.cpu_probe = 0.0;
    st.refill_rounds = 0;
    st.last_tmp_flush = st.last_tmp_cap = run_clock_s();
}

void MixWorker::run_passes(RunState& st)
{
    while (!st.combos.empty() && static_cast<long long>(st.results.size()) < st.target && !canceled_.load() &&
           st.refill_rounds <= 3) {
        run_one_pass(st);
        if (canceled_.load())
            break;
        if (!records_writable(st)) {
            // No output the batch could not record: it ends here, and says why.
            stop_for_records(st);
            break;
        }
        if (static_cast<long long>(st.results.size()) < st.target) {
            if (!refill_round(st))
                break;
        } else {
            st.combos.clear();
        }
    }
}

void MixWorker::start_scratch_upkeep(RunState& st)
{
    quietly([&] {
        const double now = run_clock_s();
        if (now - st.last_tmp_flush > 120.0) {
            st.last_tmp_flush = now;
            start_thread(QStringLiteral("MixWorker.tmp_flush"), true, [] { flush_pending_tmp(60); });
        }
        if (now - st.last_tmp_cap > 600.0) {
            st.last_tmp_cap = now;
            start_thread(QStringLiteral("MixWorker.tmp_cap"), true, [] { clean_stale_join_tmp(60, {}, 5000); });
        }
    });
}

void MixWorker::run_one_pass(RunState& st)
{
    start_scratch_upkeep(st);
    Q_EMIT status(QStringLiteral("并行 %1 条 · 补位中（本轮 %2 条，已出 %3/%4）")
                      .arg(st.parallel)
                      .arg(st.combos.size())
                      .arg(st.results.size())
                      .arg(st.target));

    const std::vector<Combo> combos = st.combos;
    // Joins that may copy their clips: the heads of their first clips are
    // decoded once, in one run beside the first joins, instead of with every
    // output's check.
    st.heads.reset();
    if (!st.final_dedup && !compress())
        quietly([&] {
            QStringList firsts;
            for (const Combo& c : combos)
                if (!c.isEmpty() && !firsts.contains(c.first()))
                    firsts << c.first();
            auto run = std::make_shared<SmokeRun>();
            const auto work = [run, learn = seams_.media.learn_heads, firsts] {
                quietly([&] { learn(firsts); });
                std::lock_guard lk(run->mu);
                run->done = true;
                run->cv.notify_all();
            };
            if (!start_thread(QStringLiteral("MixWorker.heads"), true, work))
                work();
            st.heads = std::move(run);
        });
    // Twice the slots: while one job checks and publishes its output, the
    // next takes the slot its join gave back.
    PassPool pool(2 * st.parallel, combos,
                  [this, &st](const Combo& c, int idx) { return process_one_wrapped(st, c, idx); });
    std::vector<Finished> unread;  // finished, but the cancel came before they were read
    try {
        while (pool.unfinished() > 0) {
            if (canceled_.load())
                break;
            while (!pause_evt_.wait(std::chrono::hours(1))) {
            }
            if (canceled_.load())
                break;
            std::vector<Finished> done = pool.wait_some();
            std::size_t i = 0;
            for (; i < done.size() && !canceled_.load(); ++i) {
                if (done[i].error)
                    std::rethrow_exception(done[i].error);
                book(st, *done[i].result, true);
            }
            for (; i < done.size(); ++i)
                unread.push_back(std::move(done[i]));
            load_guard(st);
        }
    } catch (...) {
        pool.shut_down();
        throw;
    }
    pool.shut_down();

    // Jobs that published before they saw the cancel are booked all the same,
    // so the result names every output this batch left in the folder.
    for (Finished& f : pool.take_rest())
        unread.push_back(std::move(f));
    for (const Finished& f : unread)
        if (f.result)
            book(st, *f.result, false);
}

void MixWorker::book(RunState& st, const JobResult& r, bool guard_disk)
{
    st.round_tried.insert(r.combo);
    if (r.ok) {
        for (const QString& c : r.combo)
            st.clips_ok.insert(c);
        st.results << r.out_path;
        if (opt_.record_use) {
            book_uses(st, r.combo);
            used_store().save_within(USES_SAVED_WITHIN_S);
            // A failed save of the use counts keeps them and stops the batch's
            // outputs like a record that cannot be written.
            if (const auto t = used_store().save_trouble())
                records_failed(st, record_trouble_of(used_store().paths().used_file, t->first, t->second));
        }
        // The batch's decode check samples its first two outputs: it needs
        // nothing else, so it runs alongside the joins still to come.
        if (st.results.size() == 2 && !canceled_.load())
            start_smoke(st);
    }
    long long done;
    {
        std::lock_guard lk(st.prog_lock);
        done = ++st.done_count;
    }
    if (r.failed) {
        ++st.tally.failed;
        if (r.low_rate_bps > 0) {
            ++st.tally.below_floor;
            st.tally.low_rate_bps = r.low_rate_bps;
        }
        if (r.input_fault) {
            const int n = ++st.input_fails[QString::number(int(r.input_fault->kind)) + QLatin1Char('|') + r.input_fault->path];
            if (n >= st.tally.by_input) {
                st.tally.by_input = n;
                st.tally.input = *r.input_fault;
            }
        }
        Q_EMIT outputs_failed(st.tally);
        if (r.low_rate_bps == 0 && !r.write_failure && !r.input_fault)
            suspect_clips(st, r.combo);  // a rate shortfall, a full disk or another input says nothing of the clips
    }
    // A write no output can get past ends the batch at its first failure;
    // outputs that keep falling under the rate floor end it once they have
    // done so FLOOR_STREAK_STOP times in a row.
    if (r.write_failure) {
        stop_batch(st, write_stop(*r.write_failure));
    } else if (r.failed && r.low_rate_bps > 0) {
        if (++st.floor_streak >= FLOOR_STREAK_STOP) {
            BatchStop s;
            s.kind = BatchStop::Kind::below_floor;
            s.streak = st.floor_streak;
            s.low_rate_bps = r.low_rate_bps;
            stop_batch(st, s);
        }
    } else if (r.ok || r.failed) {
        st.floor_streak = 0;
    }
    // The bar shows what was made: failed outputs do not fill it.
    const long long made = static_cast<long long>(st.results.size());
    Q_EMIT progress(int(std::min(made, st.target)), int(st.target));
    Q_EMIT status(QStringLiteral("第 %1/%2 条 · 拼接/校验中（并行%3）")
                      .arg(st.results.size())
                      .arg(st.target)
                      .arg(cur_parallel_));

    // What could not be written is tried again after each output; while it
    // still cannot be, the batch stops.
    if (!records_writable(st))
        stop_for_records(st);

    if (guard_disk && done != 0 && done % 50 == 0) {
        quietly([&] {
            const std::optional<std::uint64_t> free = seams_.readings.disk_free(output_dir_);
            if (!free)
                return;
            const double gb = double(*free) / GIB;
            if (gb < 2.0) {
                Q_EMIT status(QStringLiteral("⚠ 产出盘只剩 %1 GB，已停止本批（不写出半截坏片）").arg(textform::fixed(gb, 2)));
                canceled_.store(true);
                // The card's end says why, as for a write that failed.
                BatchStop s;
                s.kind = BatchStop::Kind::disk_full;
                s.folder = output_dir_;
                quietly([&] { s.mount = platform::mount_point_of(output_dir_); });
                s.free_bytes = static_cast<long long>(*free);
                stop_batch(st, s, false);
            }
        });
    }
}

BatchStop MixWorker::write_stop(const WriteFailure& f) const
{
    BatchStop s;
    s.kind = f.err == ENOSPC || f.err == EDQUOT ? BatchStop::Kind::disk_full : BatchStop::Kind::unwritable;
    s.err = f.err;
    // The output folder's disk, unless the write went to a scratch folder on
    // another one.
    QString out_mount, mount;
    quietly([&] { out_mount = platform::mount_point_of(output_dir_); });
    quietly([&] { mount = platform::mount_point_of(f.path.isEmpty() ? output_dir_ : f.path); });
    const bool output = f.path.isEmpty() || mount == out_mount ||
                        platform::path_key(f.path).startsWith(platform::path_key(output_dir_) + QLatin1Char('/'));
    s.disk = output ? BatchStop::Disk::output : BatchStop::Disk::scratch;
    s.folder = output ? output_dir_ : QFileInfo(f.path).path();
    s.mount = output ? out_mount : mount;
    quietly([&] {
        if (const std::optional<std::uint64_t> free = seams_.readings.disk_free(s.folder))
            s.free_bytes = static_cast<long long>(*free);
    });
    // Whether files or bytes ran out is the failed write's: by now the
    // batch may have given back the files it held.
    if (s.kind == BatchStop::Kind::disk_full && f.free_files)
        s.free_files = static_cast<long long>(*f.free_files);
    else if (s.kind == BatchStop::Kind::disk_full)
        quietly([&] {
            if (const std::optional<std::uint64_t> files = seams_.readings.files_free(s.folder))
                s.free_files = static_cast<long long>(*files);
        });
    return s;
}

void MixWorker::stop_batch(RunState& st, BatchStop stop, bool announce)
{
    if (st.stop)
        return;
    st.stop = stop;
    canceled_.store(true);
    if (announce)
        Q_EMIT status(QStringLiteral("⚠ ") + batch_stop_text(stop) + QStringLiteral("，本批已停止（已出 %1 条）").arg(st.results.size()));
    Q_EMIT batch_stopped(stop);
}

void MixWorker::suspect_clips(RunState& st, const Combo& combo)
{
    for (const QString& clip : combo) {
        if (st.clips_ok.contains(clip) || st.clips_checked.contains(clip) || st.fill_set.contains(clip))
            continue;
        if (excluded().contains(platform::path_key(clip)))
            continue;  // already named by its join: no decode to find it again
        if (++st.clip_fails[clip] < 2 || canceled_.load() || is_aborted())
            continue;
        st.clips_checked.insert(clip);
        const std::optional<platform::FileStamp> judged = platform::file_stamp(clip);  // before its decode
        if (seams_.media.clip_sound(clip))
            continue;  // its partners are the cause
        report_bad_file(st, clip, BAD_CLIP_DAMAGED, judged, false);
        Q_EMIT status(QStringLiteral("⚠ 素材损坏，已排除：%1（%2 个组合拼接/解码都失败）")
                          .arg(QFileInfo(clip).fileName())
                          .arg(st.clip_fails.value(clip)));
    }
}

void MixWorker::book_uses(RunState& st, const Combo& combo)
{
    const auto it = combo_plans_.constFind(combo);
    const ComboPlan plan = it != combo_plans_.constEnd() ? *it : ComboPlan();
    if (!card_uid_.isEmpty() && !plan.empty()) {
        QStringList tids;
        if (tracks_.is_array())
            for (const Json& t : tracks_)
                tids << id_text(member(t, tk::TID));
        for (const auto& [pos, clips] : plan) {
            const QString tid = pos >= 0 && pos < tids.size() ? tids[pos] : QString();
            QStringList kept;
            for (const QString& c : clips)
                if (!st.fill_set.contains(c))
                    kept << c;
            if (!tid.isEmpty() && !kept.isEmpty())
                record_used_batch(kept, false, 50, card_uid_, tid);
        }
        return;
    }
    QStringList kept;
    for (const QString& c : combo)
        if (!st.fill_set.contains(c))
            kept << c;
    record_used_batch(kept);
}

void MixWorker::load_guard(RunState& st)
{
    if (!st.guard.wants_reading(cur_parallel_))
        return;
    st.cpu_probe = seams_.readings.cpu_percent().value_or(0.0);
    bool mem_low = false;
    quietly([&] {
        const std::optional<std::uint64_t> avail = seams_.readings.memory_available();
        mem_low = avail && double(*avail) < 1.2 * GIB;
    });
    switch (st.guard.step({st.cpu_probe, mem_low, run_clock_s()}, cur_parallel_)) {
    case LoadGuard::Act::None:
        return;
    case LoadGuard::Act::GiveBack:
        // The others have calmed down: the slot held back works again.
        st.sem->release();
        ++cur_parallel_;
        return;
    case LoadGuard::Act::HoldBack:
        break;
    }
    // The slot stays with the worker's thread until the guard gives it back.
    st.sem->acquire();
    --cur_parallel_;
    const QString reason = mem_low ? QStringLiteral("电脑有点吃力")
                                   : QStringLiteral("高负载(CPU%1%)").arg(textform::fixed(st.cpu_probe, 0));
    Q_EMIT status(QStringLiteral("⚠ %1，先跑 %2 条，其余排队").arg(reason).arg(cur_parallel_));
}

}  // namespace ovx::mix
