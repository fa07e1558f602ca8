#pragma once
// What the window asks of the generation page, and the stand-in it holds when
// the page failed to load. The page lends the window's side bar its model
// column and its account card, remembers the block shown for the next start,
// and follows a login, log-out or account deletion made from the window's
// account menu.
//
// A submission the service has charged for gets its task record only from the
// service's answer: a quit before that answer would leave a paid task that is
// never watched, downloaded, booked or refunded. So every quit (the window's
// close, the tray's "退出", the close box) first asks the page, and then tells
// it that the quit goes on.

#include <QPointer>
#include <QString>
#include <QWidget>

namespace ovx {

class VideoPageFace {
public:
    virtual ~VideoPageFace() = default;

    // What the window's stack shows: the page, or the stand-in's label.
    virtual QWidget* widget() = 0;

    // ---- the blocks ----
    // The block the window opens on ("video" when the generation was the
    // block shown last).
    virtual QString initial_block() const = 0;
    // Remembers the block shown, for the next start.
    virtual void save_block(const QString& key) = 0;
    // The model column and the account card move into the side bar's hosts;
    // false when there is no host (or nothing to move).
    virtual bool attach_model_panel(QWidget* host) = 0;
    virtual bool attach_account_panel(QWidget* host) = 0;

    // ---- the account ----
    // The login changed elsewhere: the account controls, the balance (asked
    // of the service with `network`) and the account card follow it.
    virtual void _refresh_auth_ui(bool network) = 0;

    // ---- the quit ----
    // Submissions sent and not answered yet (their threads still run).
    virtual int pending_submissions() const = 0;
    // Before a quit. While submissions are unanswered, a box over `parent`
    // says so ("还有 N 个任务正在提交，等服务器回话后再退出…") and waits for
    // their answers (each within its time-out), or the operator quits anyway
    // (told what may be lost) or stays. True: quit now; false: stay. Once it
    // has said true, it says true at once. From the moment it is asked until
    // the operator stays, no box of the page opens (an answer's outcome goes
    // to the status line, the log and its record), so the quit never stops
    // at one. Never throws.
    virtual bool ready_to_quit(QWidget* parent) = 0;
    // The quit goes on: the watch ends its pause, re-downloads are cut short
    // and leave no part file, records that waited for room are tried once more.
    virtual void stop_for_quit() = 0;
    // The system asks the program to end (SIGTERM at a logout or shutdown):
    // no box. Submissions still unanswered get up to `wait_ms` (the event loop
    // runs meanwhile, so their answers write their records); those still
    // unanswered then are recorded "提交结果不明" with a warning in the UI
    // log, as after "仍然退出"; then as stop_for_quit. Never throws.
    virtual void farewell_for_termination(int wait_ms) = 0;
    // What a session manager leaves a program to end in, less what the rest
    // of the exit needs.
    static constexpr int kTerminationWaitMs = 5000;
};

// The generation page that failed to load (or is not built yet): its label
// in the stack, no block to open on, nothing waiting for the quit.
class NullVideoPage final : public VideoPageFace {
public:
    explicit NullVideoPage(QWidget* label = nullptr) : label_(label) {}

    QWidget* widget() override { return label_; }
    QString initial_block() const override { return {}; }
    void save_block(const QString&) override {}
    bool attach_model_panel(QWidget*) override { return false; }
    bool attach_account_panel(QWidget*) override { return false; }
    void _refresh_auth_ui(bool) override {}
    int pending_submissions() const override { return 0; }
    bool ready_to_quit(QWidget*) override { return true; }
    void stop_for_quit() override {}
    void farewell_for_termination(int) override {}

private:
    QPointer<QWidget> label_;
};

}  // namespace ovx
