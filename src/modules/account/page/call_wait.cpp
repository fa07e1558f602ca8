#include "modules/account/page/call_wait.h"

#include "common/threads.h"
#include "modules/account/page/face_seams.h"
#include "ui/widgets/soft_dialogs.h"

#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace ovx {

std::function<void(QMessageBox&)> detail::waiting_box_hook;

WaitedCall wait_for_call(QWidget* parent, const QString& title, const QString& text, ApiWorker::Fn fn,
                         int show_after_ms)
{
    WaitedCall out;
    bool answered = false;
    QEventLoop loop;
    // The worker's answer reaches this function only while it still waits.
    QObject listener;
    auto* w = new ApiWorker(std::move(fn));
    QPointer<ApiWorker> worker(w);
    QObject::connect(w, &ApiWorker::done, &listener, [&](bool ok, const QVariant& v) {
        answered = true;
        out.ok = ok;
        out.value = v;
        loop.quit();
    });

    SoftMessageBox box(parent);
    box.setObjectName(QStringLiteral("waitingBox"));
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(title);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Cancel);
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box.setWindowModality(Qt::WindowModal);
    QObject::connect(&box, &QDialog::finished, &loop, [&] {
        if (!answered)
            loop.quit();
    });
    QTimer::singleShot(std::max(0, show_after_ms), &box, [&] {
        if (answered)
            return;
        box.open();
        if (detail::waiting_box_hook)
            detail::waiting_box_hook(box);
    });
    w->start();
    loop.exec();
    if (!answered) {
        out.closed = true;
        if (worker)
            worker->cancel();
    }
    if (box.isVisible())
        box.done(QDialog::Accepted);
    return out;
}

void tell_stopped_waiting(QWidget* parent, const QString& title, const QString& text, const QString& informative)
{
    SoftMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(title);
    box.setText(text);
    box.setInformativeText(informative);
    run_face_box(box);
}

}  // namespace ovx
