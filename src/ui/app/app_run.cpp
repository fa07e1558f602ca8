// Batch preparation and the run queue.
#include "ui/app/app.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"

#include <QLabel>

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

void HalvaneApp::stop_all()
{
    // Stopping the batch and its workers comes with the run machinery.
    if (!st_.run.pending_batches.isEmpty()) {
        ui_log(QStringLiteral("stop_all: 取消 %1 个排队中的定时批次").arg(st_.run.pending_batches.size()));
        st_.run.pending_batches.clear();
    }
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

}  // namespace ovx
