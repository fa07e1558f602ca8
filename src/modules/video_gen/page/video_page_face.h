#pragma once
// What the window asks of the generation page when the program quits. A
// submission the service has charged for gets its task record only from the
// service's answer: a quit before that answer would leave a paid task that is
// never watched, downloaded, booked or refunded. So every quit (the window's
// close, the tray's "退出", the close box) first asks the page, and then tells
// it that the quit goes on.

class QWidget;

namespace ovx {

class GenQuitFace {
public:
    virtual ~GenQuitFace() = default;

    // Submissions sent and not answered yet (their threads still run).
    virtual int pending_submissions() const = 0;
    // Before a quit. While submissions are unanswered, a box over `parent`
    // says so ("还有 N 个任务正在提交，等服务器回话后再退出…") and waits for
    // their answers (each within its time-out), or the operator quits anyway
    // (told what may be lost) or stays. True: quit now; false: stay. Once it
    // has said true, it says true at once. Never throws.
    virtual bool ready_to_quit(QWidget* parent) = 0;
    // The quit goes on: the watch ends its pause, re-downloads are cut short
    // and leave no part file.
    virtual void stop_for_quit() = 0;
};

// The generation page's face; none for anything else (a page that failed to
// load is a label).
GenQuitFace* gen_quit_face(QWidget* page);

}  // namespace ovx
