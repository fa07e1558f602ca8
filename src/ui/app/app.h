#pragma once
// The main window. One class whose behaviour is grouped by window part; each
// part's member functions live in their own file (app_tray.cpp, app_cards.cpp,
// …) and its state in its own block (app_state.h). Parts that are not built
// out yet keep the members the rest of the window calls, doing the least that
// is safe. Decisions that need no widget are free functions
// (window_decisions.h, window_settings.h).

#include "common/json.h"
#include "ui/app/app_state.h"
#include "ui/app/window_decisions.h"

#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class QCloseEvent;
class QLabel;
class QListWidget;
class QMenu;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace ovx {

class HalvaneApp : public QMainWindow {
    Q_OBJECT
public:
    HalvaneApp();
    ~HalvaneApp() override;

    // Stamps the time of the operator's last input; consumes nothing.
    bool eventFilter(QObject* obj, QEvent* ev) override;

Q_SIGNALS:
    // Result of a diagnostics export: package path (or null) and error text.
    void _diag_done(const QVariant& path, const QString& err);

public:
    // The window's state, one block per part (app_state.h).
    AppState& state() { return st_; }
    const AppState& state() const { return st_; }

    // What a termination request asks of the window before the loop ends:
    // write a pending cards save and mark the window closing.
    void prepare_termination();

    // ---------------- window start-up chores (app.cpp) ----------------
    void _clean_join_tmp();
    void _show_update(const QVariantMap& info);

    // ---------------- lazy editors, run scope (app_pending.cpp) ----------------

    // ---------------- tray, placement, close, quit (app_tray.cpp) ----------------
    void _init_tray();
    void _place_on_screen(bool force = false, bool log_it = false);
    void _tray_show();
    void _tray_quit();
    void _tray_activated(QSystemTrayIcon::ActivationReason reason);
    void closeEvent(QCloseEvent* event) override;
    bool _has_visible_tray() const;
    // Both quits: stop the batch, end the children, write what is pending, end.
    void _quit_process();

    // ---------------- worker callbacks (app_worker.cpp) ----------------
    void _on_diag_done(const QVariant& path, const QString& err);

    // ---------------- settings (app_settings.cpp) ----------------
    bool _save_settings();
    void _apply_record_state();
    void _refresh_estimate(QWidget* w = nullptr);
    void _auto_clean_stale();

    // ---------------- status chips (app_chip.cpp) ----------------
    void _refresh_acct_chip();
    void _refresh_encoder_chip();

    // ---------------- background calls and folder polls (app_scan.cpp) ----------------
    bool _check_out_dir_alive(QWidget* widget, bool dialog = true);
    void _poll_src_dirs();
    void _rescan_all_on_start();

    // ---------------- notices, diagnostics (app_notice.cpp) ----------------
    void _check_notice();
    void _on_export_diag();

    // ---------------- batch run queue (app_run.cpp) ----------------
    void _clear_run_queue();

    // ---------------- card store, idle scans (app_cards.cpp) ----------------
    static constexpr int IDLE_SCAN_GAP = 90;       // s without input before an idle scan
    static constexpr int IDLE_SCAN_TICK = 10000;   // ms
    void load_cards();
    void _idle_scan_arm();
    void _idle_scan_tick();
    void _flush_cards();

    // ---------------- timed runs (app_schedule.cpp) ----------------
    void _check_schedule();
    void _refresh_schedule_dot();

    // ---------------- window layout (app_build.cpp) ----------------
    void _build_ui();
    void _switch_block(const QString& key);

    // ---------------- test seams ----------------
    // Forces the answer of "is there a visible tray icon" (no tray host offscreen).
    static std::optional<bool> tray_visible_override;
    // Runs on the close prompt right before it is shown.
    static std::function<void(QMessageBox&)> close_prompt_hook;

private:
    AppState st_;

    // Widgets made by _build_ui.
    QLabel* lbl_notice = nullptr;
    QLabel* lbl_bottom = nullptr;
    QListWidget* _card_list = nullptr;
    QStackedWidget* _pages = nullptr;
    QMap<QString, QWidget*> _block_pages;
    QMap<QString, QPushButton*> _block_btns;
    QWidget* _video_page = nullptr;
    QWidget* _norm_page = nullptr;
    QPushButton* btn_reset_all = nullptr;
    QPushButton* btn_undo_all = nullptr;
    QPushButton* btn_diag = nullptr;
};

}  // namespace ovx
