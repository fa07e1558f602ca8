// Folder scans: one ScanTh per folder against the row's effective target, its
// three signals turned into the row's status line, and the page-wide stop and
// rescan.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/ref_fps.h"
#include "engine/normalize/standard.h"
#include "engine/normalize/tools.h"

#include <QFileInfo>
#include <QLabel>

namespace ovx::asset_normalize {

// Checks listed folders on worker threads and writes each verdict to the row with the same path
// key. _scan starts a thread; its counted signal gives an interim text, stats fills the size and
// off caches, and done reads those caches for the final text and tooltip, so stats must be handled
// before done for the same path. Rows are looked up when a result arrives, so a row removed
// meanwhile gets nothing. The thread lists hold QPointers, which turn null once a finished thread
// has deleted itself, hence the null test before isRunning.
int AssetNormalizePage::running_scans() const
{
    int n = 0;
    for (const auto* list : {&_scan_ths, &_rot_scan_ths})
        for (const QPointer<ScanTh>& t : *list)
            if (t && t->isRunning())
                ++n;
    return n;
}

void AssetNormalizePage::_scan(const QString& path)
{
    const QString key = page_path_key(path);
    // The return inside the lambda leaves only the lambda, so the flag carries the answer out to
    // the function.
    bool dup = false;
    quietly([&] {
        for (const QPointer<ScanTh>& t : std::as_const(_scan_ths))
            if (t && t->isRunning() && page_path_key(t->path) == key) {
                dup = true;
                return;
            }
    });
    if (dup)
        return;
    // A row scanned is no longer one only left from last time: it moves out
    // of that section's heading ("点「重扫」才检查").
    if (_restored.remove(key))
        _reflow_soon();

    // Targets are stored under the raw UTF-8 path, not the page_path_key form used for the
    // duplicate test. A row without one passes a null Json to eff_target.
    const std::string pkey = u8(path);
    const Json row_target = _row_target.contains(pkey) ? _row_target[pkey] : Json();
    const Json eff = normalize::eff_target(row_target);
    Json ref = nullptr;
    quietly([&] {
        // The batches' own store, so a scan reads what they wrote.
        normalize::FingerprintStore* store = seams.run_seams.fp_store;
        const Json fps = store ? store->load(ovx_home_) : normalize::load_fps(ovx_home_);
        // The reference is picked by the effective target's key, so a folder is compared only with
        // fingerprints filed under that same target. With no entry, or an empty one, ref stays
        // null.
        const std::string tk = u8(normalize::target_key(eff));
        if (fps.is_object() && fps.contains(tk) && !is_empty(fps[tk]))
            ref = fps[tk];
    });
    auto* th = new ScanTh(path, eff, ref, seams.scan_probe);
    // done does not say whether there was a reference, so it is noted here, before the thread
    // starts, for _on_scanned to read back.
    _scan_hasref.insert(path, !ref.is_null());
    // With the page as context object, Qt queues signals emitted on the worker over to the page's
    // thread, where the slots may touch widgets.
    connect(th, &ScanTh::counted, this, [this](const QString& p, int total) {
        run_guarded(QStringLiteral("_on_counted"), [&] { _on_counted(p, total); });
    });
    connect(th, &ScanTh::stats, this, [this](const QString& p, const ScanStats& st) {
        run_guarded(QStringLiteral("_on_stats_left"), [&] { _on_stats_left(p, st); });
    });
    connect(th, &ScanTh::done, this, [this](const QString& p, int total, int bad, const QString& err) {
        run_guarded(QStringLiteral("_on_scanned"), [&] { _on_scanned(p, total, bad, err); });
    });
    // The object goes once its thread has ended and its signals are out.
    connect(th, &QThread::finished, th, &QObject::deleteLater);
    th->start();

    // Rebuilding the list drops the threads that have ended; the new one is added without a test.
    QList<QPointer<ScanTh>> keep;
    for (const QPointer<ScanTh>& t : std::as_const(_scan_ths))
        if (t && t->isRunning())
            keep << t;
    keep << th;
    _scan_ths = keep;
}

void AssetNormalizePage::_on_counted(const QString& path, int total)
{
    const QString key = page_path_key(path);
    for (const FolderRow& r : _rows)
        if (page_path_key(r.path) == key) {
            // A row without a status label is still the match: the search ends and nothing is
            // written.
            if (r.stat) {
                const RowStatus s = counted_status(total);
                r.stat->setText(s.text);
                r.stat->setStyleSheet(status_style(_c(QStringLiteral("text_dim"), QStringLiteral("#999"))));
            }
            return;
        }
}

void AssetNormalizePage::_on_stats_left(const QString& path, const ScanStats& st)
{
    // Both caches use the path as the signal carries it, and _on_scanned looks them up the same
    // way.
    quietly([&] { _size_cache.insert(path, st.sizes); });
    quietly([&] { _off_cache.insert(path, {st.off, st.off_more}); });
}

void AssetNormalizePage::_on_scanned(const QString& path, int total, int bad, const QString& err)
{
    const QString key = page_path_key(path);
    const FolderRow* row = nullptr;
    for (const FolderRow& r : _rows)
        if (page_path_key(r.path) == key) {
            row = &r;
            break;
        }
    if (!row)
        return;
    QString prefix;
    quietly([&] { prefix = size_prefix(_size_cache.value(path)); });
    // "__stopped__" stands for a scan that was stopped, so it is not logged as a failure; it still
    // reaches scan_done_status, which chooses the row's text.
    if (!err.isEmpty() && err != QStringLiteral("__stopped__"))
        normalize::_nfail(QStringLiteral("扫描文件夹失败：%1").arg(err), QStringLiteral("规整"),
                          QStringLiteral("文件夹=%1").arg(display_name(path)));
    const RowStatus s = scan_done_status(total, bad, err, _scan_hasref.value(path, false), prefix);
    if (row->stat) {
        row->stat->setText(s.text);
        row->stat->setStyleSheet(
            status_style(s.color.isEmpty() ? _c(QStringLiteral("text_dim"), QStringLiteral("#999")) : s.color));
        // The verdict explained: each clip that counts against the folder, and why.
        QString tip;
        if (err.isEmpty() && bad > 0)
            quietly([&] {
                const auto off = _off_cache.value(path);
                tip = plain_tip(off_tip(off.first, off.second));
            });
        // Set even when empty, so a tip from an earlier scan goes away once the folder has no bad
        // clips or the scan ends in an error.
        row->stat->setToolTip(tip);
    }
}

// Asks the folder scans to stop without waiting for them. Those still running afterwards stay in
// the list, so running_scans goes on counting them; the rotation panel's scans are not touched.
void AssetNormalizePage::_stop_scans()
{
    const QList<QPointer<ScanTh>> copy = _scan_ths;
    for (const QPointer<ScanTh>& t : copy)
        quietly([&] {
            if (t && t->isRunning())
                t->stop();
        });
    QList<QPointer<ScanTh>> keep;
    for (const QPointer<ScanTh>& t : copy)
        if (t && t->isRunning())
            keep << t;
    _scan_ths = keep;
}

void AssetNormalizePage::_rescan_all()
{
    run_guarded(QStringLiteral("_rescan_all"), [&] {
        // While a batch runs nothing is rescanned.
        if (_run_th && _run_th->isRunning())
            return;
        const std::vector<FolderRow> copy = _rows;
        for (const FolderRow& r : copy)
            quietly([&] {
                // Rows whose folder is gone, or is not a folder, are passed over and keep the
                // status they show.
                if (QFileInfo(r.path).isDir())
                    _scan(r.path);
            });
    });
}

}  // namespace ovx::asset_normalize
