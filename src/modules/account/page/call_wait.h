#pragma once
// A service call that a flow needs the answer of before it goes on (the login
// check before an account action, the account deletion): it runs on an
// ApiWorker while the UI thread goes on, and a small box with "取消" shows
// when it takes longer than a moment. Closing that box (or the program's end,
// which ends every event loop) stops the wait: the call is cancelled and the
// flow learns that nobody waited for the answer.

#include "modules/account/api_worker.h"

#include <QString>
#include <QVariant>

#include <functional>

class QMessageBox;
class QWidget;

namespace ovx {

struct WaitedCall {
    bool closed = false;  // nobody waited for the answer: the box was closed, or the program is ending
    bool ok = false;      // the call returned; `value` is its result
    QVariant value;       // the result, or the failure (a ServiceError)
};

// Runs `fn` and waits for it as above; the box, titled `title` and saying
// `text`, belongs to `parent` and shows after `show_after_ms`.
WaitedCall wait_for_call(QWidget* parent, const QString& title, const QString& text, ApiWorker::Fn fn,
                         int show_after_ms = 300);

// The box after a wait that ended without the answer (the operator stopped
// it, or no answer came that says how it went): `text` says so,
// `informative` what the service may have done meanwhile.
void tell_stopped_waiting(QWidget* parent, const QString& title, const QString& text, const QString& informative);

namespace detail {
// Test seam: sees the waiting box right after it is shown.
extern std::function<void(QMessageBox&)> waiting_box_hook;
}  // namespace detail

}  // namespace ovx
