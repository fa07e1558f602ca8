// The card's actions: delete (only once the task has ended), edit and
// regenerate through the page's compose form, and downloading a result again.
#include "modules/video_gen/page/gen_feed.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"
#include "modules/video_gen/fetch_thread.h"
#include "modules/video_gen/page/gen_feed_host.h"
#include "ui/widgets/soft_dialogs.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>

#include <algorithm>

namespace ovx {

void GenFeed::_card_del(Json rec)
{
    // One that names its task is followed like any unfinished task: not
    // dropped while its paid result may still come.
    if (is_unknown_submission(rec) && !is_open_task(rec)) {
        _card_dismiss(rec);
        return;
    }
    if (!is_final_status(rec)) {
        info_box(QStringLiteral("暂不能删除"),
                 QStringLiteral("该任务仍在生成中。\n\n删除本地记录不会退回已扣积分，平台侧任务也会继续跑到结束，\n"
                                "反而会导致成片无法自动下载（钱花了、图也没了）。\n\n请等出结果、或等失败（失败会自动退款）后再删。"));
        return;
    }
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("删除任务"));
    box.setText(QStringLiteral("删除任务 %1？").arg(str_or(rec, "out")));
    box.setInformativeText(QStringLiteral("本地成片文件将一并删除（服务器台账留痕，积分不退回）。"));
    QPushButton* del = box.addButton(QStringLiteral("删除"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    run_box(box);
    if (box.clickedButton() != del)
        return;
    task_delete(str_or(rec, "task_id"));
    refresh_table(true);
    host_->_refresh_acct_card();
}

void GenFeed::_card_dismiss(Json rec)
{
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("移除记录"));
    box.setText(QStringLiteral("移除这条「提交结果不明」的记录？"));
    box.setInformativeText(QStringLiteral("提交时没等到服务器回话，服务器可能已扣积分。\n请先核对余额：扣了的话，"
                                          "这单的成片本地无法自动下载，请联系作者处理；没扣的话可以重新提交。\n\n"
                                          "移除只删本地这条记录。"));
    QPushButton* del = box.addButton(QStringLiteral("移除"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    run_box(box);
    if (box.clickedButton() != del)
        return;
    dismiss_unknown(str_or(rec, "submit_id"));
    refresh_table(true);
    host_->_refresh_acct_card();
}

void GenFeed::_card_edit(Json rec)
{
    const feed::EditPlan e = feed::edit_plan(rec);
    host_->set_prompt(e.prompt);
    host_->set_sel_model(e.sel_model);
    if (e.image) {
        if (e.count)
            host_->set_count(*e.count);
    } else {
        if (e.dur_index)
            host_->set_dur_index(*e.dur_index);
        if (e.ratio_index)
            host_->set_ratio_index(*e.ratio_index);
    }
    host_->set_imgs(e.images);
    host_->_render_slots();
    host_->_apply_model_selection();
}

void GenFeed::_card_regen(Json rec)
{
    _card_edit(rec);
    host_->_on_submit();
}

void GenFeed::_card_redl(Json rec)
{
    // A result the watch refused to fetch again: lifting the refusal lets
    // its next pass fetch it, and that pass is asked for now, so the task
    // still ends "done" with its ledger row and cover there.
    if (feed::download_refused(rec)) {
        if (!retry_refused_download(str_or(rec, "task_id"))) {
            refresh_table(true);  // it changed meanwhile: the card shows how
            return;
        }
        host_->_watch_now();
        host_->set_status(QStringLiteral("⬇ 马上重新下载这个成片（盯片下一轮就下）"));
        refresh_table(true);
        return;
    }
    const QString url = str_or(rec, "result_url");
    if (url.isEmpty()) {
        info_box(QStringLiteral("无法下载"), QStringLiteral("平台未留存结果链接。"));
        return;
    }
    // Without a file name the download would land beside the folder as "<folder>.part".
    if (str_or(rec, "out").isEmpty()) {
        info_box(QStringLiteral("无法下载"), QStringLiteral("记录里没有成片文件名。"));
        return;
    }
    // The task's own folder: after a change of the results folder a file of
    // the same name there belongs to another task.
    const QString dest = feed::result_path(out_dir(), rec);
    // Two downloads into one destination would share one part file.
    if (redl_dests_.count(dest)) {
        host_->set_status(QStringLiteral("⛔ 该任务正在重新下载"));
        return;
    }
    auto* th = new feed::FetchTh(gen_context(), url, dest);
    _redl_th = th;
    std::erase_if(redl_threads_, [](const QPointer<feed::FetchTh>& t) { return !t; });
    redl_threads_.emplace_back(th);
    redl_dests_[dest] = str_or(rec, "task_id");
    connect(th, &feed::FetchTh::done, this, [this, dest](bool ok, const QString& info) {
        run_guarded(QStringLiteral("GenFeed._on_redl_done"), [&] {
            const auto it = redl_dests_.find(dest);
            if (it != redl_dests_.end()) {
                if (ok)
                    _cover_pool.forget(it->second);
                redl_dests_.erase(it);
            }
            _on_redl_done(ok, info);
        });
    });
    th->start();
}

void GenFeed::stop_downloads(int wait_ms)
{
    // The operator's own quit: a download it cuts short is no failure.
    quitting_ = true;
    std::vector<QPointer<feed::FetchTh>> running;
    for (const QPointer<feed::FetchTh>& t : redl_threads_)
        if (t && t->isRunning()) {
            t->stop();
            running.push_back(t);
        }
    QElapsedTimer clock;
    clock.start();
    for (const QPointer<feed::FetchTh>& t : running)
        if (t)
            t->wait(QDeadlineTimer(std::max<qint64>(0, wait_ms - clock.elapsed())));
    // One that did not end in time: its part file goes now (the rename that
    // would publish it then fails, and the earlier file stays).
    for (const QPointer<feed::FetchTh>& t : running)
        if (t && t->isRunning())
            quietly([&] { QFile::remove(t->dest() + QStringLiteral(".part")); });
}

void GenFeed::_on_redl_done(bool ok, const QString& info)
{
    if (!ok && quitting_)
        return;
    if (ok) {
        host_->set_status(feed::redl_done_text(info));
        refresh_table(true);
        return;
    }
    info_box(QStringLiteral("无法下载"), feed::redl_fail_text(info));
}

}  // namespace ovx
