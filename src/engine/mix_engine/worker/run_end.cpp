// The end of a batch: records handed to their writers, scratch clean-up in
// the background, a decode check of the first outputs, the name collisions,
// the source report and the one batch_finished; a guard tells the operator
// when these closing steps take long.
#include "common/formatting.h"
#include "common/threads.h"
#include "config/abort.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/run_state.h"

#include <algorithm>

namespace ovx::mix {

void MixWorker::report_slow_finish()
{
    if (!finish_emitted_.load())
        Q_EMIT status(QStringLiteral("成片已写出，正在等待收尾检查"));
}

void MixWorker::start_smoke(RunState& st)
{
    if (st.smoke || st.results.isEmpty())
        return;
    auto run = std::make_shared<SmokeRun>();
    for (qsizetype i = 0; i < std::min<qsizetype>(2, st.results.size()); ++i)
        run->paths.push_back(st.results[i]);
    // Copies of the tools: the thread uses nothing of the worker.
    const auto duration = seams_.media.duration;
    const auto test = seams_.media.smoke_tests;
    const auto work = [run, duration, test] {
        std::vector<int> bad;
        quietly([&] {
            // The samples are decoded together, in one run; a sample whose
            // duration cannot be read is skipped.
            std::vector<SmokeSample> samples;
            std::vector<int> at;
            for (int i = 0; i < int(run->paths.size()); ++i)
                quietly([&] {
                    samples.push_back({run->paths[std::size_t(i)], duration(run->paths[std::size_t(i)])});
                    at.push_back(i);
                });
            for (const int k : test(samples))
                bad.push_back(at[std::size_t(k)]);
        });
        std::lock_guard lk(run->mu);
        run->bad = std::move(bad);
        run->done = true;
        run->cv.notify_all();
    };
    if (!start_thread(QStringLiteral("MixWorker.smoke"), true, work))
        work();  // no thread to be had: here and now, as the check always ran
    st.smoke = std::move(run);
}

void MixWorker::end_of_batch(RunState& st)
{
    // 1. The slow-finish guard (none when its thread cannot start).
    quietly([&] {
        st.finish_guard = OneShotTimer::start(QStringLiteral("MixWorker.slow_finish"), SLOW_FINISH_AFTER,
                                              [this] { report_slow_finish(); });
    });

    // 2. Records: written now, on this thread, those kept back included (the
    // result says whether they could be); the use counts go to their saver at
    // once. Not caught here.
    combo_history().finish_batch();
    used_store().save_within(0.0);

    // 3. Scratch clean-up; nothing waits for it.
    quietly([] {
        start_thread(QStringLiteral("MixWorker._tmp_cleanup"), true, [] {
            quietly([] { flush_pending_tmp(0); });
            quietly([] { clean_stale_join_tmp(30, {}, 5000); });
        });
    });

    // 4. Decode check of up to two outputs, not after a cancel. It started
    // when the second output was booked; a batch of one output starts it now.
    if (!st.results.isEmpty() && !canceled_.load()) {
        quietly([&] {
            start_smoke(st);
            std::unique_lock lk(st.smoke->mu);
            st.smoke->cv.wait(lk, [&] { return st.smoke->done; });
            QStringList bad;
            for (const int i : st.smoke->bad)
                bad << base_name(st.smoke->paths[std::size_t(i)]);
            lk.unlock();
            if (!bad.isEmpty())
                Q_EMIT status(QStringLiteral("⚠ 批内抽检发现画面异常 %1 条（%2）—— 建议查这批素材")
                                  .arg(bad.size())
                                  .arg(bad.mid(0, 2).join(QStringLiteral("、"))));
        });
    }

    // 5. Outputs kept out because their final name was taken: not caught here.
    if (!st.name_skips.isEmpty()) {
        QString names = st.name_skips.mid(0, 3).join(QStringLiteral("、"));
        if (st.name_skips.size() > 3)
            names += QStringLiteral("…");
        Q_EMIT status(QStringLiteral("⚠ 撞名跳过 %1 条（正式名已被占用，旧片保留）：%2").arg(st.name_skips.size()).arg(names));
    }

    // 6. The source report, also for an empty or cancelled batch; not after a
    // forced stop: its probes would be stopped by the abort flag at once and
    // the report would call every output unreadable, and the operator asked
    // for no tool to run any more.
    quietly([&] {
        if (is_aborted())
            return;
        const Json report = seams_.media.spec_report(st.results);
        Q_EMIT spec_report(report);
    });

    // 7. Whether the folder has any combination left for the next batch.
    quietly([&] { note_folder_full(st); });

    // 8. The result, with what could not be recorded.
    quietly([&] { end_records(st); });
    finish_emitted_.store(true);
    if (st.finish_guard)
        quietly([&] { st.finish_guard->cancel(); });
    Q_EMIT batch_finished(st.results);
}

}  // namespace ovx::mix
