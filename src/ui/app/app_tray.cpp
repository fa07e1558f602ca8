// Tray icon, window placement, the close prompt and the two quits.
#include "common/app_files.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "config/abort.h"
#include "config/process_registry.h"
#include "session/card_save_trouble.h"
#include "session/store_save_trouble.h"
#include "ui/app/app.h"
#include "ui/common/layout_util.h"
#include "ui/common/toolkit.h"
#include "ui/startup/exit_path.h"
#include "ui/widgets/soft_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace ovx {

std::optional<bool> HalvaneApp::tray_visible_override;
std::function<void(QMessageBox&)> HalvaneApp::close_prompt_hook;

void HalvaneApp::_init_tray()
{
    st_.tray.icon = nullptr;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Nothing is lost: the window shows itself, exports from its top bar
        // and, with no tray to hide in, quits when it is closed.
        ui_log(QStringLiteral("[托盘] 桌面没有系统托盘：不显示托盘图标；导出诊断包在主窗口顶栏，关闭主窗口即退出程序"));
        return;
    }
    try {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())  // a tray icon without a picture would not show at all
            icon = style()->standardIcon(QStyle::SP_ComputerIcon);
        st_.tray.icon = new QSystemTrayIcon(icon, this);
        st_.tray.icon->setToolTip(QStringLiteral("Orlavex 混剪+AI视频工具箱"));
        st_.tray.menu = new QMenu();  // lives as long as the icon; the process ends with both
        QAction* show = st_.tray.menu->addAction(QStringLiteral("显示主界面"));
        connect(show, &QAction::triggered, this, guarded_slot("_tray_show", [this] { _tray_show(); }));
        QAction* diag = st_.tray.menu->addAction(QStringLiteral("📦 导出诊断包（遇到问题发给技术支持）"));
        connect(diag, &QAction::triggered, this, guarded_slot("_on_export_diag", [this] { _on_export_diag(); }));
        st_.tray.menu->addSeparator();
        QAction* quit = st_.tray.menu->addAction(QStringLiteral("退出"));
        connect(quit, &QAction::triggered, this, guarded_slot("_tray_quit", [this] { _tray_quit(); }));
        st_.tray.icon->setContextMenu(st_.tray.menu);
        connect(st_.tray.icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            run_guarded(QStringLiteral("_tray_activated"), [&] { _tray_activated(r); });
        });
        st_.tray.icon->show();
    } catch (...) {
        st_.tray.icon = nullptr;
    }
}

void HalvaneApp::_place_on_screen(bool force, bool log_it)
{
    quietly([&] {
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
        if (log_it) {
            ui_log(QStringLiteral("[启动] 主窗定位 → 主屏 ") + primary->name() + QStringLiteral(" 居中 (") +
                   QString::number(x()) + ',' + QString::number(y()) + QStringLiteral(") ") +
                   QString::number(plan->size.width()) + 'x' + QString::number(plan->size.height()));
        }
    });
}

void HalvaneApp::_tray_show()
{
    _place_on_screen(false, false);
    showNormal();
    _native_show(this);
    raise();
    activateWindow();
}

void HalvaneApp::_tray_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        _tray_show();
}

bool HalvaneApp::_has_visible_tray() const
{
    if (st_.tray.dropped)
        return false;
    if (tray_visible_override)
        return *tray_visible_override;
    return st_.tray.icon && st_.tray.icon->isVisible();
}

void HalvaneApp::_quit_process()
{
    // Running workers stop starting new tool runs, the running ones end with
    // their process trees, and what the engine still holds reaches the disk
    // before the process goes.
    // A quit is a normal end too: it writes "[EXIT]", so the next start does
    // not report a crash that never happened.
    // A save asked for while the close prompt was open lands too.
    quietly([this] { _flush_cards(); });
    // The generation page's watch ends its pause at once (a real quit, not
    // the tray); a download cut short is fetched again at the next start.
    quietly([this] { hosted_.video().stop_for_quit(); });
    quietly([] { set_abort(); });
    quietly([] { kill_active_procs(); });
    end_process(_exit_prepare(0));
}

int HalvaneApp::_exec_close_box(QMessageBox& box)
{
    QList<QTimer*> held;
    quietly([&] {
        if (st_.schedule.timer && st_.schedule.timer->isActive()) {
            st_.schedule.timer->stop();
            held << st_.schedule.timer;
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
    return answer;
}

bool HalvaneApp::_cards_may_go()
{
    // The program's own bookkeeping gets a last try, asking nobody.
    quietly([this] { _kept_stores().retry(); });
    for (;;) {
        std::vector<model::CardRecordPtr> hold;
        const std::optional<CardsBehind> behind = cards_behind(_cards_store(), _card_snapshot(hold).records);
        const std::vector<BehindStore> stores = _kept_stores().behind();
        if (!behind && !_kept_stores().operator_behind())
            return true;
        const QDateTime now = _wall_time();
        const UnsavedCloseQuestion q = unsaved_close_question(behind, stores, now);
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(q.title);
        box.setText(q.text);
        box.setTextFormat(Qt::PlainText);
        QPushButton* retry = box.addButton(q.retry, QMessageBox::AcceptRole);
        QPushButton* drop = box.addButton(q.drop, QMessageBox::DestructiveRole);
        QPushButton* stay = box.addButton(q.stay, QMessageBox::RejectRole);
        box.setDefaultButton(retry);
        box.setEscapeButton(stay);
        _exec_close_box(box);
        if (box.clickedButton() == retry) {
            quietly([this] { _flush_cards(); });
            quietly([this] { _kept_stores().retry(); });
            quietly([this] { _show_cards_trouble(); });
            quietly([this] { _show_store_trouble(); });
            continue;
        }
        if (box.clickedButton() == drop) {
            if (behind)
                warn_log(QStringLiteral("保存卡片"),
                         unsaved_dropped_line(behind->file, behind->lost, now, QStringLiteral("关闭时选了不保存")));
            for (const BehindStore& s : stores)
                if (!s.what.isEmpty())
                    warn_log(QStringLiteral("保存设置"), store_dropped_line(s, now, QStringLiteral("关闭时选了不保存")));
            return true;
        }
        return false;
    }
}

void HalvaneApp::closeEvent(QCloseEvent* event)
{
    quietly([this] { _flush_cards(); });

    if (!close_asks_first(qgetenv("OVX_NO_CLOSE_PROMPT"), _has_visible_tray())) {
        // Cards the file is behind on go only when the operator says so.
        if (!_cards_may_go()) {
            event->ignore();
            return;
        }
        // A quit waits for the generation page's submissions the service may
        // have charged for (their answers give the tasks their records), or
        // the operator quits anyway or stays.
        if (!hosted_.video().ready_to_quit(this)) {
            event->ignore();
            return;
        }
        quietly([this] { hosted_.video().stop_for_quit(); });
        st_.tray.closing = true;
        event->accept();
        return;
    }

    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("Orlavex"));
    box.setIcon(QMessageBox::Question);
    box.setText(QStringLiteral("关闭程序？\n\n最小化到托盘：程序继续后台运行（推荐）\n退出：停止所有任务并关闭程序"));
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.button(QMessageBox::Save)->setText(QStringLiteral("最小化到托盘"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("退出"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));

    const int answer = _exec_close_box(box);

    if (answer == QMessageBox::Save) {
        hide();
        if (st_.tray.icon)
            st_.tray.icon->showMessage(QStringLiteral("Orlavex"), QStringLiteral("已最小化到托盘，程序继续后台运行"),
                               QSystemTrayIcon::Information, 2000);
        event->ignore();
        return;
    }
    if (answer == QMessageBox::Discard) {
        if (!_cards_may_go() || !hosted_.video().ready_to_quit(this)) {
            event->ignore();
            return;
        }
        st_.tray.closing = true;
        quietly([this] { _clear_run_queue(); });
        st_.tray.icon = nullptr;
        st_.tray.dropped = true;
        event->accept();
        qApp->quit();
        _quit_process();
        return;
    }
    event->ignore();
}

void HalvaneApp::prepare_termination()
{
    quietly([this] { _flush_cards(); });
    st_.tray.closing = true;
    // Submissions the service may have charged for get their answers (and
    // records) within a few seconds, as a quit waits for them.
    quietly([this] { hosted_.video().farewell_for_termination(VideoPageFace::kTerminationWaitMs); });
    quietly([this] { _flush_cards(); });  // what came in meanwhile
    // Nobody is asked at a termination: what the file did not take is named.
    _note_unsaved_cards(QStringLiteral("程序被要求退出"));
}

void HalvaneApp::_note_unsaved_cards(const QString& how)
{
    quietly([this] { _kept_stores().retry(); });  // a last try of the settings too
    quietly([&] {
        std::vector<model::CardRecordPtr> hold;
        const std::optional<CardsBehind> behind = cards_behind(_cards_store(), _card_snapshot(hold).records);
        const std::vector<BehindStore> stores = _kept_stores().behind();
        const QDateTime now = _wall_time();
        if (behind)
            warn_log(QStringLiteral("保存卡片"), unsaved_dropped_line(behind->file, behind->lost, now, how));
        for (const BehindStore& s : stores)
            warn_log(QStringLiteral("保存设置"), store_dropped_line(s, now, how));
        // The next start says it: a note where one can be written (the
        // program folder's disk may be the full one), else the log line
        // above is what is left of it.
        const QStringList lines = unsaved_lines(behind, stores);
        if (!lines.isEmpty() && _kept_stores().note_lost(how, lines).isEmpty())
            warn_log(QStringLiteral("保存设置"), QStringLiteral("没存下的改动也记不下来（程序文件夹和运行目录都写不进去）"));
    });
}

void HalvaneApp::_tray_quit()
{
    if (!_cards_may_go() || !hosted_.video().ready_to_quit(this))
        return;
    quietly([this] { _clear_run_queue(); });
    st_.tray.icon = nullptr;
    st_.tray.dropped = true;
    close();
    qApp->quit();
    _quit_process();
}

}  // namespace ovx
