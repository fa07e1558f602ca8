// The rotation panel's actions that leave the page: opening the export folder
// or a tile's path, and the rotation run of one area from its checks to its
// summary and the reset of the area's bar ten seconds later.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "engine/normalize/tools.h"
#include "platform/shell.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <system_error>

namespace ovx::asset_normalize {

namespace {

// Makes `dir` with its missing parents (an existing folder is fine); the
// system's reason when it cannot.
bool make_folder(const QString& dir, QString* why)
{
    // The error-code overloads are used throughout, so a refused folder comes back as a reason in
    // `why` and not as an exception.
    std::error_code ec;
    const std::filesystem::path p(QFile::encodeName(dir).toStdString());
    if (std::filesystem::is_directory(p, ec))
        return true;
    // A failed first check may just mean the folder is missing, so its error is not reported; this
    // call overwrites `ec`, and from here on it tells about the making.
    std::filesystem::create_directories(p, ec);
    // The second look decides: no error but still no folder gives the fixed text instead of a
    // system message, so `why` is filled on each failing path.
    if (!ec && std::filesystem::is_directory(p, ec))
        return true;
    *why = ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("不是文件夹");
    return false;
}

// The resting state between runs, a plain percentage at 0. A run's progress replaces both range
// and format with its own counts, so all three settings have to be put back together.
void reset_bar(QProgressBar* bar)
{
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%v%"));
}

}  // namespace

// Makes the folder before opening it, so a directory that was typed in but never created still
// opens. Making and opening share one `why`, and both failures end in the same warning.
void AssetNormalizePage::_open_rot_out()
{
    const QString d = textform::strip(ed_rot_out->text());
    if (d.isEmpty()) {
        normalize::_nwarn(QStringLiteral("旋转"), QStringLiteral("点「打开导出目录」被挡：还没设导出目录"));
        _box(QMessageBox::Warning, QStringLiteral("还没设导出目录"), QStringLiteral("先点「改」选一个导出目录。"));
        return;
    }
    QString why;
    bool ok = make_folder(d, &why);
    if (ok) {
        QString err;
        // A seam, when set, takes the place of the platform call. It fills no `err`, so its
        // failure gets the general text about a missing program.
        ok = seams.open_folder ? seams.open_folder(d) : platform::open_with_default(d, &err);
        if (!ok)
            why = err.isEmpty() ? QStringLiteral("没有能打开文件夹的程序") : err;
    }
    if (!ok) {
        normalize::_nwarn(QStringLiteral("旋转"), QStringLiteral("导出目录打不开：%1（%2）").arg(d, why));
        _box(QMessageBox::Warning, QStringLiteral("打不开"), QStringLiteral("%1\n\n%2").arg(d, why));
    }
}

// A folder is opened itself, a file is shown inside its folder, and a path that is neither (gone
// since it was listed, say) does nothing.
void AssetNormalizePage::_open_path(const QString& p)
{
    quietly([&] {
        const QFileInfo fi(p);
        if (fi.isDir()) {
            if (seams.open_folder)
                seams.open_folder(p);
            else
                platform::open_with_default(p);
        } else if (fi.isFile()) {
            if (seams.show_file)
                seams.show_file(p);
            else
                platform::show_in_folder(QDir::cleanPath(fi.absoluteFilePath()));
        }
    });
}

// The checks run from cheap to lasting: running batch, sources, direction, output folder. The
// folder is made last, so an earlier refusal leaves nothing on disk, and no button is locked until
// all have passed.
void AssetNormalizePage::_rot_start(bool is_dir)
{
    // One batch at a time on the page (the start buttons are locked during a
    // batch; this holds for any other road too).
    if (_batch_running()) {
        normalize::_nwarn(QStringLiteral("旋转"), QStringLiteral("点开始被忽略：上一批还在跑（需要先点「停止」）"));
        return;
    }
    const QStringList paths = _rot_paths(is_dir);
    if (paths.isEmpty()) {
        normalize::_nwarn(QStringLiteral("旋转"), QStringLiteral("点开始被挡：旋转区还没有素材"));
        _box(QMessageBox::Warning, QStringLiteral("还没有素材"),
             QStringLiteral("先往这一区里拖文件夹，或点「＋ 文件夹」添加。"));
        return;
    }
    // 0 is the choice "do not turn"; the message sends the user to the plain normalizing area for
    // that.
    const long long rot = _rot_cur();
    if (rot == 0) {
        normalize::_nwarn(QStringLiteral("旋转"), QStringLiteral("点开始被挡：方向选的是「不转」"));
        _box(QMessageBox::Warning, QStringLiteral("还没选方向"),
             QStringLiteral("先把「方向」选好；本来就不用转的话，请用左边的「统一规格」。"));
        return;
    }
    const QString out_root = textform::strip(ed_rot_out->text());
    if (out_root.isEmpty()) {
        normalize::_nwarn(QStringLiteral("旋转"), QStringLiteral("点开始被挡：还没设导出目录"));
        _box(QMessageBox::Warning, QStringLiteral("还没设导出目录"), QStringLiteral("点「改」选一个导出目录。"));
        return;
    }
    QString why;
    if (!make_folder(out_root, &why)) {
        normalize::_nwarn(QStringLiteral("旋转"), QStringLiteral("导出目录建不出来：%1（%2）").arg(out_root, why));
        _box(QMessageBox::Warning, QStringLiteral("导出目录建不出来"), QStringLiteral("%1\n\n%2").arg(out_root, why));
        return;
    }
    _rot_run(paths, rot, out_root, is_dir);
}

// Sets the page to its running state, wires up a worker and starts it; the page comes back to rest
// in _rot_finish, which the worker's finished_all signal calls. Expects the checks of _rot_start
// to be done.
void AssetNormalizePage::_rot_run(const QStringList& targets, long long rot, const QString& out_root, bool is_dir)
{
    _lock_run_buttons(true);
    _rot_stop_btn_of(is_dir)->setEnabled(true);
    QProgressBar* bar = _rot_bar_of(is_dir);
    reset_bar(bar);
    lbl_status->setText(QStringLiteral("旋转中…（%1）").arg(rot_label(rot)));
    // Kept aside because `_rot_th` is about to point to the new worker; the old one is handed to
    // deleteLater after the switch.
    RunTh* old = _rot_th;
    auto* th = new RunTh(targets, chk_gpu->isChecked(), ovx_home_, true, rot, out_root, true, nullptr, seams.run_seams,
                         this);
    // Turns null if the bar is destroyed, so a progress signal that arrives late finds nothing to
    // paint instead of a dangling pointer.
    QPointer<QProgressBar> bp(bar);
    connect(th, &RunTh::progress, this, [bp](int done, int total, const QString&) {
        quietly([&] {
            if (!bp)
                return;
            // A range of 0 to 0 would turn the bar into Qt's endless busy display, hence at least
            // 1 even for an empty total.
            bp->setRange(0, std::max(total, 1));
            bp->setValue(done);
            bp->setFormat(QStringLiteral("%1/%2").arg(done).arg(total));
        });
    });
    connect(th, &RunTh::finished_all, this, [this, is_dir, out_root](int ok, int skip, int fail, bool aborted, double sec) {
        run_guarded(QStringLiteral("rot._finish"), [&] { _rot_finish(is_dir, out_root, ok, skip, fail, aborted, sec); });
    });
    _rot_th = th;
    if (old)
        old->deleteLater();
    // Started last: both signals are connected and `_rot_th` is set by now, so no early report is
    // lost and the stop button finds its worker.
    th->start();
}

void AssetNormalizePage::_rot_finish(bool is_dir, const QString& out_root, int ok, int skip, int fail, bool aborted,
                                     double sec)
{
    _lock_run_buttons(false);
    quietly([&] { _rot_stop_btn_of(is_dir)->setEnabled(false); });
    QProgressBar* bar = _rot_bar_of(is_dir);
    // The bar's maximum still holds the total that the last progress report set, and the text
    // takes its count from there. Reading it after a reset would give 100.
    lbl_status->setText(rot_finish_text(ok, skip, fail, aborted, sec, bar->maximum(), out_root));
    // The object goes once control is back in the event loop (its destructor
    // waits for the last instructions of its run()).
    if (_rot_th)
        _rot_th->deleteLater();
    _rot_th.clear();
    QPointer<QProgressBar> bp(bar);
    // The page as context drops the timer if the page goes first; the guarded pointer covers the
    // bar going alone.
    QTimer::singleShot(10000, this, [bp] {
        if (bp)
            reset_bar(bp);
    });
}

// Only asks the worker to stop. Buttons and bar stay as they are until it reports back and
// _rot_finish runs. The area is ignored because the page has a single rotation worker.
void AssetNormalizePage::_rot_stop(bool /*is_dir*/)
{
    if (_rot_th && _rot_th->isRunning()) {
        _rot_th->stop();
        lbl_status->setText(QStringLiteral("已发出停止指令…"));
    }
}

}  // namespace ovx::asset_normalize
