// A card's run on the window's side: the boxes of a launch and an end, and
// Stop. The launch and the end
// themselves are session/run/card_run.h's, which reaches the window through
// its RunHost (app_hosts.cpp); a card's look is ui/run/batch_card.h's.
// Everything here runs on the UI thread, and so does the diagnostics
// export's end.
#include "ui/app/app.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "config/abort.h"
#include "modules/account/page/face_seams.h"
#include "platform/shell.h"
#include "session/run/card_end.h"
#include "ui/app/notice_texts.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"

#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QDialog>
#include <QPushButton>

#include <utility>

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

void HalvaneApp::_sync_run_busy()
{
    st_.scan.shared->run_busy.store(st_.run.queue.busy());
}

bool HalvaneApp::_launch_card(const QueuedCardPtr& card)
{
    return road_->launch(card);
}

// ---------------- the boxes of a card's run ----------------

void HalvaneApp::_disk_full_box(const QString& text)
{
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("磁盘空间不足"));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    _run_box(box);
}

bool HalvaneApp::_disk_tight_go(const QString& text)
{
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("磁盘空间偏紧"));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    return _run_box(box) == QMessageBox::Yes;
}

void HalvaneApp::_zero_output_box(const EndBox& end, const QueuedCard& card)
{
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(end.title);
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<b>%1</b>（用时 %2）").arg(end.headline.toHtmlEscaped(), end.duration.toHtmlEscaped()));
    box.setInformativeText(end.informative);
    QPushButton* open = end.open_folder ? box.addButton(QStringLiteral("打开产出目录"), QMessageBox::AcceptRole) : nullptr;
    box.addButton(QStringLiteral("知道了"), QMessageBox::RejectRole);
    _run_box(box);
    // The card's output root, as it was resolved when the card was queued.
    if (open && box.clickedButton() == open)
        quietly([&] {
            if (!card.output_root.isEmpty() && QFileInfo(card.output_root).isDir())
                platform::open_with_default(card.output_root);
        });
}

// ---------------- Stop ----------------

void HalvaneApp::stop_all()
{
    ui_log(QStringLiteral("stop_all: 点击（立即停止）"));
    if (!st_.run.queue.busy() && !st_.run.queue.has_queued_cards() && !prep_->preparing()) {
        // Nothing runs: only the timed batches that wait go.
        quietly([&] { st_.run.queue.cancel_timed(); });
        if (lbl_notice)
            lbl_notice->setText(QStringLiteral("没有在跑的任务"));
        return;
    }
    set_abort();
    const std::shared_ptr<BatchList> preparing = st_.run.batch_preparation;
    st_.run.batch_preparation.reset();
    const QueuedCardPtr prepared = prep_->drop();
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
    if (prepared)
        prepared->set_status(stopped, warn);
    // A card whose cancelled worker still winds down (Stop pressed again).
    for (const QueuedCardPtr& c : st_.run.queue.live_cards())
        if (c != stopped_run.running)
            if (const std::optional<QString> text = stopped_live_text(*c))
                c->set_status(*text, warn);
    if (const QueuedCardPtr& running = stopped_run.running) {
        running->show_stopped(stopped_running_text(*running));
        // Held until its worker's thread has ended; released now without one.
        if (!st_.run.queue.worker_live(running->worker))
            running->set_locked(false);
    }
    _refresh_card_stats();
    quietly([&] { _stop_run_clock(); });
    // Every built editor comes free but those a live worker still runs on.
    for (const QPointer<QWidget>& e : std::as_const(st_.cards.card_widgets)) {
        auto* cw = qobject_cast<CardWidget*>(e.data());
        if (cw && !st_.run.queue.runs_on(cw))
            cw->set_locked(false);
    }
    _set_global_locked(st_.run.queue.has_workers());
    _sync_run_busy();
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("已停止（当前条作废，未完成的文件已清理）"));
}

// ---------------- a timed plan that goes first ----------------

void HalvaneApp::_give_way_to_plan()
{
    ui_log(QStringLiteral("schedule: 到点时只有运行前的提问框开着（没有在出片）⇒ 先跑定时任务，提问作废"));
    const QString text = QStringLiteral("没有开跑：到点的定时任务先跑了");
    const QString warn = QStringLiteral("#e0a060");
    // What the open boxes asked about is given up first, then they close.
    const std::shared_ptr<BatchList> preparing = std::exchange(st_.run.batch_preparation, nullptr);
    const QueuedCardPtr prepared = prep_->drop();
    const RunQueue::Stopped given = st_.run.queue.give_way();
    const QList<QPointer<QDialog>> boxes = std::exchange(st_.run.asking_boxes, {});
    for (const QPointer<QDialog>& box : boxes)
        if (box)
            box->done(QDialog::Rejected);
    if (preparing)
        for (const BatchCardPtr& c : *preparing) {
            c->set_locked(false);
            c->set_status(text, warn);
        }
    for (const QueuedCardPtr& c : given.queued) {
        c->set_locked(false);
        c->set_status(text, warn);
    }
    if (given.running && given.running != prepared) {
        given.running->set_running(false);
        given.running->set_locked(false);
        given.running->set_status(text, warn);
    }
    if (prepared) {
        prepared->set_running(false);
        prepared->set_locked(false);
        prepared->set_status(text, warn);
    }
    _refresh_card_stats();
    _set_global_locked(false);
    quietly([&] { _stop_run_clock(); });
    _sync_run_busy();
}

}  // namespace ovx
