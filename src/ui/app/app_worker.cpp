// A card's run on the window's side: the launch of its mix worker, the
// worker's notifications, the end of its thread, the card's completion (a
// single card, a card of a batch, a failure) and Stop. Everything here runs on
// the UI thread except the callbacks handed to the worker.
#include "ui/app/app.h"

#include "common/app_files.h"
#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "config/abort.h"
#include "config/encoder_fallback.h"
#include "engine/dedup_engine/analysis/source_report.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/exclusions.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "history/history_store.h"
#include "modules/account/page/face_seams.h"
#include "platform/disks.h"
#include "platform/shell.h"
#include "session/cards/card_names.h"
#include "session/run/card_end.h"
#include "session/run/launch_checks.h"
#include "session/run/run_errors.h"
#include "ui/app/notice_texts.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/cards/editor_run.h"
#include "ui/widgets/soft_dialogs.h"
#include "engine/model/card.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace ovx {

void HalvaneApp::_on_diag_done(const QVariant& path, const QString& err)
{
    // Unlocked first, whatever the outcome and whatever the boxes do.
    st_.notice.diag_busy = false;
    quietly([this] {
        btn_diag->setEnabled(true);
        btn_diag->setText(QStringLiteral("📦 导出诊断包"));
    });
    const QString p = path.isNull() ? QString() : path.toString();
    if (!err.isEmpty() || p.isEmpty()) {
        ui_log(diag_fail_log_line(err));
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("导出诊断包"));
        box.setText(diag_fail_box_text(err));
        run_face_box(box);
        return;
    }
    ui_log(QStringLiteral("diag: 已生成 %1").arg(p));
    const QFileInfo fi(p);
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("诊断包已生成：%1").arg(fi.fileName()));
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("导出诊断包"));
    box.setText(diag_done_box_text(p));
    QPushButton* open = box.addButton(QStringLiteral("打开所在文件夹"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("知道了"), QMessageBox::RejectRole);
    if (run_face_box(box) == open)
        quietly([&] { platform::open_with_default(fi.absolutePath()); });
}

namespace {

void add_history_entry(const QString& key, const Json& entry)
{
    if (HalvaneApp::seams.add_history)
        HalvaneApp::seams.add_history(key, entry);
    else
        history::add_history(key, entry);
}

// The advice of the box of a card run that made nothing.
QString no_output_advice()
{
    return QStringLiteral(
        "按顺序试，哪步好了就停：\n\n"
        "① 点右上「重置已用」再跑一次 —— 清掉今天用过的素材和组合记录\n"
        "② 想今天多出几条：把「拿」调大（拿1→拿2，比如一条轨 17 条素材，组合从 17 个变 272 个）\n"
        "③ 某条轨素材比「拿」还少时（1 条素材配拿2），要把它调小，否则一条都组不出来\n"
        "④ 检查轨道：「启用」有没有勾、「组」号有没有填错\n"
        "⑤ 产出目录能不能打开：盘符（T:）没挂上、网络盘断线，一条都写不出去");
}

}  // namespace

LaunchSettings HalvaneApp::_launch_settings()
{
    LaunchSettings s;
    s.global_dedup_params = st_.run.global_dedup_params;
    s.record_use = st_.settings.values.record_use;
    s.fill_clips = st_.settings.fill_clips;
    s.parallel_direct = st_.settings.values.parallel_direct;
    s.parallel_final = st_.settings.values.parallel_final;
    s.parallel_qing = st_.settings.values.parallel_qing;
    s.batch_silent = st_.run.queue.batch_silent();
    return s;
}

void HalvaneApp::_sync_run_busy()
{
    st_.scan.shared->run_busy.store(st_.run.queue.busy());
}

namespace {

// The box of a single card that made nothing, before its buttons.
void set_up_zero_output_box(QMessageBox& box, const QString& dur, const QString& informative)
{
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("一条都没出"));
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<b>这条一条都没出</b>（用时 %1）").arg(dur));
    box.setInformativeText(informative);
}

void lock_card(const RunCard& card, bool locked)
{
    if (const QueuedCardPtr& b = card.batch())
        b->set_locked(locked);
    else if (CardWidget* w = editor_of(card))
        w->set_locked(locked);
}

}  // namespace

void HalvaneApp::_follow_workers()
{
    // A running card's worker: its reports reach the card, its thread's end
    // files the card's end.
    connect(&st_.run.queue, &RunQueue::worker_progress, this,
            [this](const RunCard& card, long long done, long long target) {
                run_guarded(QStringLiteral("worker.progress"), [&] {
                    if (const QueuedCardPtr& b = card.batch())
                        b->set_progress(done, target);
                    else
                        _on_progress(editor_of(card), done, target);
                });
            });
    connect(&st_.run.queue, &RunQueue::worker_status, this, [this](const RunCard& card, const QString& line) {
        run_guarded(QStringLiteral("worker.status"), [&] { _on_worker_status(card, line); });
    });
    connect(&st_.run.queue, &RunQueue::worker_spec_report, this, [](const RunCard& card, const Json& rep) {
        quietly([&] {
            if (const QueuedCardPtr& b = card.batch())
                b->spec_report = rep;
            else if (EditorRun* r = editor_run(editor_of(card)))
                r->spec_rep = rep;
        });
    });
    // Each failed output counts in the footer at once and stays on the card
    // for its end (status, box, history).
    connect(&st_.run.queue, &RunQueue::worker_outputs_failed, this,
            [this](const RunCard& card, int failed, int below_floor, qint64 low_bps) {
                run_guarded(QStringLiteral("worker.outputs_failed"), [&] {
                    mix::OutputTally* t = nullptr;
                    if (const QueuedCardPtr& b = card.batch())
                        t = &b->tally;
                    else if (EditorRun* r = editor_run(editor_of(card)))
                        t = &r->tally;
                    if (!t)
                        return;
                    st_.run.queue.count_failure(std::max(0, failed - t->failed));
                    *t = mix::OutputTally{failed, below_floor, low_bps};
                });
            });
    connect(&st_.run.queue, &RunQueue::worker_ended, this, [this](const WorkerRunPtr& ended) {
        run_guarded(QStringLiteral("thread_exited"), [&] { _thread_exited(ended); });
    });
}

bool HalvaneApp::_launch_card(const RunCard& card, const Json& data)
{
    st_.run.queue.set_running_card(card);
    _sync_run_busy();
    bool started = false;
    // A start that fails before its stamps are written must not file the
    // previous run's folder and start time.
    if (!card.batch())
        if (EditorRun* r = editor_run(editor_of(card)))
            r->clear_stamps();
    try {
        lock_card(card, true);
        if (const QueuedCardPtr& b = card.batch()) {
            b->set_status(QStringLiteral("准备中…"), QStringLiteral("#8fd08f"));
            b->set_running(true);
        } else if (CardWidget* w = editor_of(card)) {
            w->refresh_status(QStringLiteral("准备中…"), QStringLiteral("#8fd08f"));
        }
        started = _start_worker(card, data);
    } catch (const std::exception& e) {
        if (st_.run.queue.running_card() == card) {
            try {
                if (const QueuedCardPtr& b = card.batch())
                    _finish_batch_card(b, {}, run_error_text(e));
                else if (CardWidget* w = editor_of(card))
                    _on_card_error(w, run_error_text(e));
            } catch (const std::exception& e2) {
                ui_log(QStringLiteral("卡片启动失败：") + run_error_repr(e) + QStringLiteral("，显示失败：") + run_error_repr(e2));
            }
        }
    }
    if (!started && st_.run.queue.running_card() == card) {
        st_.run.queue.clear_running_card();
        if (const QueuedCardPtr& b = card.batch()) {
            b->set_locked(false);
            b->set_running(false);
        } else if (CardWidget* w = editor_of(card)) {
            w->set_locked(false);
        }
        if (st_.run.queue.batch_mode()) {
            st_.run.queue.set_batch_had_failure(true);
        } else {
            _set_global_locked(false);
            _stop_run_clock();
        }
    }
    _sync_run_busy();
    return started;
}

bool HalvaneApp::_start_worker(const RunCard& card, const Json& data)
{
    const model::CardView view(data);
    ui_log(QStringLiteral("_start_worker: ") + view.product_text_or(QStringLiteral("?")) + QStringLiteral(" 启动"));
    const QueuedCardPtr b = card.batch();
    QPointer<CardWidget> w = editor_of(card);
    if (!b && !w)
        throw std::runtime_error("card editor is gone");

    QString root;
    if (b) {
        root = b->output_root;
    } else {
        root = w->_out_root_now();
        if (root.isEmpty())
            root = value_text_or_empty(view.out_dir_value());
    }
    const QString product = value_text_or_empty(view.product_value());
    const QString suffix = textform::strip(value_text_or_empty(view.folder_suffix_value()));
    const QString batch_dir = _batch_dir_of(root, product, suffix);
    std::filesystem::create_directories(std::filesystem::path(batch_dir.toStdString()));

    LaunchArgs a = launch_args_tracks(data);

    if (b) {
        b->started_at = run_now();
        b->output = batch_dir;
    } else if (EditorRun* r = editor_run(w)) {
        r->hist_start = run_now();
        r->hist_out = batch_dir;
        r->hist_mode = value_text_or_empty(view.dedup_mode_value());
    }

    const LaunchSettings settings = _launch_settings();
    launch_args_params(a, data, settings.global_dedup_params);

    // Free space of the output drive.
    const QString probe = free_space_probe(batch_dir, root);
    std::optional<quint64> free_bytes;
    try {
        if (seams.disk_free) {
            free_bytes = seams.disk_free(probe);
        } else if (const auto f = platform::disk_free(probe)) {
            free_bytes = quint64(*f);
        }
    } catch (...) {
        free_bytes.reset();  // no figure: the check is skipped, the engine keeps its own guard
    }
    const bool auto_mode = st_.run.queue.batch_silent();
    const DiskVerdict disk = disk_verdict(free_bytes, batch_dir, auto_mode);
    if (disk.kind == DiskVerdict::Refuse) {
        if (!auto_mode && !st_.run.queue.batch_mode()) {
            SoftMessageBox box(this);
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle(QStringLiteral("磁盘空间不足"));
            box.setText(disk.text);
            box.setStandardButtons(QMessageBox::Ok);
            _run_box(box);
        }
        if (st_.run.queue.running_card() == card)
            throw std::runtime_error(disk.text.toStdString());
        return false;
    }
    if (disk.kind == DiskVerdict::Ask) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(QStringLiteral("磁盘空间偏紧"));
        box.setText(disk.text);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        if (_run_box(box) != QMessageBox::Yes) {
            if (st_.run.queue.running_card() == card) {
                const QString skip = QStringLiteral("已跳过（磁盘空间偏紧）");
                if (b) {
                    b->set_status(skip, QStringLiteral("#e0a060"));
                    _refresh_card_stats();
                } else if (w) {
                    w->refresh_status(skip, QStringLiteral("#e0a060"));
                }
            }
            return false;
        }
    }
    if (!(st_.run.queue.running_card() == card))
        return false;
    if (!b && !w)
        throw std::runtime_error("card editor is gone");

    // The rest of the arguments, taken now.
    LaunchSettings now_settings = settings;
    quietly([&] { now_settings.used_count = _used_store().load_used(); });
    const QSet<QString> excluded = b ? mix::card_excluded_paths(data) : w->_excluded_set();
    launch_args_rest(a, data, now_settings, batch_dir, excluded);

    // The worker runs on a copy of the card's signature cache; its end
    // compares what it learned with what it was handed.
    Json launched_cache = a.opt.param_cache;
    std::shared_ptr<ScanShared> shared = st_.scan.shared;
    a.opt.new_materials_cb = [shared] { return shared->new_materials.exchange(false); };
    if (b) {
        a.opt.on_bad_file = [b, mu = std::make_shared<std::mutex>()](const QString& path, const QString& reason) {
            std::lock_guard lk(*mu);
            b->bad_files.append({path, reason});
        };
    } else {
        a.opt.on_bad_file = w->bad_file_callback();
    }

    mix::MixWorker* worker = seams.make_worker
                                 ? seams.make_worker(std::move(a.tracks), a.count, a.output_dir, std::move(a.opt))
                                 : new mix::MixWorker(std::move(a.tracks), a.count, a.output_dir, std::move(a.opt));
    if (b) {
        b->worker = worker;
    } else if (EditorRun* r = editor_run(w)) {
        r->worker = worker;
        r->spec_rep = nullptr;
    }
    _set_global_locked(true);

    // Its reports and its thread's end come back through the queue's
    // signals (_follow_workers).
    st_.run.queue.watch_worker(card, worker, std::move(launched_cache));
    _sync_run_busy();
    try {
        _start_run_clock();
        worker->start();
    } catch (...) {
        st_.run.queue.drop_worker(worker);
        if (b)
            b->worker = nullptr;
        else if (EditorRun* r = find_editor_run(w))
            r->worker = nullptr;
        worker->disconnect(&st_.run.queue);
        worker->deleteLater();
        _sync_run_busy();
        throw;
    }
    return true;
}

void HalvaneApp::_thread_exited(const WorkerRunPtr& ended)
{
    QObject* worker = ended->worker;
    if (!st_.run.queue.drop_worker(worker))
        return;
    const RunCard card = ended->card;
    const QueuedCardPtr b = card.batch();
    QPointer<CardWidget> w = editor_of(card);
    try {
        if (b && !b->bad_files.isEmpty())
            _store_batch_exclusions(b);
        // The worker ran on a copy of the card's signature cache: what it
        // learned goes into the card now, on this thread.
        if (auto* mw = qobject_cast<mix::MixWorker*>(worker)) {
            const Json& learned = mw->param_cache();
            if (learned.is_object() && learned != ended->launched_cache) {
                Json* rec = b ? (b->storage ? b->storage.get() : nullptr) : (w ? &w->data() : nullptr);
                if (rec && rec->is_object()) {
                    Json& cache = model::CardEdit(*rec).param_cache();
                    for (auto it = learned.begin(); it != learned.end(); ++it)
                        cache[it.key()] = it.value();
                    save_cards();
                }
            }
        }
        if (st_.run.queue.running_card() == card && (b || w)) {
            QStringList results = ended->results;
            std::optional<QString> error = ended->error;
            if (!ended->has_result) {
                results.clear();
                error = QStringLiteral("出片线程已结束，未返回结果");
            }
            if (b)
                _finish_batch_card(b, results, error);
            else if (!error)
                _on_card_done(w, results);
            else
                _on_card_error(w, *error);
        } else if (b || w) {
            _stopped_card_end(card, *ended);
        }
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("卡片收尾失败：") + run_error_repr(e));
        if (st_.run.queue.batch_mode())
            st_.run.queue.set_batch_had_failure(true);
    }
    st_.run.queue.release(card);
    try {
        if (b) {
            b->worker = nullptr;
            b->set_locked(false);
        } else if (w) {
            EditorRun* r = find_editor_run(w);
            if (r && r->worker == worker) {
                r->worker = nullptr;
                w->set_locked(false);
            }
        }
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("解锁卡片失败：") + run_error_repr(e));
    }
    // What the run learned may cover clips its rescan brought in; a card whose
    // last scan still does not cover them scans now, not at its next selection.
    quietly([&] {
        if (CardWidget* view = b ? view_of(*b) : w.data())
            view->check_clips_if_uncovered();
    });
    // A run changes today's count and the bar under it: the panel shows it now,
    // not at the next selection.
    quietly([this] { _refresh_estimate(nullptr); });
    // The worker object goes once its thread has ended.
    worker->deleteLater();
    _sync_run_busy();
    st_.run.queue.card_end_filed();
}

void HalvaneApp::_stopped_card_end(const RunCard& card, const WorkerRun& ended)
{
    const long long n = ended.has_result ? ended.results.size() : 0;
    const QString why = QStringLiteral("已停止");
    CardWidget* view = nullptr;
    if (const QueuedCardPtr& b = card.batch()) {
        const double dur = std::max(0.0, run_now() - (b->started_at == 0.0 ? run_now() : b->started_at));
        add_history_entry(_name_with_index(b->data),
                          run_history_entry(n, dur, b->output,
                                            value_text_or_empty(model::CardView(b->data).dedup_mode_value()), why));
        view = view_of(*b);
    } else if (CardWidget* w = editor_of(card)) {
        const EditorRun* r = find_editor_run(w);
        if (!r || r->worker != ended.worker || !r->hist_start)
            return;  // not the run this editor's stamps belong to
        add_history_entry(w->_product_key(), run_history_entry(n, run_now() - *r->hist_start,
                                                               r->hist_out.value_or(QString()),
                                                               r->hist_mode.value_or(QString()), why));
        view = w;
    }
    if (!view)
        return;
    quietly([&] { view->_refresh_out_count(true); });
    quietly([&] { view->_refresh_history(); });
    quietly([&] { view->_refresh_used(); });
}

void HalvaneApp::_store_batch_exclusions(const QueuedCardPtr& card)
{
    if (!card || !card->storage)
        return;
    bool changed = false;
    for (const auto& [path, reason] : std::as_const(card->bad_files))
        changed = mix::record_card_exclusion(*card->storage, path, reason) || changed;
    if (!changed)
        return;
    if (CardWidget* view = view_of(*card))
        view->_sync_excl_btn();
    save_cards();
}

void HalvaneApp::_set_item_running(QWidget* widget, bool running)
{
    for (CardListItem* it : st_.list.items)
        if (it->editor() == widget) {
            it->set_running(running);
            break;
        }
    _apply_mode_filter();
}

// ---------------- completion of a single card ----------------

void HalvaneApp::_on_card_done(QWidget* widget, const QStringList& results)
{
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return;
    EditorRun* run = editor_run(w);
    const Json& d = w->data();
    const QString product = model::CardView(d).product_text_or(QStringLiteral("?"));
    const QString hist_mode = run->hist_mode.value_or(QString());
    const long long n = results.size();

    if (n == 0) {
        // The diagnostics read this line as well as the failure line.
        ui_log(QStringLiteral("_on_card_done: ") + product + QStringLiteral(" 完成 0 条"));
        quietly([&] {
            QString detail = QStringLiteral("目标=%1 条").arg(model::CardView(d).count_or_zero());
            if (const QString cause = zero_output_cause(run->tally, run->bad_files); !cause.isEmpty())
                detail += QStringLiteral(" · ") + cause;
            fail_log(QStringLiteral("出片结束"), QStringLiteral("一条都没出（0 条）"),
                     hist_mode.isEmpty() ? QStringLiteral("direct") : hist_mode, product, {}, detail);
        });
    }
    quietly([&] { _apply_enc_chip(); });
    quietly([&] { w->_refresh_out_count(true); });
    const double start = run->hist_start.value_or(run_now());
    const double sec = run_now() - start;
    quietly([&] { (void)pop_enc_events(); });  // shown nowhere; the queue starts empty for the next run
    const QString dur = single_duration_text(sec);

    QString sp;
    quietly([&] {
        const Json& rep = run->spec_rep;
        if (!rep.is_object() || int_of(member(rep, "n")).value_or(0) == 0)
            return;
        sp = QStringLiteral(" · ") + dedup::spec_line(rep, true);
        QString tip = dedup::spec_line(rep, false);
        const Json& notes = member(rep, "notes");
        if (notes.is_array() && !notes.empty()) {
            QStringList ns;
            for (const Json& x : notes)
                ns << value_text_or_empty(x);
            tip += QStringLiteral("\n⚠ ") + ns.join(QStringLiteral("；"));
        }
        w->setToolTip(tip);
    });

    const mix::OutputTally tally = run->tally;
    const QString failed_part = made_and_lost_text(tally, run->bad_files);
    if (n > 0) {
        w->refresh_status(QStringLiteral("完成 %1 条 ✅").arg(n) + failed_part + QStringLiteral(" · 用时 ") + dur + sp,
                          QStringLiteral("#7ec87e"));
    } else if (const std::optional<ZeroOutputFace> known = known_cause_zero_output(tally, run->bad_files, dur)) {
        // The run knows why (clips it excluded, the rate floor): that cause
        // and its advice, not the checklist about combinations.
        w->refresh_status(known->status, QStringLiteral("#e08080"));
        w->setToolTip(known->tip);
        if (!st_.run.queue.batch_mode() && !st_.run.queue.auto_silent()) {
            SoftMessageBox box(this);
            set_up_zero_output_box(box, dur, known->box);
            box.addButton(QStringLiteral("知道了"), QMessageBox::RejectRole);
            _run_box(box);
            if (!w)
                return;
        }
    } else {
        QString why;
        quietly([&] {
            const std::optional<CardEstimate> est = _calc_estimate(w);
            if (est && est->avail.is_zero() && !textform::strip(est->why).isEmpty())
                why = textform::strip(est->why);
        });
        const ZeroOutputFace face = single_zero_output(why, dur);
        w->refresh_status(face.status, QStringLiteral("#e08080"));
        w->setToolTip(face.tip);
        if (why.isEmpty()) {
            if (!st_.run.queue.batch_mode() && !st_.run.queue.auto_silent()) {
                SoftMessageBox box(this);
                set_up_zero_output_box(box, dur, no_output_advice());
                QPushButton* open = box.addButton(QStringLiteral("打开产出目录"), QMessageBox::AcceptRole);
                box.addButton(QStringLiteral("知道了"), QMessageBox::RejectRole);
                _run_box(box);
                if (box.clickedButton() == open)
                    quietly([&] {
                        const QString root = w ? w->_out_root_now() : QString();
                        if (!root.isEmpty() && QFileInfo(root).isDir())
                            platform::open_with_default(root);
                    });
                if (!w)
                    return;
            }
        }
    }
    _sync_list_item(w);
    _set_item_running(w, false);
    if (QProgressBar* bar = w->progress_bar())
        bar->setValue(int(std::min<long long>(n, bar->maximum())));  // made of asked, never full at 0
    w->_refresh_used();
    st_.run.queue.count_ok(int(n));
    if (st_.list.selected_card == w)
        _preview_card(w);
    // The run's own span, as its status and box show it: not the time the box stayed open.
    add_history_entry(w->_product_key(), run_history_entry(n, sec, run->hist_out.value_or(QString()), hist_mode,
                                                           n > 0 ? QString() : QStringLiteral("一条都没出")));
    w->_refresh_history();
    if (QProgressBar* bar = w->progress_bar())
        bar->hide();
    if (st_.run.queue.running_card().is(w) && !st_.run.queue.batch_mode() && lbl_notice)
        lbl_notice->setText(w->status_label() ? w->status_label()->text() : QString());
}

void HalvaneApp::_on_card_error(QWidget* widget, const QString& err)
{
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return;
    EditorRun* run = editor_run(w);
    const Json& d = w->data();
    const QString product = model::CardView(d).product_text_or(QStringLiteral("?"));
    const QString hist_mode = run->hist_mode.value_or(QString());
    // The diagnostics read this line as well as the failure line.
    ui_log(QStringLiteral("_on_card_error: ") + product + QStringLiteral(" 错误 ") + err);
    quietly([&] {
        fail_log(QStringLiteral("出片"), err, hist_mode.isEmpty() ? QStringLiteral("direct") : hist_mode, product, {},
                 QStringLiteral("目标=%1 条").arg(model::CardView(d).count_or_zero()));
    });
    w->refresh_status(QStringLiteral("失败：") + err, QStringLiteral("#e08080"));
    _sync_list_item(w);
    _set_item_running(w, false);
    if (QProgressBar* bar = w->progress_bar())
        bar->hide();
    st_.run.queue.count_failure();
    add_history_entry(w->_product_key(),
                      run_history_entry(0, run_now() - run->hist_start.value_or(run_now()),
                                        run->hist_out.value_or(QString()), hist_mode, textform::cp_left(err, 200)));
    w->_refresh_history();
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("失败：") + err);
}

// ---------------- completion of a card of a batch ----------------

void HalvaneApp::_finish_batch_card(const QueuedCardPtr& card, const QStringList& results,
                                    const std::optional<QString>& error)
{
    const BatchCardEnd end = batch_card_end(card->data, results, error, card->started_at, run_now(), card->output,
                                            card->spec_report, card->tally, card->bad_files);
    card->set_running(false);
    if (end.failed || end.short_of_target)
        st_.run.queue.set_batch_had_failure(true);
    card->set_status(end.status, end.color);
    if (end.count_failure)
        st_.run.queue.count_failure();
    else if (!end.failed)
        st_.run.queue.count_ok(end.outputs);
    _refresh_card_stats();
    add_history_entry(end.history_key, end.history);
    if (CardWidget* view = view_of(*card)) {
        if (end.sources_tip)
            view->setToolTip(*end.sources_tip);
        view->_refresh_used();
        view->_refresh_out_count(true);
        view->_refresh_history();
        if (st_.list.selected_card == view)
            _preview_card(view);
    }
}

// ---------------- Stop ----------------

void HalvaneApp::stop_all()
{
    ui_log(QStringLiteral("stop_all: 点击（立即停止）"));
    const std::shared_ptr<SinglePreparation> single_prep = st_.run.single_preparation;
    const QPointer<QWidget> single = single_prep ? single_prep->widget : QPointer<QWidget>();
    if (!st_.run.queue.busy() && !st_.run.queue.has_queued_cards() && !single_prep) {
        // Nothing runs: only the timed batches that wait go.
        quietly([&] { st_.run.queue.cancel_timed(); });
        if (lbl_notice)
            lbl_notice->setText(QStringLiteral("没有在跑的任务"));
        return;
    }
    set_abort();
    const std::shared_ptr<BatchList> preparing = st_.run.batch_preparation;
    st_.run.batch_preparation.reset();
    st_.run.single_preparation.reset();
    const RunQueue::Stopped stopped_run = st_.run.queue.stop();
    const QString stopped = QStringLiteral("已停止");
    const QString warn = QStringLiteral("#e0a060");
    if (preparing)
        for (const BatchCardPtr& c : *preparing) {
            c->set_locked(false);
            c->set_status(stopped, warn);
        }
    for (const QueuedCardPtr& c : stopped_run.queued) {
        c->set_locked(false);
        c->set_status(stopped, warn);
    }
    if (auto* sw = qobject_cast<CardWidget*>(single.data()))
        sw->refresh_status(stopped, warn);
    auto live = [this](QObject* wk) { return st_.run.queue.worker_live(wk); };
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets)) {
        auto* cw = qobject_cast<CardWidget*>(e.data());
        const EditorRun* r = find_editor_run(cw);
        if (cw && r && live(r->worker))
            cw->refresh_status(QStringLiteral("已停止（当前条作废）"), warn);
    }
    const RunCard& running = stopped_run.running;
    if (const QueuedCardPtr& b = running.batch()) {
        b->set_running(false);
        b->set_status(stopped, warn);
        if (!live(b->worker))
            b->set_locked(false);
    } else if (CardWidget* rw = editor_of(running)) {
        rw->refresh_status(QStringLiteral("已停止：立刻中断"), warn);
        // The entry drops its running look and last progress, the editor its bar.
        quietly([&] { _set_item_running(rw, false); });
        quietly([&] {
            for (CardListItem* it : st_.list.items)
                if (it->editor() == rw)
                    it->set_status(QStringLiteral("已停止：立刻中断"), warn);
            if (QProgressBar* bar = rw->progress_bar())
                bar->hide();
        });
    }
    _refresh_card_stats();
    quietly([&] { _stop_run_clock(); });
    QWidget* active_view = nullptr;
    if (const QueuedCardPtr& b = running.batch())
        if (live(b->worker))
            active_view = view_of(*b);
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets)) {
        auto* cw = qobject_cast<CardWidget*>(e.data());
        if (!cw || cw == active_view)
            continue;
        const EditorRun* r = find_editor_run(cw);
        if (r && live(r->worker))
            continue;
        cw->set_locked(false);
    }
    _set_global_locked(st_.run.queue.has_workers());
    _sync_run_busy();
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("已停止（当前条作废，未完成的文件已清理）"));
}

}  // namespace ovx
