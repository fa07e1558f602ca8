// Tray icon, window placement, the close prompt and the two quits.
#include "ui/app.h"

#include "common/app_files.h"
#include "common/ui_log.h"
#include "config/abort.h"
#include "config/process_registry.h"
#include "ui/app_util.h"
#include "ui/common/toolkit.h"
#include "ui/startup/exit_path.h"
#include "ui/widgets/soft_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace ovx {

// Once set, this answers for the icon's real state in _has_visible_tray, though not after a quit
// has dropped the tray.
std::optional<bool> HalvaneApp::tray_visible_override;
// Called with the finished prompt just before it opens. An exception from it leaves closeEvent,
// but only after the paused schedule timer has been started again.
std::function<void(QMessageBox&)> HalvaneApp::close_prompt_hook;

// Gives no plan for a maximised or full-screen window, for a client under 200x150, or, without
// `force`, for a frame that overlaps any screen area even slightly. Otherwise the window is
// centred on the primary area: a 1000x700 client on a 1920x1040 area at (0, 0) goes to (460, 170)
// and keeps its size.
std::optional<Placement> plan_placement(bool maximized_or_full, const QSize& client, const QRect& frame,
                                        const QList<QRect>& screen_areas, const std::optional<QRect>& primary_area,
                                        bool force)
{
    if (maximized_or_full)
        return std::nullopt;
    const int w = client.width();
    const int h = client.height();
    if (w < 200 || h < 150)
        return std::nullopt;
    if (!force) {
        for (const QRect& a : screen_areas)
            if (frame.intersects(a))
                return std::nullopt;
    }
    if (!primary_area)
        return std::nullopt;
    const QRect av = *primary_area;
    const int nw = std::min(w, av.width());
    const int nh = std::min(h, av.height());
    Placement p;
    p.size = QSize(nw, nh);
    p.resize = nw != w || nh != h;
    p.pos = QPoint(av.left() + (av.width() - nw) / 2, av.top() + (av.height() - nh) / 2);
    return p;
}

// Leaves _tray null when the system has no tray or the setup throws. _has_visible_tray then says
// no unless overridden, and closing the window goes through without a prompt.
void HalvaneApp::_init_tray()
{
    _tray = nullptr;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    try {
        const QString ico = QDir(install_dir()).filePath(QStringLiteral("app.ico"));
        const QIcon icon = QFileInfo::exists(ico) ? QIcon(ico) : QIcon();
        _tray = new QSystemTrayIcon(icon, this);
        _tray->setToolTip(QStringLiteral("Orlavex 混剪+AI视频工具箱"));
        _tray_menu = new QMenu();  // lives as long as the icon; the process ends with both
        QAction* show = _tray_menu->addAction(QStringLiteral("显示主界面"));
        connect(show, &QAction::triggered, this, guarded_slot("_tray_show", [this] { _tray_show(); }));
        QAction* diag = _tray_menu->addAction(QStringLiteral("📦 导出诊断包（遇到问题发给技术支持）"));
        connect(diag, &QAction::triggered, this, guarded_slot("_on_export_diag", [this] { _on_export_diag(); }));
        _tray_menu->addSeparator();
        QAction* quit = _tray_menu->addAction(QStringLiteral("退出"));
        connect(quit, &QAction::triggered, this, guarded_slot("_tray_quit", [this] { _tray_quit(); }));
        _tray->setContextMenu(_tray_menu);
        connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            run_guarded(QStringLiteral("_tray_activated"), [&] { _tray_activated(r); });
        });
        _tray->show();
    } catch (...) {
        _tray = nullptr;
    }
}

void HalvaneApp::_place_on_screen(bool force, bool log_it)
{
    try {
        QList<QRect> areas;
        for (QScreen* s : QGuiApplication::screens())
            areas << s->availableGeometry();
        QScreen* primary = QGuiApplication::primaryScreen();
        std::optional<QRect> prim;
        if (primary)
            prim = primary->availableGeometry();
        const auto plan = plan_placement(isMaximized() || isFullScreen(), size(), frameGeometry(), areas, prim, force);
        if (!plan)
            return;
        if (plan->resize)
            resize(plan->size);
        move(plan->pos);
        // A plan exists only when `prim` was filled, and that happens only with a non-null
        // `primary`, so its name can be read here.
        if (log_it) {
            ui_log(QStringLiteral("[启动] 主窗定位 → 主屏 ") + primary->name() + QStringLiteral(" 居中 (") +
                   QString::number(x()) + ',' + QString::number(y()) + QStringLiteral(") ") +
                   QString::number(plan->size.width()) + 'x' + QString::number(plan->size.height()));
        }
    } catch (...) {
    }
}

void HalvaneApp::_tray_show()
{
    // Placed before it is shown, so a window whose screen has gone comes up on the primary one.
    // Without `force`, one that still overlaps a screen stays where it is.
    _place_on_screen(false, false);
    showNormal();
    _native_show(this);
    raise();
    activateWindow();
}

void HalvaneApp::_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as the right click that opens the menu, do not bring the window up.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        _tray_show();
}

bool HalvaneApp::_has_visible_tray() const
{
    // Tested before the override, so once a quit has begun no setting can bring the close prompt
    // back.
    if (_tray_dropped)
        return false;
    if (tray_visible_override)
        return *tray_visible_override;
    return _tray && _tray->isVisible();
}

void HalvaneApp::_quit_process()
{
    // Running workers stop starting new tool runs, the running ones end with
    // their process trees, and what the engine still holds reaches the disk
    // before the process goes.
    // A quit is a normal end too: it writes "[EXIT]", so the next start does
    // not report a crash that never happened.
    quietly([] { set_abort(); });
    // Comes after the abort flag: in the other order a worker could start a new tool between the
    // kill and the flag.
    quietly([] { kill_active_procs(); });
    // _exit_prepare has finished before end_process is entered, since its result is the argument.
    end_process(_exit_prepare(0));
}

void HalvaneApp::closeEvent(QCloseEvent* event)
{
    // Runs before the answer is known, so the cards are flushed even when the operator then
    // cancels or minimises.
    quietly([this] { _flush_cards(); });

    // _tray_quit also comes through here: it drops the tray before it calls close(), so its close
    // is accepted without a question.
    if (qgetenv("OVX_NO_CLOSE_PROMPT") == "1" || !_has_visible_tray()) {
        _closing = true;
        event->accept();
        return;
    }

    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Orlavex"));
    box.setIcon(QMessageBox::Question);
    box.setText(QStringLiteral("关闭程序？\n\n最小化到托盘：程序继续后台运行（推荐）\n退出：停止所有任务并关闭程序"));
    // The standard buttons only carry the three answers, under new captions: Save minimises,
    // Discard quits, Cancel stays. Because a Cancel button is present, Escape counts as Cancel.
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(QStringLiteral("最小化到托盘"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("退出"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));

    // exec() runs its own event loop, in which the schedule timer would go on firing behind the
    // open prompt. Only a timer that was active is stopped and noted, so an idle one is not
    // started afterwards. start() begins a full interval again, not the rest of the old one.
    QList<QTimer*> held;
    quietly([&] {
        if (_schedule_timer && _schedule_timer->isActive()) {
            _schedule_timer->stop();
            held << _schedule_timer;
        }
    });
    int answer = QMessageBox::Cancel;
    try {
        if (close_prompt_hook)
            close_prompt_hook(box);
        answer = box.exec();
    } catch (...) {
        for (QTimer* t : held)
            quietly([t] { t->start(); });
        throw;
    }
    for (QTimer* t : held)
        quietly([t] { t->start(); });

    if (answer == QMessageBox::Save) {
        hide();
        if (_tray)
            _tray->showMessage(QStringLiteral("Orlavex"), QStringLiteral("已最小化到托盘，程序继续后台运行"),
                               QSystemTrayIcon::Information, 2000);
        // Ignoring the event keeps the window alive though hidden, so _tray_show can bring it
        // back.
        event->ignore();
        return;
    }
    if (answer == QMessageBox::Discard) {
        _closing = true;
        quietly([this] { _clear_run_queue(); });
        _tray = nullptr;
        // Set before quit(), so a further close event during the shutdown is accepted without
        // asking again.
        _tray_dropped = true;
        event->accept();
        qApp->quit();
        // quit() only asks the event loop to end; the tools are killed and the process is ended
        // from here.
        _quit_process();
        return;
    }
    event->ignore();
}

// Quits without asking. The tray is marked as dropped first, which sends the closeEvent raised by
// close() down its branch without a prompt, where the cards are flushed and _closing is set. With
// the order changed, a visible tray would bring up the prompt in the middle of the quit.
void HalvaneApp::_tray_quit()
{
    quietly([this] { _clear_run_queue(); });
    _tray = nullptr;
    _tray_dropped = true;
    close();
    qApp->quit();
    _quit_process();
}

}  // namespace ovx
