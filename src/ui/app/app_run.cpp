// Batch preparation and the run queue.
#include "ui/app/app.h"

#include "ui/cards/card_widget.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"

#include "config/abort.h"

#include <QDateTime>
#include <QLabel>
#include <QTimer>

namespace ovx {

void HalvaneApp::_clear_run_queue()
{
    // The running card finishes; no further card of the batch starts.
    st_.run.run_queue.clear();
}

void HalvaneApp::run_all(const QString& /*scope*/, const QString& /*group*/, const std::optional<QString>& /*block*/)
{
    // Batch preparation and the run queue come with the run machinery.
}

bool HalvaneApp::_is_busy() const
{
    return st_.run.running_card || st_.run.batch_mode || !st_.run.workers.isEmpty() || st_.run.single_preparation;
}

void HalvaneApp::_start_pending_batch()
{
    if (st_.run.pending_batches.isEmpty() || _is_busy())
        return;
    const Json entry = st_.run.pending_batches.takeFirst();
    const QString group = str_or(entry, "group");
    ui_log(QStringLiteral("run_all: 开始排队中的定时批次 group=%1（还剩 %2 个等待）")
               .arg(repr_of(member(entry, "group")), QString::number(st_.run.pending_batches.size())));
    quietly([&] {
        if (lbl_notice)
            lbl_notice->setText(QStringLiteral("⏰ 上一批已结束，开始执行排队中的定时任务"));
    });
    const Json& block = member(entry, "block");
    st_.run.auto_silent = true;
    try {
        run_all(str_or(entry, "scope"), group,
                block.is_string() ? std::optional<QString>(qs(block.get<std::string>())) : std::nullopt);
    } catch (...) {
        st_.run.auto_silent = false;
        throw;
    }
    st_.run.auto_silent = false;
}

// The run clock and the batch runner. The run queue's preparation comes with
// the batch runs; these keep the clock and hand the queue's cards to the
// launch one after another.

void HalvaneApp::_start_run_clock()
{
    if (st_.run.run_t0 != 0.0)
        return;
    st_.run.run_t0 = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    st_.run.run_last_status.clear();
    if (!st_.run.run_timer) {
        st_.run.run_timer = new QTimer(this);
        st_.run.run_timer->setInterval(1000);
        connect(st_.run.run_timer, &QTimer::timeout, this, guarded_slot("_tick_run_clock", [this] {
                    if (st_.run.run_t0 == 0.0 || !lbl_notice)
                        return;
                    const long long s =
                        (long long)(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - st_.run.run_t0);
                    QString text = QString::asprintf("⏳ 运行中 %02lld:%02lld", s / 60, s % 60);
                    if (!st_.run.run_last_status.isEmpty())
                        text += QStringLiteral("  ·  ") + st_.run.run_last_status;
                    lbl_notice->setText(text);
                }));
    }
    st_.run.run_timer->start();
}

void HalvaneApp::_stop_run_clock()
{
    st_.run.run_t0 = 0.0;
    if (st_.run.run_timer)
        quietly([&] { st_.run.run_timer->stop(); });
}

void HalvaneApp::_on_worker_status(const RunCard& card, const QString& msg)
{
    quietly([&] {
        st_.run.run_last_status = msg;
        if (const BatchCardPtr& b = card.batch())
            b->set_status(msg, QStringLiteral("#8fd08f"));
        else if (CardWidget* w = card.editor())
            w->refresh_status(msg, QStringLiteral("#8fd08f"));
    });
}

void HalvaneApp::_run_next()
{
    if (st_.run.running_card || !st_.run.workers.isEmpty() || !st_.run.batch_mode || st_.run.batch_preparation)
        return;
    if (is_aborted()) {
        ui_log(QStringLiteral("_run_next: 已要求立即停，不再启动后续卡片"));
        st_.run.run_queue.clear();
        st_.run.batch_mode = false;
        _sync_run_busy();
        return;
    }
    while (!st_.run.run_queue.isEmpty() && st_.run.batch_mode) {
        const BatchCardPtr card = st_.run.run_queue.takeFirst();
        if (_launch_card(RunCard(card), card->data))
            return;
    }
    if (lbl_notice)
        lbl_notice->setText(st_.run.batch_had_failure ? QStringLiteral("批次结束 · 有卡片失败或跳过")
                                                      : QStringLiteral("全部完成 ✅"));
    st_.run.batch_mode = false;
    st_.run.batch_silent = false;
    _sync_run_busy();
    _set_global_locked(false);
    _stop_run_clock();
    quietly([&] { _trim_materialized_cards(); });
    _start_pending_batch();
}

}  // namespace ovx
