// Callbacks of the window's background workers; the launch of a card's
// worker, its end and Stop.
#include "ui/app/app.h"

#include "common/formatting.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "config/abort.h"
#include "ui/cards/card_widget.h"

#include <QTimer>

#include <QLabel>
#include <QPushButton>

namespace ovx {

void HalvaneApp::_on_diag_done(const QVariant& path, const QString& err)
{
    st_.notice.diag_busy = false;
    if (btn_diag) {
        btn_diag->setEnabled(true);
        btn_diag->setText(QStringLiteral("📦 导出诊断包"));
    }
    if (lbl_notice)
        lbl_notice->setText(err.isEmpty() ? path.toString() : err);
}


// ---------------- worker launch, end and Stop ----------------
//
// The worker launch proper (building the card's worker, its callbacks, the
// card's end handling and its history entry) comes with its own part of the
// window; until then a card starts only where a stand-in launch is set, and
// these members do the rest of what the run side relies on.

namespace {

void lock_card(const RunCard& card, bool locked)
{
    if (card.batch())
        card.batch()->set_locked(locked);
    else if (CardWidget* w = card.editor())
        w->set_locked(locked);
}

}  // namespace

bool HalvaneApp::_start_worker(const RunCard& card, const Json& data)
{
    if (!seams.start_worker)
        return false;
    QObject* worker = seams.start_worker(card, data);
    if (!worker)
        return false;
    if (const BatchCardPtr& b = card.batch()) {
        b->worker = worker;
        b->started_at = run_now();
        b->output = _batch_dir_of(b->output_root, str_or(data, "product"), str_or(data, "folder_suffix"));
    }
    st_.run.workers.append(worker);
    _start_run_clock();
    return true;
}

bool HalvaneApp::_launch_card(const RunCard& card, const Json& data)
{
    st_.run.running_card = card;
    quietly([&] {
        lock_card(card, true);
        if (card.batch()) {
            card.batch()->set_running(true);
            card.batch()->set_status(QStringLiteral("准备中…"), QStringLiteral("#8fd08f"));
        } else if (CardWidget* w = card.editor()) {
            w->refresh_status(QStringLiteral("准备中…"), QStringLiteral("#8fd08f"));
        }
    });
    bool started = false;
    try {
        started = _start_worker(card, data);
        if (!started)
            quietly([] { ui_log(QStringLiteral("卡片启动失败：出片进程没有启动")); });
    } catch (...) {
        const QString err = exception_text(std::current_exception());
        quietly([&] { ui_log(QStringLiteral("卡片启动失败：") + err); });
        quietly([&] {
            if (card.batch())
                card.batch()->set_status(QStringLiteral("失败：") + err, QStringLiteral("#e08080"));
            else if (CardWidget* w = card.editor())
                w->refresh_status(QStringLiteral("失败：") + err, QStringLiteral("#e08080"));
        });
    }
    if (started)
        return true;
    if (st_.run.running_card == card) {
        st_.run.running_card = {};
        quietly([&] {
            lock_card(card, false);
            if (card.batch())
                card.batch()->set_running(false);
        });
    }
    if (st_.run.batch_mode) {
        st_.run.batch_had_failure = true;
    } else {
        _set_global_locked(false);
        _stop_run_clock();
    }
    return false;
}

void HalvaneApp::_thread_exited(const RunCard& card, QObject* worker)
{
    for (qsizetype i = st_.run.workers.size() - 1; i >= 0; --i)
        if (!st_.run.workers[i] || (worker && st_.run.workers[i] == worker) ||
            (card.batch() && st_.run.workers[i] == card.batch()->worker))
            st_.run.workers.removeAt(i);
    if (st_.run.running_card == card)
        st_.run.running_card = {};
    quietly([&] {
        lock_card(card, false);
        if (card.batch()) {
            card.batch()->set_running(false);
            card.batch()->worker = nullptr;
        }
    });
    quietly([&] {
        if (CardWidget* w = card.batch() ? card.batch()->view() : card.editor())
            w->_refresh_out_count(true);
    });
    if (st_.run.batch_mode) {
        QTimer::singleShot(0, this, guarded_slot("_run_next", [this] { _run_next(); }));
    } else if (st_.run.workers.isEmpty()) {
        _set_global_locked(false);
        _stop_run_clock();
        _start_pending_batch();
    }
}

void HalvaneApp::stop_all()
{
    if (!st_.run.pending_batches.isEmpty())
        quietly([this] {
            ui_log(QStringLiteral("stop_all: 取消 %1 个排队中的定时批次").arg(st_.run.pending_batches.size()));
        });
    st_.run.pending_batches.clear();
    set_abort();
    const std::shared_ptr<BatchList> preparing = std::move(st_.run.batch_preparation);
    const std::shared_ptr<SinglePreparation> single = std::move(st_.run.single_preparation);
    const QList<BatchCardPtr> queue = std::move(st_.run.run_queue);
    st_.run.batch_preparation.reset();
    st_.run.single_preparation.reset();
    st_.run.run_queue.clear();
    auto release = [](const BatchCardPtr& c) {
        quietly([&] {
            c->set_locked(false);
            c->set_status(QStringLiteral("已停止"), QStringLiteral("#e0a060"));
        });
    };
    if (preparing)
        for (const BatchCardPtr& c : *preparing)
            release(c);
    for (const BatchCardPtr& c : queue)
        release(c);
    if (single)
        if (auto* w = qobject_cast<CardWidget*>(single->widget.data()))
            quietly([&] {
                w->set_locked(false);
                w->refresh_status(QStringLiteral("已停止"), QStringLiteral("#e0a060"));
            });
    // The running workers see the abort flag; cancelling them outright comes
    // with the worker launch.
    _stop_run_clock();
    st_.run.batch_mode = false;
    st_.run.batch_silent = false;
    _set_global_locked(false);
}

}  // namespace ovx
