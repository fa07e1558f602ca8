#pragma once
// The update check the operator asks for: a "checking" box, fetch_update on an
// ApiWorker, then "up to date" (only for a manifest that says so), "检查更新失败"
// with the reason, or the offer, which hands over to the updater (or, when
// that fails, to the browser).

#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace ovx {

class ApiWorker;

// Starts the check and returns its worker at once. `parent` owns the boxes and
// keeps every worker alive until it has reported (the newest one is also its
// property "_upd_flow_w"), so a second check while one runs is harmless.
QPointer<ApiWorker> check_update_flow(QWidget* parent, const QString& local_version);

namespace detail {
// Test seam: sees each modal box of the flow right before it runs.
extern std::function<void(QMessageBox&)> update_box_hook;
}  // namespace detail

}  // namespace ovx
