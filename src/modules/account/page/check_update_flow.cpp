#include "modules/account/page/check_update_flow.h"

#include "common/shown_text.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/account/api_worker.h"
#include "modules/account/err_text.h"
#include "modules/account/page/face_seams.h"
#include "modules/updater/page/update_flow.h"
#include "modules/updater/update_check.h"
#include "platform/shell.h"
#include "ui/widgets/soft_dialogs.h"

#include <QPushButton>

namespace ovx {

namespace detail {
std::function<void(QMessageBox&)> update_box_hook;
}  // namespace detail

namespace {

void run_box(QMessageBox& box)
{
    if (detail::update_box_hook)
        detail::update_box_hook(box);
    box.exec();
}

// The manifest's words, shown inert (no directional control of theirs).
QString offer_details(const UpdateInfo& info)
{
    QString text = info.notes.isEmpty() ? QStringLiteral("建议更新以获得最新功能与修复。") : info.notes;
    const QString upcoming = info.upcoming.trimmed();
    if (!upcoming.isEmpty())
        text += QStringLiteral("\n\n【下一版预告】\n") + upcoming;
    return inert_bidi(text);
}

void on_checked(QWidget* parent, const QString& local_version, QPointer<QMessageBox> checking, bool ok,
                const QVariant& value)
{
    if (checking)
        checking->accept();
    if (!ok) {
        // A check that did not reach a manifest says so, and why.
        SoftMessageBox box(parent);
        set_failure(box, QStringLiteral("检查更新"), failure_words(QStringLiteral("检查更新失败"), value));
        run_box(box);
        return;
    }
    const QVariantMap map = value.toMap();
    if (map.isEmpty()) {
        SoftMessageBox box(parent);
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("检查更新"));
        box.setText(QStringLiteral("已是最新版本 ✅"));
        run_box(box);
        return;
    }
    const UpdateInfo info = UpdateInfo::from_map(map);
    SoftMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("新版本可用"));
    box.setText(QStringLiteral("发现新版本 v") + inert_bidi(info.version));
    box.setInformativeText(offer_details(info));
    QPushButton* now = box.addButton(QStringLiteral("立即更新"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole);
    run_box(box);
    if (box.clickedButton() != now)
        return;
    try {
        start_update_flow(parent, info, local_version);
    } catch (...) {
        if (!info.url.isEmpty())
            platform::open_with_default(info.url);
    }
}

}  // namespace

QPointer<ApiWorker> check_update_flow(QWidget* parent, const QString& local_version)
{
    QPointer<QMessageBox> checking = new SoftMessageBox(parent);
    checking->setAttribute(Qt::WA_DeleteOnClose);
    checking->setWindowTitle(QStringLiteral("检查更新"));
    checking->setText(QStringLiteral("正在检查更新…"));
    checking->setModal(false);
    checking->show();

    // The parent keeps the worker (and any earlier one still running); the
    // worker deletes itself once it has reported.
    auto* w = new ApiWorker(
        [local_version]() -> QVariant {
            std::optional<UpdateInfo> info;
            try {
                info = fetch_update(local_version);
            } catch (const ValueError& e) {
                // A manifest the check cannot read is a reply it cannot use.
                throw ServiceError::make(ServiceError::Kind::reply, QString::fromUtf8(e.what()));
            }
            return info ? QVariant(info->to_map()) : QVariant();
        },
        parent);
    QPointer<QWidget> owner(parent);
    QObject* context = parent ? static_cast<QObject*>(parent) : w;
    QObject::connect(w, &ApiWorker::done, context, [owner, local_version, checking](bool ok, const QVariant& v) {
        run_guarded(QStringLiteral("check_update_flow"), [&] {
            if (owner)
                on_checked(owner, local_version, checking, ok, v);
        });
    });
    if (parent)
        parent->setProperty("_upd_flow_w", QVariant::fromValue<QObject*>(w));
    w->start();
    return w;
}

}  // namespace ovx
