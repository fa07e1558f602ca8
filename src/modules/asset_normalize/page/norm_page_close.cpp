// The application's quit (every thread of the page stopped and waited for a
// bounded time) and the clear button (every row gone, unless a folder batch
// runs).
#include "modules/asset_normalize/page/norm_page.h"

#include "common/threads.h"
#include "engine/normalize/tools.h"

#include <QLabel>
#include <QProgressBar>

namespace ovx::asset_normalize {

void AssetNormalizePage::_stop_thread(QThread* th, int wait_ms)
{
    quietly([&] {
        if (!th || !th->isRunning())
            return;
        if (auto* run = qobject_cast<RunTh*>(th))
            run->stop();
        else if (auto* scan = qobject_cast<ScanTh*>(th))
            scan->stop();
        th->wait(static_cast<unsigned long>(wait_ms));
    });
}

void AssetNormalizePage::_shutdown()
{
    // Rows or tiles added in the first seconds are merged with the saved list
    // now, or they would be lost with the quit.
    if (!_loaded && _save_due)
        quietly([&] { _load_state(); });
    _sweep_stop->store(true);
    _stop_thread(_run_th, 3000);
    _stop_thread(_rot_th, 3000);
    for (const auto* list : {&_scan_ths, &_rot_scan_ths}) {
        const QList<QPointer<ScanTh>> copy = *list;
        for (const QPointer<ScanTh>& t : copy)
            _stop_thread(t.data(), 1000);
    }
}

void AssetNormalizePage::_clear()
{
    if (_run_th && _run_th->isRunning()) {
        normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("点「清空」被挡：还在处理中"));
        lbl_status->setText(QStringLiteral("⛔ 正在处理中，先点「停止」再清空"));
        return;
    }
    for (const FolderRow& r : _rows)
        if (QFrame* w = r.row) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
    _rows.clear();
    _row_target = Json::object();
    _row_label = Json::object();
    // Folders added again after a clear are the operator's own.
    _restored.clear();
    _reflow();
    // No batch and no rows: the bar holds no count of a past batch.
    pbar->setValue(0);
    pbar->setFormat(QStringLiteral("%p%"));
    lbl_status->setText(QStringLiteral("就绪"));
    quietly([&] { _save_state(); });
}

}  // namespace ovx::asset_normalize
