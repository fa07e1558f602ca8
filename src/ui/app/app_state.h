#pragma once
// The main window's state, one block per part of the window. Each part's file
// (app_<part>.cpp) owns its block; the other parts read it. Blocks hold data
// and the timers and tray objects of their part, never widgets: the window's
// widgets are private to the window class.

#include "common/json.h"
#include "common/kept_stores.h"
#include "config/encoder_status.h"
#include "session/card_decisions.h"
#include "session/card_timing.h"
#include "session/window_settings.h"
#include "session/run/run_queue.h"
#include "ui/run/batch_card.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QDialog;
class QMenu;
class QObject;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace ovx {

class CardListItem;
class CardStore;
class UpdateChecker;

// What an idle-scan thread shares with the window. The thread holds its own
// reference, so a window that goes first leaves it nothing dangling.
struct IdleScanFlags {
    std::atomic<bool> busy{false};       // a scan thread is under way
    std::atomic<bool> need_save{false};  // a finished scan asks the next tick to save
    std::atomic<bool> stop{false};       // the window goes: the scan probes no further clip
};

// Card store, idle and delayed parameter scans, built editors (app_cards.cpp).
struct CardsState {
    QList<QPointer<QWidget>> card_widgets;  // built card editors, list order
    bool loading = false;                   // the cards file is being loaded: no saves
    bool cards_ready = false;               // loading ended: an empty list may be written
    bool ids_migrated = false;              // loading gave cards or tracks new identities
    // Records that could not be listed at load: written back after the listed
    // cards, so a card that failed once is not lost from the file.
    Json unloaded = Json::array();
    double user_touch_at = 0.0;             // last operator input, seconds since the epoch
    WinTimer* save_timer = nullptr;         // debounce of the cards save
    WinTimer* retry_timer = nullptr;        // tries a cards file behind the window again
    CardStore* heard_store = nullptr;       // the store whose troubles the window hears of
    WinTimer* store_retry_timer = nullptr;  // tries a settings or effect file behind the window again
    KeptStores* heard_kept = nullptr;       // the settings stores the window hears of
    QString lost_word;                      // what an earlier end that asked nobody lost
    WinTimer* idle_timer = nullptr;         // idle tick
    std::shared_ptr<IdleScanFlags> idle = std::make_shared<IdleScanFlags>();
    QPointer<QWidget> pending_scan_card;    // editor whose delayed scan waits
    WinTimer* scan_delay_timer = nullptr;
    ScanSlots slots;                        // the two parameter-scan slots
    int flush_calls = 0;                    // how often the cards were flushed (tests watch it)
    int save_requests = 0;                  // how often a save of the cards was asked for (tests watch it)
};

// Batch runs and their workers, the one-card run and the run clock
// (app_run.cpp, app_worker.cpp; the launch and end of a card are
// session/run/card_run.h's and the preparation of a card run alone is
// session/run/card_prep.h's, both held by the window beside this block). UI
// thread only.
struct RunState {
    Json global_dedup_params;          // {"final": …, "qing": …}
    // The batch in hand (its cards still to start, the running card, its
    // flags), the waiting timed batches, the outputs line's counts and the
    // run clock's start and status.
    RunQueue queue;
    // The run of all cards: its scope and the token of its pre-check (the
    // very list of its cards; none once the pre-check is over or stopped).
    std::optional<QString> run_scope;
    std::optional<QString> run_group;
    std::optional<QString> run_block;
    std::shared_ptr<BatchList> batch_preparation;
    int src_missing_batch = 0;         // cards of this batch found without their source folder
    // The run side's boxes open before a run (questions, folder checks), which
    // a timed plan that goes first closes unanswered.
    QList<QPointer<QDialog>> asking_boxes;
    // The run clock's tick.
    QTimer* run_timer = nullptr;       // made on the first start
};

// The settings file (app_settings.cpp): the whole record, which every part
// writes its keys into through `values` (the window's own keys are its fields).
struct SettingsState {
    WindowSettings values;
    QStringList fill_clips;
    QTimer* clean_timer = nullptr;  // the daily clean-up of stale use records
};

// Timed runs (app_schedule.cpp); their settings are in SettingsState::values.
struct ScheduleState {
    QTimer* timer = nullptr;
    // The missed-run bar: the time it stands for (empty while hidden), the
    // plan (null while hidden) and the day of the occurrence it offers, which
    // its answer stamps.
    QString missed_time;
    Json missed_plan;
    QDate missed_day;
    QPointer<QDialog> plans_dialog;  // the plans dialog while it is open
};

// A source folder's signature: its own modification time, the number of
// entries directly inside it and a hash of their sorted names. In memory only.
struct FolderSig {
    qint64 mtime_ns = 0;
    qint64 entries = 0;
    quint64 names_hash = 0;
    bool operator==(const FolderSig&) const = default;
};

// The signature of a folder's own level; none when it cannot be read.
std::optional<FolderSig> folder_sig(const QString& dir);

// What the folder passes share with their background threads. The threads
// hold their own reference, so a window that goes first leaves nothing
// dangling.
struct ScanShared {
    std::atomic<bool> new_materials{false};  // a source folder changed since a worker last asked
    std::atomic<bool> polling{false};        // a poll pass is out
    std::atomic<bool> run_busy{false};       // a card, a batch or a worker runs (kept by the UI thread)
    std::mutex sig_mu;                       // guards dir_sig
    std::map<quint64, FolderSig> dir_sig;    // editor's watch id -> last signature seen
};

// Polls of the cards' source folders (app_scan.cpp).
struct ScanState {
    std::shared_ptr<ScanShared> shared = std::make_shared<ScanShared>();
    QList<QPointer<QWidget>> deferred_poll_cards;  // changed cards whose rescan waits for the run's end
    QTimer* watch_timer = nullptr;
    quint64 next_watch_id = 1;
    int polls_applied = 0;    // how often a poll's result reached the UI thread (tests watch it)
    int rescans_applied = 0;  // how often the start-up rescan's result did
};

// One background reading of the encoder status. The reading thread holds its
// own reference to it, so a result that arrives after the window is gone lands
// here and nowhere else; the status is complete before it is published.
struct EncReading {
    std::atomic<std::shared_ptr<const EncoderStatus>> result;
};

// Encoder and account chips (app_chip.cpp).
struct ChipState {
    QTimer* chip_timer = nullptr;  // account chip refresh, every 30 s
    int acct_refreshes = 0;        // how often the account chip was refreshed (tests watch it)
    bool acct_reading = false;     // the tick's read of the account files is running
    int acct_direct = 0;           // captions set at once (a tick's older reading yields to them)
    std::shared_ptr<EncReading> enc_reading;  // none until the reading starts
    int enc_poll_left = 0;
};

// Notices and the diagnostics export (app_notice.cpp).
struct NoticeState {
    bool diag_busy = false;
    QString notice_seen;             // id of the notice the operator closed last
    QPointer<QWidget> notice_box;    // the notice on show, if any
};

// The side card list: entries, filters, selection, groups (app_list.cpp,
// app_groups.cpp).
struct CardListState {
    QList<CardListItem*> items;          // every card's entry, display order
    QList<CardListItem*> visible_items;  // entries the last filter pass left visible
    QString current_mode;                // "" all, "direct", "qing"; "final" in the final block
    QString current_group;               // "" for the all-cards view
    QMap<QString, QString> group_mem;    // "mix"/"final" -> group last current there
    QPointer<QWidget> selected_card;     // editor of the selected card
    QPointer<CardListItem> sel_item_ref;  // the entry drawn as selected
    // (block, group) -> the entry last selected there; held in memory only.
    QMap<QPair<QString, QString>, QPointer<CardListItem>> sel_mem;
    // The latest selection request: a selection that waits for its editor
    // gives up once a newer one (or a group change) raised it.
    quint64 selection_request = 0;
    int scope_switches = 0;  // how often an editor's effect area was switched (tests watch it)
};

// Lazy card editors (app_pending.cpp).
struct PendingState {
    QMap<QString, double> ttl_map;  // key -> wall-clock seconds of its last pass
};

// Start-up chores of the window (app.cpp).
struct StartupState {
    bool heartbeat = false;                 // the service heartbeat started
    UpdateChecker* update_check = nullptr;  // kept for the window's life
    // The program's own start (CardLoad::after_first_paint): the cards load
    // after the first paint, the start's steps are logged, and today's
    // "_dedup_cache" folders of the cards are removed in the background.
    bool program_start = false;
    bool painted = false;        // the window's first paint came
    bool cards_waiting = false;  // the cards load after the first paint
    bool cards_started = false;  // _start_cards ran
};

// Tray icon, close and quit (app_tray.cpp).
struct TrayState {
    QSystemTrayIcon* icon = nullptr;
    QMenu* menu = nullptr;
    bool closing = false;
    bool dropped = false;  // a quit let go of the tray icon
};

// Window layout and block switch (app_build.cpp, app_gbar.cpp, app_blocks.cpp).
struct LayoutState {
    QString current_block = QStringLiteral("mix");  // "mix", "final", "video" or "norm"
    bool init_block_pending = false;  // the generation page asked to open first
    double norm_rescan_ts = 0.0;      // last rescan asked of the normalisation page (s)
    int phys_cores = 4;               // cores that the low-core warning judged
};

struct AppState {
    CardsState cards;
    CardListState list;
    PendingState pending;
    RunState run;
    SettingsState settings;
    ScheduleState schedule;
    ScanState scan;
    ChipState chips;
    NoticeState notice;
    StartupState startup;
    TrayState tray;
    LayoutState layout;
};

}  // namespace ovx
