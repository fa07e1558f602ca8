// The folder batch: refusals, the confirmation, the lock of the run controls,
// one RunTh over the folders, its progress and failures on the page, the
// summary at its end and the rescan of every row.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "engine/normalize/tools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <cstdio>

namespace ovx::asset_normalize {

// Covers both worker threads, the folder batch and the rotation run; a null pointer counts as not
// running.
bool AssetNormalizePage::_batch_running() const
{
    return (_run_th && _run_th->isRunning()) || (_rot_th && _rot_th->isRunning());
}

// Without `paths` the batch takes every row in list order; a row's own ▶ button passes just its
// folder. Control returns to the event loop once the thread has started, and _on_done later
// releases what is locked here.
void AssetNormalizePage::_start(const std::optional<QStringList>& paths)
{
    if (_rows.empty()) {
        normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("点开始被挡：列表里一个文件夹都没有"));
        _box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("先添加素材文件夹"));
        return;
    }
    // One batch at a time on the page: a rotation run shares the name
    // reservations and the temp-file sweep with a folder batch.
    if (_batch_running()) {
        normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("点开始被忽略：上一批还在跑（需要先点「停止」）"));
        return;
    }
    _stop_scans();

    QStringList folders;
    if (paths)
        folders = *paths;
    else
        for (const FolderRow& r : _rows)
            folders << r.path;

    // Read once, so that the card sizes and the confirmation lines are worked out from the same
    // standard.
    const normalize::Standard st = normalize::current_standard();
    int manual = 0;
    int card = 0;
    QStringList sizes;
    for (const QString& f : folders) {
        const std::string key = u8(f);
        const Json t = _row_target.contains(key) ? _row_target[key] : Json();
        if (is_empty(t)) {
            ++manual;
            continue;
        }
        // Every card folder is counted, but each size text is listed once: three card folders, two
        // of them with the same size text, give `card` 3 and two entries in `sizes`.
        ++card;
        const QString s = card_size_text(t, st);
        if (!sizes.contains(s))
            sizes << s;
    }
    const QString text = confirm_text(confirm_lines(manual, card, sizes, st));
    // No is the default button, and anything but an explicit Yes ends here, before a control is
    // locked.
    if (_box(QMessageBox::Question, QStringLiteral("确认规整"), text, QMessageBox::Yes | QMessageBox::No,
             QMessageBox::No) != QMessageBox::Yes) {
        normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("确认框被取消（没点「是」），本批没跑"));
        return;
    }

    _lock_run_buttons(true);
    btn_stop->setEnabled(true);
    pbar->setValue(0);
    pbar->setFormat(QStringLiteral("%p%"));
    lbl_status->setText(QStringLiteral("准备中…"));
    try {
        // The finished thread object is kept until its successor exists, because _on_done reads
        // its counters. If the constructor throws, `_run_th` still points to the old one.
        RunTh* old = _run_th;
        auto* th = new RunTh(folders, chk_gpu->isChecked(), ovx_home_, chk_skip->isChecked(), 0, QString(), false,
                             _row_target, seams.run_seams, this);
        _run_th = th;
        if (old)
            old->deleteLater();
        // Emptied before the start, so the summary and the list of replaced clips hold nothing
        // from the batch before.
        _fail_reasons = QStringList();
        _replaced.clear();
        // With the page as context object, a signal emitted on the worker thread is queued to the
        // page's thread, where widgets may be touched. All three connections are made before
        // start(), so no early signal is missed.
        connect(th, &RunTh::progress, this, [this](int i, int total, const QString& name) {
            run_guarded(QStringLiteral("_on_progress"), [&] { _on_progress(i, total, name); });
        });
        connect(th, &RunTh::file_done, this, [this](const QString& p, const QString& status, const QString& why) {
            run_guarded(QStringLiteral("_on_file_done"), [&] { _on_file_done(p, status, why); });
        });
        connect(th, &RunTh::finished_all, this, [this](int ok, int skip, int fail, bool aborted, double dt) {
            quietly([&] { _on_done(ok, skip, fail, aborted, dt); });
        });
        th->start();
        lbl_status->setText(QStringLiteral("已开始，正在后台处理…"));
    } catch (...) {
        // A batch that failed to start sends no finished_all, so the controls that _on_done would
        // release are released here.
        const QString why = exception_text(std::current_exception());
        std::fprintf(stderr, "%s", qPrintable(format_exception(QStringLiteral("_start"), std::current_exception())));
        normalize::_nfail(QStringLiteral("启动失败：%1").arg(why), QStringLiteral("规整启动"));
        _lock_run_buttons(false);
        btn_stop->setEnabled(false);
        lbl_status->setText(QStringLiteral("⛔ 启动失败：%1").arg(textform::cp_left(why, 80)));
    }
}

// Only asks the thread to stop; the run controls stay locked until finished_all reaches _on_done.
// A rotation run is not touched here.
void AssetNormalizePage::_stop()
{
    if (_run_th && _run_th->isRunning()) {
        _run_th->stop();
        btn_stop->setEnabled(false);
        lbl_status->setText(QStringLiteral("正在停止（立刻中断当前文件）…"));
        return;
    }
    btn_stop->setEnabled(false);
}

void AssetNormalizePage::_on_progress(int i, int total, const QString& name)
{
    // A total of zero leaves the bar as it was; the name is shown either way.
    if (total > 0) {
        pbar->setValue(progress_value(i, total));
        pbar->setFormat(progress_format(i, total));
    }
    lbl_status->setText(QStringLiteral("正在处理：%1").arg(textform::cp_left(name, 50)));
}

void AssetNormalizePage::_on_file_done(const QString& path, const QString& status, const QString& why)
{
    // A folder batch converts in place: the clip under that name is another now.
    if (status.startsWith(u"converted") && !path.isEmpty())
        _replaced << path;
    if (status != QStringLiteral("failed"))
        return;
    if (!_fail_reasons)
        _fail_reasons = QStringList();
    // Keeps the first 20 reasons, which bounds the list in a batch with many failures. Later ones
    // still mark their row below.
    if (_fail_reasons->size() < 20)
        *_fail_reasons << fail_entry(path, why);
    // Marks the first row in list order that owns the clip, then stops, so one failure shows on
    // one row even when several rows match.
    for (const FolderRow& r : _rows) {
        bool marked = false;
        quietly([&] {
            if (!row_owns_clip(r.path, path))
                return;
            if (r.stat) {
                r.stat->setText(QStringLiteral("⛔ ") + textform::cp_left(why, 36));
                r.stat->setStyleSheet(status_style(COLOR_FAIL));
            }
            // Set also when the status line is gone, as the owner has been found. If something
            // throws before this, the search goes on with the next row.
            marked = true;
        });
        if (marked)
            break;
    }
}

// Runs for finished and stopped batches alike. The controls are released first, so a later error
// cannot leave the page locked.
void AssetNormalizePage::_on_done(int ok, int skip, int fail, bool aborted, double dt)
{
    _lock_run_buttons(false);
    btn_stop->setEnabled(false);
    const int badskip = _run_th ? _run_th->badskip.load() : 0;
    const int lowq = _run_th ? _run_th->lowq_count.load() : 0;
    const QString first = _fail_reasons && !_fail_reasons->isEmpty() ? _fail_reasons->front() : QString();
    lbl_status->setText(done_summary(ok, skip, fail, aborted, dt, badskip, first, lowq));
    // A stopped batch leaves the bar where it got to.
    if (!aborted)
        pbar->setValue(100);
    // The loop walks a copy, so it stays valid even if a scan changes `_rows`.
    const std::vector<FolderRow> copy = _rows;
    for (const FolderRow& r : copy)
        _scan(r.path);
    // A stopped batch tells what it replaced before the stop as well.
    QStringList replaced;
    // The swap empties the member before the callback runs, so each batch's clips are told once,
    // and a batch started from the callback begins with its own list.
    replaced.swap(_replaced);
    if (!replaced.isEmpty() && clips_replaced_)
        quietly([&] { clips_replaced_(replaced); });
}

// The stop button is left out, as callers switch it the opposite way. The rows' ▶ buttons stay
// enabled too; a click on one during a batch is turned away by _start.
void AssetNormalizePage::_lock_run_buttons(bool locked)
{
    for (QWidget* w : std::initializer_list<QWidget*>{btn_run, btn_rot_dirs, btn_rot_files, rb_1080, rb_720, cb_fps})
        if (w)
            w->setEnabled(!locked);
}

}  // namespace ovx::asset_normalize
