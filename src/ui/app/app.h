#pragma once
// The main window. One class whose behaviour is grouped by window part; each
// part's member functions live in their own file (app_tray.cpp, app_cards.cpp,
// …) and share the window's state below. Parts that are not built out yet keep
// the members the rest of the window calls, doing the least that is safe.

#include "common/json.h"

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

class UpdateChecker;

// Where the window should go so that it lies on a screen; empty when it stays.
struct Placement {
    QSize size;   // client size after placement
    QPoint pos;   // frame top-left
    bool resize = false;
};
std::optional<Placement> plan_placement(bool maximized_or_full, const QSize& client, const QRect& frame,
                                        const QList<QRect>& screen_areas, const std::optional<QRect>& primary_area,
                                        bool force);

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
    // ---------------- shared window state ----------------
    Json cards = Json::array();              // records consulted by idle parameter scans
    QList<QPointer<QWidget>> card_widgets;   // built card editors, list order
    QList<QPointer<QObject>> _workers;       // running batch workers
    Json _global_dedup_params;               // {"final": …, "qing": …}
    QList<Json> _run_queue;                  // cards still to run in this batch
    bool _batch_mode = false;
    QList<Json> _pending_batches;
    int _stat_ok = 0;
    int _stat_fail = 0;
    QPointer<QWidget> _running_card;
    bool _auto_silent = false;
    Json _settings = Json::object();
    double _user_touch_at = 0.0;             // seconds since the epoch
    bool _record_use = true;
    bool _auto_clean_enable = true;
    bool _schedule_enable = false;
    QString _schedule_mode;
    QString _schedule_time;
    QString _schedule_last_fired;
    long long _parallel_direct = 3;
    long long _parallel_final = 3;
    long long _parallel_qing = 3;
    QString _fill_dir;
    QString _output_root;
    QString _final_out_root;
    QStringList _fill_clips;
    bool _ovx_hb = false;                    // heartbeat started
    UpdateChecker* _upd_th = nullptr;        // start-up update check, kept for the window's life
    bool _init_block_pending = false;
    QTimer* _clean_timer = nullptr;
    QTimer* _schedule_timer = nullptr;
    QTimer* _watch_timer = nullptr;
    QTimer* _idle_timer = nullptr;
    QTimer* _save_timer = nullptr;
    QTimer* _chip_timer = nullptr;
    QMap<quintptr, QString> _dir_sig;        // editor identity -> source-folder signature
    bool _new_materials = false;
    bool _loading = false;
    bool _polling = false;
    bool _diag_busy = false;
    QSystemTrayIcon* _tray = nullptr;
    QMenu* _tray_menu = nullptr;
    bool _closing = false;
    bool _tray_dropped = false;              // a quit let go of the tray icon
    QString _current_block;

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
    // Counts of calls the tests watch.
    int _flush_cards_calls = 0;
    int _acct_chip_refreshes = 0;
};

}  // namespace ovx
