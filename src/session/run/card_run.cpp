// The launch and the end of a card's run.
#include "session/run/card_run.h"

#include "common/app_files.h"
#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/model/card.h"
#include "session/cards/estimate_rules.h"
#include "session/cards/out_root.h"
#include "session/launch_args.h"
#include "session/run/card_checks.h"
#include "session/run/launch_checks.h"
#include "session/run/run_errors.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace ovx {

CardRun::CardRun(RunQueue& queue, RunHost& host, QObject* parent) : QObject(parent), queue_(queue), host_(host)
{
    // The running card's worker: its reports reach the card, its thread's
    // end files the card's end.
    connect(&queue_, &RunQueue::worker_progress, this,
            [](const QueuedCardPtr& card, long long done, long long target) {
                run_guarded(QStringLiteral("worker.progress"), [&] { card->set_progress(done, target); });
            });
    connect(&queue_, &RunQueue::worker_status, this, [this](const QueuedCardPtr& card, const QString& line) {
        run_guarded(QStringLiteral("worker.status"), [&] {
            quietly([&] { queue_.set_clock_status(line); });
            quietly([&] { card->set_status(line, QStringLiteral("#8fd08f")); });
        });
    });
    connect(&queue_, &RunQueue::worker_spec_report, this,
            [](const QueuedCardPtr& card, const Json& rep) { quietly([&] { card->spec_report = rep; }); });
    // Each failed output counts on the outputs line at once and stays on the
    // card for its end (status, box, history).
    connect(&queue_, &RunQueue::worker_outputs_failed, this,
            [this](const QueuedCardPtr& card, const mix::OutputTally& tally) {
                run_guarded(QStringLiteral("worker.outputs_failed"), [&] {
                    queue_.count_failure(std::max(0, tally.failed - card->tally.failed));
                    card->tally = tally;
                });
            });
    // What the start could not hold: the card's end names it.
    connect(&queue_, &RunQueue::worker_went_without, this,
            [](const QueuedCardPtr& card, const mix::WentWithout& lost) {
                quietly([&] { card->went_without.append(lost); });
            });
    // Why the batch stops before its target: kept for the card's end; a disk
    // that cannot be written is not tried by the batch's later cards.
    connect(&queue_, &RunQueue::worker_batch_stopped, this,
            [this](const QueuedCardPtr& card, const mix::BatchStop& stop) {
                run_guarded(QStringLiteral("worker.batch_stopped"), [&] {
                    card->stop = stop;
                    if (queue_.batch_mode()) {
                        queue_.note_full_disk(stop);
                        queue_.note_records(stop);
                    }
                });
            });
    // The folder a run used up: its end leaves that on the card for the
    // estimate and the checks.
    connect(&queue_, &RunQueue::worker_folder_used_up, this,
            [](const QueuedCardPtr& card) { card->folder_used_up = true; });
    connect(&queue_, &RunQueue::worker_ended, this, [this](const WorkerRunPtr& ended) {
        run_guarded(QStringLiteral("thread_exited"), [&] { file_end(ended); });
    });
}

// ---------------- the launch ----------------

bool CardRun::launch(const QueuedCardPtr& card)
{
    queue_.set_running_card(card);
    host_.busy_changed();
    bool started = false;
    std::optional<EndBox> box;
    try {
        card->set_locked(true);
        card->set_status(QStringLiteral("准备中…"), QStringLiteral("#8fd08f"));
        card->set_running(true);
        started = start_worker(card);
    } catch (const std::exception& e) {
        if (queue_.running_card() == card && !card->gone()) {
            try {
                box = end_card(card, {}, run_error_text(e));
            } catch (const std::exception& e2) {
                ui_log(QStringLiteral("卡片启动失败：") + run_error_repr(e) + QStringLiteral("，显示失败：") + run_error_repr(e2));
            }
        }
    }
    if (!started && queue_.running_card() == card) {
        queue_.clear_running_card();
        card->set_locked(false);
        card->set_running(false);
        if (queue_.batch_mode()) {
            queue_.set_batch_had_failure(true);
        } else {
            host_.set_global_locked(false);
            host_.stop_clock();
        }
    }
    host_.busy_changed();
    show_box(box, card);
    return started;
}

std::optional<mix::BatchStop> CardRun::folder_refused(int err, const QString& folder, const QString& root)
{
    mix::BatchStop s;
    if (err == ENOSPC || err == EDQUOT)
        s.kind = mix::BatchStop::Kind::disk_full;
    else if (err == EROFS || err == EACCES || err == EPERM)
        s.kind = mix::BatchStop::Kind::unwritable;
    else
        return std::nullopt;
    s.err = err;
    s.folder = folder;
    const QString probe = free_space_probe(folder, root);
    quietly([&] { s.mount = host_.disk_of(probe); });
    quietly([&] {
        if (const std::optional<quint64> free = host_.disk_free(probe))
            s.free_bytes = static_cast<long long>(*free);
    });
    if (s.kind == mix::BatchStop::Kind::disk_full)
        quietly([&] {
            if (const std::optional<quint64> files = host_.files_free(probe))
                s.free_files = static_cast<long long>(*files);
        });
    return s;
}

bool CardRun::start_worker(const QueuedCardPtr& card)
{
    const Json& data = card->data;
    const model::CardView view(data);
    ui_log(QStringLiteral("_start_worker: ") + view.product_text_or(QStringLiteral("?")) + QStringLiteral(" 启动"));
    if (card->gone())
        throw std::runtime_error("card editor is gone");

    // The dated output folder below the root the card was queued with: made
    // here once (the worker makes sure of it again).
    const QString& root = card->output_root;
    const QString batch_dir = run_batch_dir(data, root);
    // Records an earlier card of the batch could not write: every card writes
    // them to the program folder, so this one starts only once they went in;
    // else it ends with that cause.
    if (queue_.batch_mode() && queue_.records_stop()) {
        const std::optional<mix::RecordTrouble> still = host_.retry_records(queue_.records_stop().file);
        if (still) {
            card->stop = mix::records_stop(*still);
            queue_.held_for_records(card->stop);
            throw std::runtime_error(mix::batch_stop_text(card->stop).toStdString());
        }
        ui_log(QStringLiteral("_start_worker: 程序文件夹又能写了，接着跑"));
        queue_.records_went_in();
    }
    // A disk an earlier card of the batch found full is not tried again: the
    // card ends with that card's cause.
    if (queue_.batch_mode()) {
        QString disk;
        quietly([&] { disk = host_.disk_of(free_space_probe(batch_dir, root)); });
        if (const std::optional<mix::BatchStop> full = queue_.full_disk(disk)) {
            // The disk's cause, naming this card's own folder.
            card->stop = *full;
            card->stop.folder = batch_dir;
            throw std::runtime_error(mix::batch_stop_text(card->stop).toStdString());
        }
    }
    try {
        std::filesystem::create_directories(std::filesystem::path(batch_dir.toStdString()));
    } catch (const std::filesystem::filesystem_error& e) {
        // A folder the disk refuses ends the card with the disk's cause.
        if (const std::optional<mix::BatchStop> s = folder_refused(e.code().value(), batch_dir, root)) {
            card->stop = *s;
            if (queue_.batch_mode())
                queue_.note_full_disk(*s);
            throw std::runtime_error(mix::batch_stop_text(*s).toStdString());
        }
        throw;
    }

    // A clean-water card makes no output without its ad-review picture: the
    // one rule of every start, asked again now that the card starts.
    if (const BorderCheck border = border_check(data); border.missing())
        throw std::runtime_error((border.path.isEmpty() ? QStringLiteral("缺广审图") : border.problem())
                                     .append(QStringLiteral("（清水模式的卡没有广审图不出片）"))
                                     .toStdString());
    LaunchArgs a = launch_args_tracks(data);
    card->started_at = host_.now();
    card->output = batch_dir;

    LaunchSettings settings = host_.launch_settings();
    settings.batch_silent = queue_.batch_silent();
    launch_args_params(a, data, settings.global_dedup_params);

    // Free space of the output drive.
    const QString probe = free_space_probe(batch_dir, root);
    std::optional<quint64> free_bytes;
    try {
        free_bytes = host_.disk_free(probe);
    } catch (...) {
        free_bytes.reset();  // no figure: the check is skipped, the engine keeps its own guard
    }
    const bool auto_mode = settings.batch_silent;
    const DiskVerdict disk = disk_verdict(free_bytes, batch_dir, auto_mode);
    if (disk.kind == DiskVerdict::Refuse) {
        if (!auto_mode && !queue_.batch_mode()) {
            QuestionScope asking(queue_);
            host_.disk_full_box(disk.text);
        }
        if (queue_.running_card() == card)
            throw std::runtime_error(disk.text.toStdString());
        return false;
    }
    // A question before the run: a timed plan falling due meanwhile goes
    // first, and the card is given up (run_queue.h).
    bool tight_go = true;
    if (disk.kind == DiskVerdict::Ask) {
        QuestionScope asking(queue_);
        tight_go = host_.disk_tight_go(disk.text);
    }
    if (!tight_go) {
        if (queue_.running_card() == card) {
            card->set_status(QStringLiteral("已跳过（磁盘空间偏紧）"), QStringLiteral("#e0a060"));
            host_.card_stats_changed();
        }
        return false;
    }
    // The program folder's drive: every output's records go there.
    const QString home = base_dir();
    std::optional<std::uint64_t> home_free;
    try {
        if (const std::optional<quint64> f = host_.disk_free(home))
            home_free = *f;
    } catch (...) {
        home_free.reset();  // no figure: the check is skipped, the batch still stops if records fail
    }
    const QString records_refusal =
        mix::records_disk_refusal(home_free, mix::records_space_needed(home, view.count_or_zero()), home);
    if (!records_refusal.isEmpty()) {
        if (auto_mode)
            ui_log(QStringLiteral("_start_worker: 跳过 ") + view.product_text_or(QStringLiteral("?")) +
                   QStringLiteral("：") + records_refusal);
        else if (!queue_.batch_mode() && queue_.running_card() == card) {
            QuestionScope asking(queue_);
            host_.disk_full_box(records_refusal);
        }
        if (queue_.running_card() == card)
            throw std::runtime_error(records_refusal.toStdString());
        return false;
    }
    // A box runs its own event loop: Stop may have taken the card meanwhile.
    if (queue_.running_card() != card)
        return false;
    if (card->gone())
        throw std::runtime_error("card editor is gone");

    // The rest of the arguments, taken now.
    quietly([&] { settings.used_count = host_.used_counts(); });
    launch_args_rest(a, data, settings, batch_dir, mix::card_excluded_paths(data));

    // The worker runs on a copy of the card's signature cache; its end
    // compares what it learned with what it was handed.
    Json launched_cache = a.opt.param_cache;
    a.opt.new_materials_cb = host_.new_materials();
    // Clips the worker finds unusable are kept for the card, from any of its
    // threads; its end makes them exclusions (file_end).
    a.opt.on_bad_file = [found = card->found_bad](const QString& path, const QString& reason,
                                                  const std::optional<platform::FileStamp>& judged) {
        std::lock_guard lk(found->mu);
        found->files.append({path, reason});
        if (judged)
            found->stamps.insert(path, *judged);
    };

    mix::MixWorker* worker = host_.make_worker(std::move(a.tracks), a.count, a.output_dir, std::move(a.opt));
    card->worker = worker;
    host_.set_global_locked(true);

    // Its reports and its thread's end come back through the queue's signals.
    queue_.watch_worker(card, worker, std::move(launched_cache));
    host_.busy_changed();
    try {
        host_.start_clock();
        worker->start();
    } catch (...) {
        queue_.drop_worker(worker);
        card->worker = nullptr;
        worker->disconnect(&queue_);
        worker->deleteLater();
        host_.busy_changed();
        throw;
    }
    return true;
}

// ---------------- the end ----------------

void CardRun::file_end(const WorkerRunPtr& ended)
{
    QObject* worker = ended->worker;
    if (!queue_.drop_worker(worker))
        return;
    const QueuedCardPtr card = ended->card;
    std::optional<EndBox> box;
    {
        // The worker's threads are done: what they found is the card's now.
        std::lock_guard lk(card->found_bad->mu);
        card->bad_files += std::exchange(card->found_bad->files, {});
        card->bad_stamps.insert(std::exchange(card->found_bad->stamps, {}));
    }
    try {
        store_exclusions(*card);
        // The worker ran on a copy of the card's signature cache: what it
        // learned goes into the card now, on this thread.
        if (auto* mw = qobject_cast<mix::MixWorker*>(worker)) {
            const Json& learned = mw->param_cache();
            if (learned.is_object() && learned != ended->launched_cache && card->storage && card->storage->is_object()) {
                Json& cache = model::CardEdit(*card->storage).param_cache();
                for (auto it = learned.begin(); it != learned.end(); ++it)
                    cache[it.key()] = it.value();
                host_.save_cards();
            }
        }
        if (queue_.running_card() == card && !card->gone()) {
            QStringList results = ended->results;
            std::optional<QString> error = ended->error;
            if (!ended->has_result) {
                results.clear();
                error = QStringLiteral("出片线程已结束，未返回结果");
            }
            box = end_card(card, results, error);
        } else if (!card->gone()) {
            // Stopped: no completion, but what the worker published before it
            // wound down stays in the card's folder, so its history and
            // counts take it in.
            const long long n = ended->has_result ? ended->results.size() : 0;
            if (n > 0)
                queue_.count_ok(int(n));
            if (const std::optional<QString> warn =
                    host_.add_history(history_key(*card), stopped_history(*card, n, host_.now())))
                host_.notice(*warn);
            card->refresh_after_end();
        }
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("卡片收尾失败：") + run_error_repr(e));
        if (queue_.batch_mode())
            queue_.set_batch_had_failure(true);
    }
    queue_.release(card);
    try {
        card->worker = nullptr;
        card->set_locked(false);
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("解锁卡片失败：") + run_error_repr(e));
    }
    // What the run learned may cover clips its rescan brought in; a card whose
    // last check still does not cover them checks now, not at its next selection.
    quietly([&] { card->after_run(); });
    // A run changes today's count and the bar under it: the panel shows it now.
    quietly([&] { host_.estimate_changed(); });
    // The worker object goes once its thread has ended.
    worker->deleteLater();
    host_.busy_changed();
    queue_.card_end_filed();
    // The run ended with its worker: its box only tells of it, so whatever
    // falls due while the box is open (a timed plan) finds nothing running.
    show_box(box, card);
}

void CardRun::show_box(const std::optional<EndBox>& box, const QueuedCardPtr& card)
{
    if (box && !card->gone())
        run_guarded(QStringLiteral("end_box"), [&] { host_.zero_output_box(*box, *card); });
}

std::optional<EndBox> CardRun::end_card(const QueuedCardPtr& card, const QStringList& results,
                                        const std::optional<QString>& error)
{
    EndInput in;
    in.results = results;
    in.error = error;
    in.now = host_.now();
    in.boxes = !queue_.batch_mode() && !queue_.auto_silent();
    in.estimate_why = [this, &card] { return host_.zero_output_why(*card); };
    const CardEnd e = card_end(*card, in);

    // What the run learned that the estimate cannot show stays on the card.
    quietly([&] { keep_verdict(*card, e.made); });
    if (e.log_line)
        ui_log(*e.log_line);
    if (e.fail)
        quietly([&] { fail_log(e.fail->step, e.fail->reason, e.fail->mode, e.fail->card, {}, e.fail->extra); });
    if (e.encoder_after)
        quietly([&] { host_.encoder_after_run(); });
    card->show_end(e.status, e.color, e.tip);
    card->end_shown(e.made);
    if (e.batch_failure)
        queue_.set_batch_had_failure(true);
    if (e.went_without && queue_.batch_mode())
        queue_.note_went_without(*e.went_without);
    if (e.count_failure)
        queue_.count_failure(e.count_failure);
    else
        queue_.count_ok(e.count_ok);
    host_.card_stats_changed();
    const std::optional<QString> history_warning = host_.add_history(e.history_key, e.history);
    card->refresh_after_end();
    if (e.preview)
        host_.preview_if_selected(*card);
    // The notice line repeats the end, and says when its history entry
    // could not be written.
    if (e.notice || history_warning)
        host_.notice(e.notice && history_warning ? *e.notice + QStringLiteral("　") + *history_warning
                                                 : e.notice ? *e.notice : *history_warning);
    return e.box;
}

void CardRun::keep_verdict(QueuedCard& card, long long made)
{
    if (!card.storage || !card.storage->is_object())
        return;
    // A card that never started learned nothing, but that its disk cannot be
    // written (found by an earlier card of its batch).
    const bool read_only = card.stop.kind == mix::BatchStop::Kind::unwritable && card.stop.err == EROFS;
    if (card.started_at == 0.0 && !read_only)
        return;
    const QString dir = card.output.isEmpty() ? run_batch_dir(card.data, card.output_root) : card.output;
    const std::optional<Json> v =
        verdict_after_run(card.data, dir, made, card.stop, card.tally, card.bad_files, card.folder_used_up);
    if (!v)
        return;
    model::CardEdit edit(*card.storage);
    bool changed;
    if (v->is_null()) {
        changed = edit.drop_run_verdict();
    } else {
        changed = model::CardView(*card.storage).run_verdict_value() != *v;
        edit.set_run_verdict(*v);
    }
    if (changed)
        host_.save_cards();
}

void CardRun::store_exclusions(QueuedCard& card)
{
    if (!card.storage)
        return;
    bool changed = false;
    // Each stamped with its file as it was judged, not as it is at the end:
    // a copy still being written when it was found unreadable is judged
    // again once whole.
    for (const auto& [path, reason] : std::as_const(card.bad_files)) {
        const auto judged = card.bad_stamps.constFind(path);
        const std::optional<platform::FileStamp> stamp =
            judged == card.bad_stamps.constEnd() ? std::nullopt : std::optional(*judged);
        changed = mix::record_card_exclusion(*card.storage, path, reason, QDate::currentDate(), stamp) || changed;
    }
    // The card's count follows also when nothing was added: an exclusion
    // whose file the run found whole again counts no more.
    card.exclusions_changed();
    if (changed)
        host_.save_cards();
}

}  // namespace ovx
