#include "ui/app/app.h"
#include "ui/app/app_hosts.h"
#include "ui/startup/chores.h"

#include "common/app_files.h"
#include "common/shown_text.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "config/tools.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/mix_engine/join/join_tmp.h"
#include "modules/account/service_hooks.h"
#include "modules/diag/diag.h"
#include "modules/updater/page/update_flow.h"
#include "modules/updater/update_check.h"
#include "modules/updater/updater.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/sysinfo.h"
#include "session/store_save_trouble.h"
#include "session/window_settings.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/soft_dialogs.h"
#include "version/version.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <utility>

namespace ovx {

HalvaneApp::HalvaneApp(CardLoad load)
    : QMainWindow(nullptr),
      editor_host_(std::make_unique<EditorHost>(*this)),
      entry_host_(std::make_unique<EntryHost>(*this)),
      run_side_(std::make_unique<RunSide>(*this))
{
    setWindowTitle(APP_NAME + QStringLiteral(" v") + APP_VERSION);
    resize(900, 620);
    setMinimumWidth(1024);
    setStyleSheet(window_qss());

    // Run state shared by every part of the window.
    st_.cards.card_widgets.clear();
    st_.run.global_dedup_params = load_params(dedup::DEFAULT_PARAMS());
    // The outputs line follows the counts. A card's end is followed by the
    // next card of its batch (once the event loop turns) or, outside a batch
    // and with no worker left, by the end of the run.
    connect(&st_.run.queue, &RunQueue::counts_changed, this, [this] { _update_out_stat(); });
    connect(&st_.run.queue, &RunQueue::next_card_due, this, guarded_slot("_run_next", [this] { _run_next(); }),
            Qt::QueuedConnection);
    connect(&st_.run.queue, &RunQueue::run_over, this, [this] {
        run_guarded(QStringLiteral("thread_exited"), [this] {
            _set_global_locked(false);
            _stop_run_clock();
            _start_pending_batch();
        });
    });
    // The road of every card's run follows the queue's workers from here on.
    road_ = std::make_unique<CardRun>(st_.run.queue, *run_side_);
    prep_side_ = std::make_unique<PrepSide>(*this);
    prep_ = std::make_unique<CardPrep>(st_.run.queue, *road_, *prep_side_);
    _gate_thumbs_on_batches();

    quietly([] { ui_log(QStringLiteral("声明已载入（%1 字）").arg(usage_notice().toUcs4().size())); });

    st_.settings.values = WindowSettings::loaded(load_settings());

    quietly([this] { QTimer::singleShot(1500, this, guarded_slot("_clean_join_tmp", [this] { _clean_join_tmp(); })); });

    quietly([this] {
        st_.cards.user_touch_at = _wall_now();
        qApp->installEventFilter(this);
        _later(IDLE_SCAN_GAP * 1000, guarded_slot("_idle_scan_arm", [this] { _idle_scan_arm(); }));
    });

    st_.settings.fill_clips.clear();

    _build_ui();
    quietly([this] { _refresh_acct_chip(); });  // the chip's caption once the window stands
    // The cards' writers tell when a file falls behind the window or catches
    // up; the word follows on the UI thread.
    quietly([this] {
        st_.cards.heard_store = &_cards_store();
        st_.cards.heard_store->listen_trouble(this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { run_guarded(QStringLiteral("_show_cards_trouble"), [this] { _show_cards_trouble(); }); },
                Qt::QueuedConnection);
        });
        _show_cards_trouble();
    });
    quietly([this] {
        st_.cards.heard_kept = &_kept_stores();
        st_.cards.heard_kept->listen(this, [this] {
            QMetaObject::invokeMethod(
                this, [this] { run_guarded(QStringLiteral("_show_store_trouble"), [this] { _show_store_trouble(); }); },
                Qt::QueuedConnection);
        });
        // What an earlier end that asked nobody could not write, said once
        // the window stands (and in the log, which may be all that kept it).
        if (const std::optional<LostAtExit> lost = st_.cards.heard_kept->take_lost()) {
            st_.cards.lost_word = lost_at_exit_word(*lost, _wall_time());
            // The log names no card here: the lines were logged at that end.
            ui_log(QStringLiteral("[保存设置] 上次退出时有 %1 处改动没存下，已在窗口上说明").arg(lost->lines.size()));
        }
        _show_store_trouble();
    });
    _place_on_screen(true, true);

    quietly([this] {
        st_.startup.heartbeat = start_heartbeat(QStringLiteral("客户端"));
        // Once an installer runs, the program ends through its own quit.
        set_install_quit([w = QPointer<HalvaneApp>(this)] {
            qApp->quit();
            if (w) {
                quietly([&] { w->_flush_cards(); });
                w->_note_unsaved_cards(QStringLiteral("装新版本时程序退出"));
                w->_quit_process();
            }
        });
        // Every start asks for the manifest: an installer already on disk is
        // offered only when the manifest of this run vouches for it.
        st_.startup.update_check = new UpdateChecker(APP_VERSION);
        connect(st_.startup.update_check, &UpdateChecker::found, this,
                [this](const QVariantMap& info) { run_guarded(QStringLiteral("_show_update"), [&] { _show_update(info); }); });
        st_.startup.update_check->start();
    });

    if (st_.layout.init_block_pending) {
        st_.layout.init_block_pending = false;
        _switch_block(QStringLiteral("video"));
    }

    if (load == CardLoad::at_once) {
        _start_cards();
    } else {
        // The window comes up empty and the list fills in right after its
        // first paint (eventFilter); a window that is never painted loads
        // its cards a little later all the same.
        st_.startup.program_start = true;
        st_.startup.cards_waiting = true;
        _apply_record_state();
        _refresh_estimate(nullptr);
        QTimer::singleShot(3000, this, guarded_slot("_start_cards", [this] { _start_cards(); }));
    }

    // The same icon for the window, its dialogs and the tray.
    const QIcon icon = program_icon(install_dir());
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    else
        warn_log(QStringLiteral("window"), QStringLiteral("程序图标缺失：") + QDir(install_dir()).filePath(QStringLiteral("app.png")));

    _place_on_screen(true, false);
    _init_tray();
}

void HalvaneApp::_start_cards()
{
    st_.startup.cards_waiting = false;
    if (st_.startup.cards_started || st_.tray.closing)
        return;
    st_.startup.cards_started = true;
    if (st_.startup.program_start) {
        _load_cards_in_steps([this] { _after_cards_loaded(); });
        return;
    }
    load_cards();
    _after_cards_loaded();
}

void HalvaneApp::_after_cards_loaded()
{
    if (!st_.cards.card_widgets.isEmpty())
        _check_out_dir_alive(st_.cards.card_widgets.first(), false);
    _apply_record_state();
    _refresh_estimate(nullptr);

    QTimer::singleShot(5000, this, guarded_slot("_auto_clean_stale", [this] { _auto_clean_stale(); }));
    st_.settings.clean_timer = new QTimer(this);
    connect(st_.settings.clean_timer, &QTimer::timeout, this, guarded_slot("_auto_clean_stale", [this] { _auto_clean_stale(); }));
    st_.settings.clean_timer->start(86400000);

    st_.schedule.timer = new QTimer(this);
    connect(st_.schedule.timer, &QTimer::timeout, this, guarded_slot("_check_schedule", [this] { _check_schedule(); }));
    st_.schedule.timer->start(20000);

    {
        std::lock_guard lk(st_.scan.shared->sig_mu);
        st_.scan.shared->dir_sig.clear();
    }
    st_.scan.shared->new_materials.store(false);

    st_.scan.watch_timer = new QTimer(this);
    connect(st_.scan.watch_timer, &QTimer::timeout, this, guarded_slot("_poll_src_dirs", [this] { _poll_src_dirs(); }));
    st_.scan.watch_timer->start(60000);
    _poll_src_dirs();

    QTimer::singleShot(0, this, guarded_slot("_refresh_schedule_dot", [this] { _refresh_schedule_dot(); }));
    QTimer::singleShot(5000, this, guarded_slot("_rescan_all_on_start", [this] { _rescan_all_on_start(); }));

    if (st_.startup.program_start) {
        quietly([this] {
            ui_log(QStringLiteral("[启动] 卡片已载入 %1 张（CPU %2 s）")
                       .arg(st_.list.items.size())
                       .arg(platform::process_cpu_seconds(), 0, 'f', 2));
        });
        _clean_card_folders_later();
    }
}

HalvaneApp::~HalvaneApp()
{
    // No writer's word reaches a window that goes.
    if (st_.cards.heard_store)
        st_.cards.heard_store->drop_trouble_listener(this);
    if (st_.cards.heard_kept)
        st_.cards.heard_kept->drop_listener(this);
    // The editors and entries go with the window's widgets, after its faces:
    // from here on they ask nothing of it.
    for (CardWidget* e : findChildren<CardWidget*>())
        e->forget_host();
    for (CardListItem* it : findChildren<CardListItem*>())
        it->set_host(nullptr);
    // The process normally ends without tearing the window down; tests do.
    // An idle scan still running probes no further clip.
    st_.cards.idle->stop.store(true);
    if (st_.startup.heartbeat)
        quietly([] { stop_heartbeat(); });
    if (UpdateChecker* check = std::exchange(st_.startup.update_check, nullptr)) {
        if (check->wait(3000)) {
            delete check;
        } else {
            // Still waiting for the service: deleting a running thread would end
            // the program. It deletes itself once its answer or time-out came.
            connect(check, &QThread::finished, check, &QObject::deleteLater);
            if (check->isFinished())
                check->deleteLater();
        }
    }
}

CardHost* HalvaneApp::card_host() const
{
    return editor_host_.get();
}

CardListHost* HalvaneApp::entry_host() const
{
    return entry_host_.get();
}

bool HalvaneApp::eventFilter(QObject* obj, QEvent* ev)
{
    quietly([&] {
        if (is_operator_input(ev->type()))
            st_.cards.user_touch_at = _wall_now();
    });
    if (!st_.startup.painted && ev->type() == QEvent::Paint && obj->isWidgetType() &&
        static_cast<QWidget*>(obj)->window() == this)
        _first_paint();
    return QMainWindow::eventFilter(obj, ev);
}

void HalvaneApp::_first_paint()
{
    st_.startup.painted = true;
    if (!st_.startup.program_start)
        return;
    quietly([] {
        ui_log(QStringLiteral("[启动] 主窗已显示（CPU %1 s）").arg(platform::process_cpu_seconds(), 0, 'f', 2));
    });
    // After this paint: the window stands before the cards are read.
    if (st_.startup.cards_waiting)
        QTimer::singleShot(0, this, guarded_slot("_start_cards", [this] { _start_cards(); }));
}

void HalvaneApp::_clean_card_folders_later()
{
    // The folders are looked at off the UI thread. Only a list that loaded
    // whole names every card (as at the start-up clean-up of old), for the
    // caches; the stage folders killed batches left go from the folders of
    // every card there is (no batch of ours runs yet, and a sweep leaves a
    // running one's).
    const bool whole = !_cards_store().load_trouble() && st_.cards.unloaded.empty();
    std::vector<CardOutput> outs;
    QStringList product_dirs;
    const auto root_of = [this](const Json& card, const QString& grp) { return resolve_out_root(card, grp); };
    for (const CardPtr& rec : _each_card_data()) {
        if (whole)
            quietly([&] { outs.push_back(card_output_of(*rec)); });
        quietly([&] { product_dirs << card_product_dirs(*rec, root_of); });
    }
    product_dirs.removeDuplicates();
    if (outs.empty() && product_dirs.isEmpty())
        return;
    start_thread(QStringLiteral("ovx-dedup-clean"), true, [outs = std::move(outs), product_dirs] {
        quietly([&] { clean_dedup_caches(outs, QDate::currentDate()); });
        quietly([&] { sweep_batch_stage_dirs(product_dirs); });
    });
}

void HalvaneApp::_clean_join_tmp()
{
    auto work = [] {
        quietly([&] { mix::clean_stale_join_tmp(3600, {}, 5000); });
        // A diagnostics export killed while writing left its temporary zip on
        // the desktop (older builds wrote to the home folder without one).
        quietly([] {
            diag::sweep_partial_packages(platform::desktop_dir());
            diag::sweep_partial_packages(QDir::homePath());
        });
    };
    if (!start_thread(QString(), true, work))
        work();
}

void HalvaneApp::_show_update(const QVariantMap& map)
{
    // Its installer downloaded already (and matching this manifest): the
    // install offer instead of the download's.
    if (offer_downloaded_on_startup(this, APP_VERSION))
        return;
    const UpdateInfo info = UpdateInfo::from_map(map);
    SoftMessageBox box(this);
    box.setWindowTitle(QStringLiteral("新版本可用"));
    // The manifest's words, shown inert (no directional control of theirs).
    box.setText(QStringLiteral("发现新版本 v") + inert_bidi(info.version) + QStringLiteral("（当前 v") + APP_VERSION +
                QStringLiteral("）"));
    box.setInformativeText(info.notes.isEmpty() ? QStringLiteral("建议更新以获得最新功能与修复。") : inert_bidi(info.notes));
    QPushButton* now = box.addButton(QStringLiteral("立即更新"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("稍后"), QMessageBox::RejectRole);
    box.exec();
    if (box.clickedButton() != now)
        return;
    try {
        start_update_flow(this, info, APP_VERSION);
    } catch (...) {
        platform::open_with_default(info.url.isEmpty() ? OFFICIAL_URL() : info.url);
    }
}

}  // namespace ovx
