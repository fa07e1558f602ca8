// What the window's quit asks of the page (video_page_face.h), and the guard
// every entry point of the page runs in.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/account/api_worker.h"
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/submit_flights.h"
#include "modules/video_gen/page/gen_feed.h"
#include "modules/video_gen/threads.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QTimer>

#include <exception>

namespace ovx {

namespace {

QString cause_of(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const GenError& g) {
        return gen_error_text(g);
    } catch (const std::exception& x) {
        return gen_error_text(QString::fromUtf8(x.what()));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool running(const QPointer<ApiWorker>& w)
{
    return w && w->isRunning();
}

QString waiting_text(int n)
{
    return QStringLiteral(u"还有 %1 个任务正在提交，等服务器回话后再退出…").arg(n);
}

// The submissions still unanswered when the program goes: each gets its
// record "提交结果不明" now, and the UI log says so.
void leave_unanswered(int left, const QString& why)
{
    quietly([&] { abandon_submissions(why); });
    quietly([&] {
        warn_log(QStringLiteral("VideoGenPage.quit"),
                 QStringLiteral(u"还有 %1 个任务没等到服务器回话就退出了：服务器可能已扣积分，已记为「提交结果不明」，"
                                u"请核对余额后再决定是否重新提交")
                     .arg(left));
    });
}

}  // namespace

void VideoGenPage::_guard(const char* where, const std::function<void()>& fn)
{
    run_guarded(QString::fromUtf8(where), [&] {
        try {
            fn();
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            quietly([&] { _recover(cause_of(e)); });
            throw;
        }
    });
}

void VideoGenPage::_recover(const QString& why)
{
    // Only what nothing is left to finish: a check or a submission whose
    // worker still runs reports and ends the busy state itself.
    if (_checking && !running(_check_w))
        _checking = false;
    if (_submitting && pending_submissions() == 0 && !running(_prep_w)) {
        _submitting = false;
        _multi_ok = 0;
        _multi_err.clear();
        _multi_unknown.clear();
        _multi_unwritten.clear();
    }
    if (btn_submit && !_submitting && !_checking)
        btn_submit->setEnabled(true);
    if (btn_scan && !running(_scan_w))
        btn_scan->setEnabled(true);
    set_status(QStringLiteral(u"⛔ 操作没完成：") + why);
}

int VideoGenPage::pending_submissions() const
{
    int n = 0;
    for (const QPointer<_SubmitTh>& t : _submit_pool)
        if (t && t->isRunning())
            ++n;
    return n;
}

bool VideoGenPage::ready_to_quit(QWidget* parent)
{
    if (_quit_decided)
        return true;
    // From here on, an answer that comes (written to its record at its time-out
    // or when it comes) opens no box: the quit must not stop at it.
    _quitting = true;
    bool go = true;
    try {
        const int n = pending_submissions();
        if (n > 0) {
            QMessageBox box(parent ? parent : this);
            box.setWindowTitle(QStringLiteral("Orlavex"));
            box.setIcon(QMessageBox::Information);
            box.setTextFormat(Qt::PlainText);
            box.setText(waiting_text(n));
            box.setInformativeText(QStringLiteral(
                u"服务器收到提交就会扣积分；等它回话，任务才记进本地队列，之后照常自动下载成片、失败自动退款"
                u"（最长等 2 分钟）。\n\n现在就退出的话：这些任务记为「提交结果不明」，成片不会自动下载，失败也不会自动退款，"
                u"请之后核对余额。"));
            QPushButton* anyway = box.addButton(QStringLiteral(u"仍然退出（可能丢单）"), QMessageBox::DestructiveRole);
            QPushButton* stay = box.addButton(QStringLiteral(u"不退出"), QMessageBox::RejectRole);
            box.setDefaultButton(stay);
            box.setEscapeButton(stay);
            // Closes the box once every submission has answered (its record is
            // written by then), and keeps the count in the text current.
            bool answered = false;
            QTimer poll;
            poll.setInterval(kQuitPollMs);
            connect(&poll, &QTimer::timeout, &box, [&] {
                const int left = pending_submissions();
                if (left == 0) {
                    answered = true;
                    box.done(QMessageBox::Ok);
                    return;
                }
                if (box.text() != waiting_text(left))
                    box.setText(waiting_text(left));
            });
            poll.start();
            QAbstractButton* clicked = _exec_box(box);
            poll.stop();
            const int left = pending_submissions();
            if (answered || left == 0) {
                go = true;
            } else if (clicked == anyway) {
                go = true;
                leave_unanswered(left, QStringLiteral(u"退出时还没等到服务器回话"));
            } else {
                go = false;
            }
        }
    } catch (...) {
        go = true;  // the quit is never held by the page's own fault
    }
    _quit_decided = go;
    _quitting = go;
    return go;
}

void VideoGenPage::stop_for_quit()
{
    quietly([&] { stop_watch(); });
    quietly([&] {
        if (feed_)
            feed_->stop_downloads(3000);
    });
    // Records that waited for room get their last chance in this process
    // (the journal keeps them for the next start otherwise).
    quietly([&] { flush_unwritten(); });
}

void VideoGenPage::farewell_for_termination(int wait_ms)
{
    _terminating = true;
    // The page's own fault never holds the end.
    quietly([&] {
        // The system asks the program to end (a logout, a shutdown): the
        // answers of submissions on their way get a few seconds, the event
        // loop running so that each writes its record.
        QElapsedTimer clock;
        clock.start();
        while (pending_submissions() > 0 && clock.elapsed() < wait_ms) {
            QEventLoop loop;
            QTimer::singleShot(kQuitPollMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // Their answers are handled (records written) before the rest goes.
        QCoreApplication::sendPostedEvents(this);
        const int left = pending_submissions();
        if (left > 0 && !_quit_decided)
            leave_unanswered(left, QStringLiteral(u"系统要求退出（注销或关机）时还没等到服务器回话"));
    });
    _quit_decided = true;
    stop_for_quit();
}

}  // namespace ovx
