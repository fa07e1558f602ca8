#pragma once
// The main window. One class whose behaviour is grouped by window part; each
// part's member functions live in their own file (app_tray.cpp, app_cards.cpp,
// …) and its state in its own block (app_state.h). Parts that are not built
// out yet keep the members the rest of the window calls, doing the least that
// is safe. Decisions that need no widget are free functions
// (window_decisions.h, window_settings.h, layout_decisions.h).
//
// Every widget that other parts reach carries its member's name as its object
// name (sch_box excepted: "schChip"), so tests find it with findChild.

#include "common/json.h"
#include "common/kept_stores.h"
#include "config/encoder_status.h"
#include "engine/model/card.h"
#include "platform/sysinfo.h"
#include "session/list_decisions.h"
#include "ui/app/app_diag.h"
#include "ui/app/app_state.h"
#include "ui/app/hosted_pages.h"
#include "ui/cards/card_editors.h"

#include "session/card_estimate.h"
#include "session/card_store.h"
#include "session/launch_args.h"
#include "session/run/batch_precheck.h"
#include "session/run/card_prep.h"
#include "session/run/card_run.h"
#include "session/run/run_texts.h"
#include "session/schedule/plans.h"
#include "session/schedule/precheck.h"
#include "ui/app/window_decisions.h"
#include "ui/run/batch_card.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariant>
#include <QVariantMap>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QCloseEvent;
class QDialog;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace ovx {

class CardHost;
class CardListHost;
class CardWidget;
class ResultGridPanel;
namespace diag {
struct DiagSnapshot;
}
namespace mix {
class MixWorker;
class OvUsedStore;
class UsedStore;
}
class CardListItem;
class CardListView;

class HalvaneApp : public QMainWindow {
    Q_OBJECT
    // The window's state, one block per part (app_state.h), is its own; its
    // tests reach it through AppAccess (app_access.h).
    friend struct AppAccess;
    // The diagnostics snapshot copies what it reads of the state blocks.
    friend diag::DiagSnapshot diag_snapshot(HalvaneApp& app);

public:
    // When the cards are loaded: in the constructor, or once the window has
    // been painted for the first time (the program: the window comes up at
    // once, whatever the number of cards, and the list fills in after).
    enum class CardLoad { at_once, after_first_paint };
    explicit HalvaneApp(CardLoad load = CardLoad::at_once);
    ~HalvaneApp() override;

    // Stamps the time of the operator's last input; notes the window's first
    // paint; consumes nothing.
    bool eventFilter(QObject* obj, QEvent* ev) override;

Q_SIGNALS:
    // Result of a diagnostics export: package path (or null) and error text.
    void _diag_done(const QVariant& path, const QString& err);

public:
    // What the window answers its card editors and its list entries
    // (app_hosts.cpp): an editor gets the first at construction, an entry the
    // second when the list takes it.
    CardHost* card_host() const;
    CardListHost* entry_host() const;

    // What a termination request asks of the window before the loop ends:
    // write a pending cards save, mark the window closing and let the
    // generation page wait a few seconds for submissions on their way.
    void prepare_termination();

    // ---------------- what a card editor asks of its window ----------------
    // (through card_host(); save_cards, _effective_output_root and
    // _on_card_mode_changed stand with their parts below.)
    // True when the editor's source folder is empty or exists; otherwise tells
    // the operator and, with `dialog`, lets them choose it anew (app_scan.cpp).
    bool _check_src_dir_alive(QWidget* widget, bool dialog = true);


    // ---------------- lazy editors, run scope (app_pending.cpp) ----------------
    // The entry's editor, built on its pending record (with its page, scope,
    // cached status and batch state) when it has none.
    QWidget* _materialize(CardListItem* item);
    // Takes a card without editor out of the list (not while a batch holds it).
    void remove_pending(CardListItem* item);
    // Locks (true) or unlocks the controls that must not be used while cards
    // run: add, run all, record switch, clean-up, reset and undo of use records.
    void _set_global_locked(bool locked);
    // One enabled card of the current run's scope: its list entry, or (a
    // card without entry) its editor.
    struct ScopedCard {
        CardListItem* item = nullptr;
        CardWidget* editor = nullptr;
    };
    // The enabled cards of _run_scope, _run_group and _run_block: the side
    // list's in list order, then built editors without an entry. With
    // `include_pending` a listed card whose editor is not built takes part
    // (its record's `enabled`, default true, decides).
    QList<ScopedCard> _scoped_enabled(bool include_pending = false);

    // ---------------- tray, placement, close, quit (app_tray.cpp) ----------------
    void _place_on_screen(bool force = false, bool log_it = false);
    void _tray_quit();
    void closeEvent(QCloseEvent* event) override;
    bool _has_visible_tray() const;

    // ---------------- a card's launch, its boxes and Stop (app_worker.cpp) ----------------
    // The launch of a queued card by the road of session/run/card_run.h:
    // true when its worker started; otherwise the card is released. Raises nothing.
    bool _launch_card(const QueuedCardPtr& card);
    // A one-card run of the editor's card, queued: its record, its output
    // root resolved now for the group on show, the editor as its view (app_run.cpp).
    std::shared_ptr<SingleCard> _single_card(CardWidget* editor);
    // Stop: drops the waiting batches, ends every preparation and the batch,
    // releases the cards it held ("已停止"), cancels the workers.
    void stop_all();
    // Keeps the busy flag the folder poll reads from its thread current.
    void _sync_run_busy();

    // ---------------- settings, output roots, switches (app_settings.cpp) ----------------
    // Writes the whole record; a save that fails is kept, said and written
    // again (kept_stores.h). `what`: the operator's change in the window's
    // words ("「自动清理记录」的勾选"), "" for the program's own bookkeeping.
    bool _save_settings(const QString& what);
    // The record as it stands, without writing the window's keys over it
    // first: for the parts that hold a member of it while they save (the
    // card groups' in-place store) or write their own keys (the plans).
    bool _save_settings_record(const QString& what);
    // The effect-parameter sets of the modes, the same way.
    bool _save_effect_sets(const QString& what, QString* error = nullptr);
    // The output root of a card record for a group, trimmed ("" for none):
    // the final block's root for a final card; else the card's folder for the
    // group, its own folder, the group's folder (block "mix") or, for no
    // group, the window's output root.
    QString resolve_out_root(const Json& data, const QString& grp) const;
    void _refresh_estimate(QWidget* w = nullptr);
    void _auto_clean_stale();
    // The output box.
    void _pick_output_root();
    void _refresh_out_label();
    // The output root of the block and group shown; "" when none is set.
    QString _effective_output_root();

    // ---------------- status chips (app_chip.cpp) ----------------
    // Account chip caption from local state; failures leave the caption.
    void _refresh_acct_chip();
    void _tick_acct_chip();
    // Encoder chip: the given status, or (none) the status read now; with
    // `safe` only while an encoder choice is cached or hardware encoding is off.
    void _apply_enc_chip(const std::optional<EncoderStatus>& st = std::nullopt, bool safe = false);
    // First reading at start, on a daemon thread polled from the UI thread.
    void _detect_enc_in_bg();

    // ---------------- background calls and folder polls (app_scan.cpp) ----------------
    // True when the output root is empty or a folder; a missing one is made
    // again (with a write test); when that fails the operator is told. The
    // editor's form resolves the root of the editor's card.
    bool _check_out_dir_alive(const QString& root, bool dialog = true);
    bool _check_out_dir_alive(QWidget* widget, bool dialog = true);
    // Runs `fn` on a daemon thread; when it ends, calls `on_done` once on the
    // UI thread (never inside this call) with the result, or with none when
    // `fn` failed (the failure goes to the exception hook). A window that is
    // gone by then hears nothing.
    template <class R>
    void _thread_back(std::function<R()> fn, std::function<void(std::optional<R>)> on_done)
    {
        _thread_back_any([fn = std::move(fn)]() -> std::any { return fn(); },
                         [on_done = std::move(on_done)](std::any r) {
                             if (on_done)
                                 on_done(r.has_value() ? std::optional<R>(std::any_cast<R>(std::move(r))) : std::nullopt);
                         });
    }
    void _poll_src_dirs();
    // One entry of a folder pass: the editor (guarded), its watch id and its
    // source folder, taken on the UI thread.
    struct WatchEntry {
        QPointer<QWidget> editor;
        quint64 id = 0;
        QString src_dir;
    };
    QList<WatchEntry> _watch_snapshot();
    // The worker's question: new material since the last answer (one exchange).
    bool _check_new_materials();

    // ---------------- notices, diagnostics (app_notice.cpp) ----------------
    // Takes the pending server notice; shows it unless its id is the one
    // closed last; the next check follows 30 s after this one.
    void _check_notice();
    void _on_export_diag();
    void _on_changelog();
    void _on_feedback();

    // ---------------- runs: all cards, the queue, one card, the clock (app_run.cpp) ----------------
    // A card runs, a worker is alive, a batch is prepared or runs, or a
    // one-card run is being prepared.
    bool _is_busy() const;
    // Runs the enabled cards of a mode, group and block (none or empty: all):
    // refused (or, for a timed request, queued) while busy; otherwise the
    // batch is assembled and its pre-check started on a background thread.
    void run_all(const std::optional<QString>& scope = std::nullopt, const std::optional<QString>& group = std::nullopt,
                 const std::optional<QString>& block = std::nullopt);
    // Starts the oldest waiting timed batch once nothing runs.
    void _start_pending_batch();
    // The run clock in the notice line, with the worker's latest status.
    void _start_run_clock();
    // The run of one card from its editor's run button: its preparation
    // (folder checks, a background rescan of its source folder, the card's
    // rules, the capacity question, then the worker launch) is
    // session/run/card_prep.h's.
    void run_one(QWidget* widget);
    // A timed plan falls due while only a box before a run holds the window:
    // that box closes unanswered, what it asked about is given up and its
    // cards say so (app_worker.cpp).
    void _give_way_to_plan();

    // ---------------- card store, scans, use records, built editors (app_cards.cpp) ----------------
    static constexpr int IDLE_SCAN_GAP = 90;             // s without input before an idle scan
    static constexpr int IDLE_SCAN_TICK = 10000;         // ms
    static constexpr int SAVE_DELAY_MS = 1200;           // debounce of the cards save
    static constexpr int SAVE_RETRY_MS = 15000;          // a cards file behind the window is tried again
    static constexpr int MATERIALIZED_CARD_LIMIT = 6;    // built editors kept
    static constexpr int SCAN_GAP_SEC = 15;              // no delayed rescan sooner after a scan
    static constexpr int SCAN_DELAY_MS = 600;            // delayed scan after the request
    static constexpr int SCAN_REARM_MS = 300;            // while the operator is still busy
    static constexpr double SCAN_QUIET_SEC = 0.6;        // input this recent holds a delayed scan

    // Saving: debounced (or at once with `now`); nothing while loading or closing.
    void save_cards(bool now = false);
    // One save pass: snapshot, texts, writers, the normalisation's signatures.
    void _save_cards_now();
    // A waiting save now, a failed write again, then up to 5 s for every writer.
    void _flush_cards();
    // The word over cards files that are behind the window (shown while one
    // is, gone once a write reaches it), and the tries again meanwhile.
    void _show_cards_trouble();
    // The same for the settings and effect files, and the one line that says
    // both (and what an earlier end lost) over the window.
    void _show_store_trouble();
    void _show_unsaved_word();
    KeptStores& _kept_stores() const;

    // Loading, once, from the constructor or after the first paint.
    void load_cards();
    // The cards' part of the start: loading, what follows it, the timers
    // that work on the cards, then today's "_dedup_cache" folders of the
    // loaded cards and the stage folders killed batches left in their batch
    // folders removed in the background.
    void _start_cards();
    // What follows the load in _start_cards.
    void _after_cards_loaded();
    // The preview's thumbnails wait while a batch has published nothing yet.
    void _gate_thumbs_on_batches();
    // The window's first paint: logged at the program's start, which then
    // loads the cards.
    void _first_paint();
    // Today's "_dedup_cache" folders and left stage folders of the cards, off
    // the UI thread.
    void _clean_card_folders_later();
    // Hands the cards' signature caches to the normalisation (none: every listed card).
    void _feed_norm_cache(const std::optional<std::vector<const Json*>>& datas = std::nullopt);

    // Use records of today: reset, undo, clean-up of clips no card lists.
    void _reset_all_used();
    void _undo_all_used();
    void _clean_stale_used();

    // Idle parameter scans.
    void _idle_scan_arm();
    void _idle_scan_tick();
    model::CardRecordPtr _next_idle_card();

    // Delayed parameter scans and the two scan slots.
    void _schedule_param_scan(QWidget* card);
    bool _param_slot_acquire(QWidget* card);
    void _param_slot_drop();
    void _param_slot_release(QWidget* card = nullptr);

    // Built editors: on demand, the opening page, at most six kept.
    QWidget* _ensure_card(CardListItem* item);
    QWidget* _opening_page();
    void _trim_materialized_cards(QWidget* keep = nullptr);

    // ---------------- card list, entries, selection (app_list.cpp) ----------------
    // A card with its editor, page and entry, selected and filtered.
    // `join_shown_group`: a card without groups joins the group shown.
    CardListItem* _append_card(const CardPtr& data, bool join_shown_group = true);
    // A card listed without an editor (built when first needed).
    CardListItem* _pend_card(const CardPtr& data);
    // Every card's record once, built or pending: editors first, then entries.
    std::vector<CardPtr> _each_card_data();
    // The record behind an entry.
    CardPtr _src_data_of(CardListItem* item);
    // Selects an entry (builds its editor when pending); `scan` asks for a
    // parameter scan of the card.
    void _select_card(CardListItem* item, bool scan = true);
    CardListItem* _remembered_item(const QList<CardListItem*>& visible);
    void _invalidate_card_selection();
    // The side list's view of the block, mode filter and group shown.
    void _switch_mode(const QString& mode);
    void _apply_mode_filter();
    // Adding a card from a product folder.
    void add_card();
    CardPtr _find_card_dup(const QString& d);
    bool _card_dup(const QString& d);
    // Moves an entry to `to_index` of the whole list (clamped).
    void _move_list_item(CardListItem* item, long long to_index);
    // Removes a card with an editor (refused while it runs or a batch holds it).
    void remove_card(QWidget* widget, bool confirm = true);
    // Moves a card to the "mix" or "final" block.
    void _move_card_to_block(CardListItem* item, const QString& block);
    // Shows in a card editor the controls of the block on show; `heavy` also
    // builds or removes its effect-parameter area.
    void _apply_block_scope(QWidget* w, bool heavy = true);
    // One line of outcome under the work area.
    void _set_notice(const QString& text);

    // ---------------- card groups (app_groups.cpp) ----------------
    // "final" in the final block, "mix" in every other.
    QString _groups_key() const;
    // Names of the current block's card groups.
    QStringList _card_groups();
    // The entries of the side card list in list order: each card's built
    // editor (none while pending) and the record held while it is not built.
    struct ListItemView {
        QPointer<QWidget> card;
        Json pending_data;
    };
    QString _group_dir(const QString& name, const QString& block = {});
    // The entry's groups that exist in the current block.
    QStringList _item_groups(CardListItem* item);
    void _rebuild_group_btns(const CallTrail& from = {});
    QPushButton* _mk(const QString& name, const QString& label);
    void _toggle_card_group(CardListItem* item, const QString& group);
    void _switch_group(const QString& group, const CallTrail& from = {});
    void _new_group(const CallTrail& from = {});
    void _rename_group(const QString& old);
    void _delete_group(const QString& group);
    void _set_group_dir(const QString& name, const QString& path);
    void _dup_cards_dialog(CardListItem* src_item);
    void _dup_cards_to_group(CardListItem* src_item, long long n, const QString& group);

    // ---------------- timed runs (app_schedule.cpp) ----------------
    static constexpr int _ON_TIME_SEC = schedule::ON_TIME_SEC;
    // The schedule chip: colours and the earliest enabled plan.
    void _refresh_schedule_dot();
    // The plans dialog "定时计划", run modally.
    void _open_schedule_plans();
    // A frameless note centred on the window, shown while a long check runs;
    // the caller closes it.
    QDialog* _busy_pop(const QString& text);
    // Dry check of the cards the plans would run, with its report.
    void _precheck_schedule_dialog(const Json& plans, bool schedule_on);
    Json _schedule_plans();
    // `what`: the operator's change in the window's words ("" for the program's own stamps).
    void _save_schedule_plans(const Json& plans, const QString& what);
    // The 20-second tick: fires, queues or offers plans.
    void _check_schedule();
    void _hide_missed_prompt();

    // ---------------- window layout (app_build.cpp, app_gbar.cpp, app_blocks.cpp) ----------------
    // Shows a block ("mix", "final", "video", "norm"): side sections, page,
    // remembered group, mode filter, bar rows and run buttons.
    void _switch_block(const QString& key);
    // Opens the normalisation block and hands it a folder (empty: none).
    void goto_normalize(const QString& folder, const QString& label = {}, const QString& target = {});

    // ---------------- test seams ----------------
    // Forces the answer of "is there a visible tray icon" (no tray host offscreen).
    static std::optional<bool> tray_visible_override;
    // Runs on each box of a close right before it is shown: the close prompt
    // and the question over unsaved cards.
    static std::function<void(QMessageBox&)> close_prompt_hook;
    // Stand-ins for what the window reads from the machine, the account and
    // the pages; an empty one means the real thing.
    struct Seams {
        std::function<EncoderStatus()> encoder_status;    // the encoder chip's reading
        std::function<QString()> chip_text;               // the account chip's caption
        std::function<platform::CpuCounts()> cpu_counts;  // cores judged by the first bar row
        std::function<void(QWidget*, QPushButton*, const QString&)> acct_menu;  // the chip's click
        // The generation and normalisation pages, each a widget made in
        // `parent` that offers the page's face (none: the failure label).
        std::function<VideoPageFace*(QWidget* parent)> video_page;
        std::function<asset_normalize::NormPageFace*(QWidget* parent)> norm_page;
        // Run side: sees every message box of the runs right before it is
        // shown; the wall clock (seconds, also of the launch and its
        // history); the one-card folder scan; the batch pre-check; a card's
        // capacity.
        std::function<void(QMessageBox&)> before_box;
        std::function<double()> now;
        std::function<Json(const QString& root, const QSet<QString>& excluded)> scan;
        std::function<PrecheckResult(const std::vector<PrecheckInput>& inputs)> precheck;
        std::function<std::optional<CardEstimate>(QWidget* editor)> estimate;
        // The clock of the timed runs.
        std::function<QDateTime()> clock;
        // Stands in for run_all when the timed runs start a batch.
        std::function<void(const QString& scope, const QString& group, const std::optional<QString>& block)>
            run_all;
        // The effect preview grid (none: the grid on the media workers). The
        // window refreshes it only when it is a ResultGridPanel.
        std::function<QWidget*(QWidget* parent)> result_panel;
        // The card list's folder chooser: (window, caption) -> folder.
        std::function<QString(QWidget*, const QString&)> choose_card_dir;
        // Runs a modal dialog of the card list in place of exec and gives its
        // result; picks an action of a popup menu in place of exec.
        std::function<int(QDialog&)> run_dialog;
        std::function<QAction*(QMenu&)> menu_pick;
        // The card run's worker: (tracks, count, output folder, options) ->
        // a worker not yet started (none: the mix worker).
        std::function<mix::MixWorker*(Json tracks, long long count, QString output_dir, mix::MixWorkerOptions opt)>
            make_worker;
        // Free bytes of the output drive (none: the system's answer; an
        // empty answer means it cannot be told).
        std::function<std::optional<quint64>(const QString& folder)> disk_free;
        // The mount point of the drive that holds a folder.
        std::function<QString(const QString& folder)> disk_of;
        // Runs on every message box of the run side right before it is shown
        // and may answer it (return a button or StandardButton to skip exec).
        std::function<std::optional<int>(QMessageBox&)> run_box;
        // The folder chooser of the output roots: (window, caption, start) -> folder.
        std::function<QString(QWidget*, const QString&, const QString&)> choose_out_dir;
        // Where a run's history entry goes (none: the run history store).
        std::function<void(const QString& key, const Json& entry)> add_history;
        // The diagnostics builder (none: diag::build_report_async); throwing
        // means no builder is available, for the reason it gives.
        std::function<DiagBuilder()> diag_builder;
    };
    static Seams seams;
    // The card part's clocks, timers and stores; empty members mean the real ones.
    struct CardSeams {
        CardTiming timing;                    // clocks and timers
        CardStore* store = nullptr;           // the cards files
        KeptStores* kept = nullptr;           // the settings and effect files
        mix::UsedStore* used = nullptr;       // today's use counts
        mix::OvUsedStore* ov_used = nullptr;  // today's overlay use counts
        // The idle scan's analysis: the updated cache for the tracks.
        std::function<Json(const Json& tracks, const Json& cache)> analyze;
        // A card editor for a record.
        std::function<QWidget*(model::CardRecordPtr data, QWidget* parent)> make_editor;
    };
    static CardSeams card_seams;

private:
    // What only the window itself uses, by part (the public methods above are
    // what main, the tray, the pages and the tests ask of it).
    // ---------------- the layout, built once ----------------
    void _build_ui();
    // ---------------- what a card editor asks of its window ----------------
    // The card's list entry takes over the editor's name, state and status (app_pending.cpp).
    void _sync_list_item(QWidget* editor);
    // After the editor rebuilt its track rows or took a new ad-review picture:
    // the effect preview reloads when it is the selected card (app_cards.cpp).
    void _preview_card_anew(QWidget* editor);
    // After an edit: the effect preview refreshes for the editor (app_cards.cpp).
    void _preview_card(QWidget* editor);
    // The capacity estimate of an editor's card (none: the selected editor);
    // none without an editor (app_settings.cpp).
    std::optional<CardEstimate> _calc_estimate(QWidget* w = nullptr);
    // Replaces the notice line's text; a failure changes nothing (app_run.cpp).
    void _notice(const QString& text);

    // ---------------- window start-up chores (app.cpp) ----------------
    void _clean_join_tmp();  // also a killed diagnostics export's temporary zip
    void _show_update(const QVariantMap& info);

    // ---------------- lazy editors, run scope (app_pending.cpp) ----------------
    // A new card editor for a record (the card part's seam, else CardWidget).
    // `parent`: the editor's page when it is made first (none: the stack).
    QWidget* _make_card_editor(model::CardRecordPtr data, QWidget* parent = nullptr);
    // Shows the empty page of the work area and clears the selection.
    void _show_empty();
    // True, and the time noted, when `seconds` have passed since the last true
    // answer for `key` (or there was none).
    bool _ttl_gate(const QString& key, double seconds);
    // Recounts the clips in each track's folder of the editor's card.
    void _light_rescan(QWidget* w);
    // What a card editor tells the other parts; until the card editor is
    // built, no editor offers anything (null record, none for each call).
    Json _editor_data(QWidget* editor) const;
    std::optional<bool> _editor_only_same_params(QWidget* editor);
    Json _editor_same_result(QWidget* editor);
    std::optional<schedule::EffectiveTracks> _editor_effective_tracks(QWidget* editor);

    // ---------------- tray, placement, close, quit (app_tray.cpp) ----------------
    // Both quits: stop the batch, end the children, write what is pending, end.
    void _quit_process();
    // Whether the window may go with its cards and settings: nothing the
    // operator changed is behind its file, or the operator, asked, chose to
    // close without it; false: the window stays. "再试一次" writes again and
    // asks again while it fails.
    bool _cards_may_go();
    // An end that asks nobody (a termination, an installer's quit), after
    // its last flush: what the cards and settings files are still behind on
    // is named in the log and in a note the next start says (`how`: why the
    // program ends).
    void _note_unsaved_cards(const QString& how);
    // A box of a close, run with the timed runs held (a plan must not start a
    // batch under a box that may end the program).
    int _exec_close_box(QMessageBox& box);
    void _init_tray();
    void _tray_show();
    void _tray_activated(QSystemTrayIcon::ActivationReason reason);

    // ---------------- a card's launch, its boxes and Stop (app_worker.cpp) ----------------
    void _on_diag_done(const QVariant& path, const QString& err);
    // The boxes of a card's run: a drive too full, a drive nearly full (true:
    // run anyway), a card alone that made nothing.
    void _disk_full_box(const QString& text);
    bool _disk_tight_go(const QString& text);
    void _zero_output_box(const EndBox& box, const QueuedCard& card);

    // ---------------- settings, output roots, switches (app_settings.cpp) ----------------
    // Switches of the global bar; each stores its value and saves the settings.
    void _on_record_toggled(bool on);
    void _on_auto_clean_toggled(bool on);
    void _on_parallel_changed(const QString& mode);
    // The encoder combo: stores the choice in both effect-parameter sets,
    // forces it for the engine and refreshes the encoder chip.
    void _on_enc_crf_changed(int index);
    // A new thin vertical line between groups of bar controls.
    QFrame* _gbar_vsep();
    void _apply_record_state();
    // The output box's clear button.
    void _clear_output_root();
    // The outputs line from the run queue's counts.
    void _update_out_stat();

    // ---------------- status chips (app_chip.cpp) ----------------
    // The UI-thread poll of the first encoder reading.
    void _enc_poll();

    // ---------------- background calls and folder polls (app_scan.cpp) ----------------
    // An editor that leaves the list loses its folder signature.
    void _forget_watch(QWidget* editor);
    // The UI-thread ends of the two passes.
    void _apply_rescan_results(const QList<QPointer<QWidget>>& changed);
    void _apply_poll_results(const QList<QPointer<QWidget>>& changed, bool nas_down);
    // The normalisation page replaced these clips in place: the built editors
    // of the cards that use them check their clips again.
    void _on_clips_replaced(const QStringList& clips);
    // _thread_back without its result type.
    void _thread_back_any(std::function<std::any()> fn, std::function<void(std::any)> on_done);
    void _rescan_all_on_start();

    // ---------------- notices, diagnostics (app_notice.cpp) ----------------
    // The floating notice box (replacing the one shown) and its "知道了",
    // which records the id in the settings.
    void _show_notice(const Json& n);
    void _close_notice(const Json& n);

    // ---------------- runs: all cards, the queue, one card, the clock (app_run.cpp) ----------------
    void _clear_run_queue();
    // The end of a batch's pre-check (none: it failed); ignored unless
    // `cards` is still the window's preparation and the window stays open.
    void _prepared(const std::shared_ptr<BatchList>& cards, std::optional<PrecheckResult> result);
    // Shows the pre-check's findings, adopts rescanned tracks, marks the cards
    // and fills the run queue.
    void _apply_batch_plan(const std::shared_ptr<BatchList>& cards, const PrecheckResult& result);
    // Starts the next queued card of the batch, or ends the batch.
    void _run_next();
    // The run clock's tick and stop.
    void _tick_run_clock();
    void _stop_run_clock();

    // ---------------- card store, scans, use records, built editors (app_cards.cpp) ----------------
    // One writer for a file's finished text.
    void _write_cards_bg(std::string text, CardFile file = CardFile::cards);
    // The listed cards' records (copies, cleaned), list order.
    Json cards_data();
    // Drops the keys no saved record carries; anything but a map is left as it is.
    static Json& _clean_card_data(Json& d);
    // The body of load_cards.
    void _load_cards_impl();
    // The load's end: saves allowed again, new identities written at once.
    void _end_card_load();
    // The log lines of a read of the cards files.
    void _note_card_read(const LoadedCards& loaded);
    // Lists the read cards from..to (list positions; the first gets its editor).
    void _list_loaded_cards(LoadedCards& loaded, std::size_t from, std::size_t to);
    // After the last entry: ready for saves, caches handed on, the filter applied.
    void _finish_card_list(LoadedCards::Status status);
    // The program's start: the cards read on a thread and listed over a few
    // turns of the event loop; `then` runs once the load has ended.
    void _load_cards_in_steps(std::function<void()> then);
    void _cards_read(CardsRead read, std::function<void()> then);
    void _list_card_slice(std::shared_ptr<LoadedCards> loaded, std::size_t from, std::function<void()> then);
    // One idle parameter scan of a card.
    void _idle_scan_one(model::CardRecordPtr card);
    // The delayed parameter scan falls due.
    void _fire_pending_scan();

    // ---------------- card list, entries, selection (app_list.cpp) ----------------
    // Gives a card and its tracks their identities; true when it gave one.
    static bool _ensure_card_ids(Json& data);
    // The next copy number of a product.
    long long _next_copy_index(const QString& product);
    // The counts line; `grouped` is the group view a filter pass computed.
    void _refresh_card_stats(const std::optional<QList<CardListItem*>>& grouped = std::nullopt);
    // The new card's entry; none when the folder holds no track.
    CardListItem* _build_card_from_dir(const QString& d);
    // The question before a card is removed; true for "删除".
    bool _confirm_remove_card(const QString& name);
    // A card's name in removal texts: its product, "未命名卡片" when empty.
    QString _card_display_name(const Json& rec);
    // After an editor's mode changed: its entries take the accent and tag,
    // and the list is filtered again.
    void _on_card_mode_changed(QWidget* editor, const QString& accent);
    // The selection memory per (block, group).
    void _restore_selected_detail_if_visible();
    std::pair<QString, QString> _selection_key() const;
    void _remember_selected_item(CardListItem* item);
    void _bind_scroll_fit(QWidget* w, QScrollArea* sc);

    // ---------------- card groups (app_groups.cpp) ----------------
    // The live group list of a block (the current one when empty).
    Json& _groups_store(const QString& block = {});
    // The side list's entries as ListItemView, list order.
    QList<ListItemView> _list_item_views() const;
    void _group_menu(const QString& group, QPushButton* btn);
    // The group last current in each block.
    void _remember_group();
    void _restore_group(const QString& blk);
    void _save_card_groups(const Json& groups);

    // ---------------- timed runs (app_schedule.cpp) ----------------
    // The cards the plans would run, in list order.
    QList<schedule::PlanCard> _cards_for_plans(const Json& plans);
    // The older single daily time's hidden controls.
    void _on_schedule_time_changed(int value = 0);
    void _on_schedule_mode_changed(int index);
    void _on_schedule_confirm();
    // While a run is busy: queues the plans that are due now (at `now`, else
    // the clock's present).
    void _queue_on_time_plans(const std::optional<QDateTime>& now = std::nullopt);
    // Runs one plan now and stamps its occurrence on `day` (invalid: today)
    // in `plans` (none: the stored list), which is then saved.
    void _fire_plan(const Json& plan, const std::optional<Json>& plans = std::nullopt, const QDate& day = {});
    static QString _human_ago(const Json& sec);
    // The present moment as the timed runs read it (Seams::clock, else the
    // system clock in local time).
    QDateTime _schedule_now() const;
    // The missed-run bar for a plan `diff_sec` late, whose occurrence was on
    // `day` (invalid: today).
    void _show_missed_prompt(const Json& plan, long long diff_sec, const QDate& day = {});
    // The missed-run bar's two answers.
    void _on_missed_run();
    void _on_missed_skip();

private:
    // Parts of _build_ui, top to bottom.
    void _build_gbar_row1(QVBoxLayout* lay);
    void _build_gbar_row2(QVBoxLayout* lay);
    QWidget* _build_top_bar(QWidget* parent);
    QWidget* _build_side(QWidget* parent);
    QWidget* _build_work_page(QWidget* parent);
    QWidget* _build_capacity_panel(QWidget* parent);
    void _build_pages();
    QWidget* _build_out_box(QWidget* parent);
    void _build_notice_lines(QVBoxLayout* lay);
    // Shows or hides a row's widgets (those hidden for good stay hidden).
    void _show_row(QLayout* row, bool on);
    // Runs a dialog of the card list (the test seam, else exec).
    int _run_dialog(QDialog& d);
    // What the list filter and the counts line know of one entry; its
    // membership among the block's groups `names` (name as stored, name).
    EntryFacts _entry_facts(CardListItem* it, const std::vector<std::pair<std::string, QString>>* names = nullptr);
    // The record of an entry: its live editor's, else its pending one.
    CardPtr _record_of(CardListItem* it) const;
    // An editor's page in the work area (the editor itself without one).
    QWidget* _page_of(QWidget* w) const;
    // Moves the highlight to `item`.
    void _highlight(CardListItem* item);
    // A new scroll page of the work area, in the editor stack, empty.
    QScrollArea* _new_editor_page();
    // Wraps an editor in its scroll page: `page` (none: a new one), which the
    // editor may have been made in.
    QScrollArea* _editor_page(QWidget* w, QScrollArea* page = nullptr);
    // Run side: the clock, one message box, the end of a one-card preparation.
    double run_now() const;
    int _run_box(QMessageBox& box);
    void _run_info(const QString& title, const QString& text, bool warning = false);
    // While it lives, a box opened before a run (the queue is asking) is one
    // a timed plan that goes first closes.
    class AskingBox {
    public:
        AskingBox(RunState& run, QDialog* box);
        ~AskingBox();
        AskingBox(const AskingBox&) = delete;
        AskingBox& operator=(const AskingBox&) = delete;

    private:
        RunState& run_;
        QPointer<QDialog> box_;
    };

    // The card part's clocks, timers and stores (the seams, else the real ones).
    double _wall_now() const;
    QDateTime _wall_time() const;  // the same, as a local date and time
    double _mono_now() const;
    WinTimer* _make_timer(bool single_shot, std::function<void()> fire);
    void _later(int ms, std::function<void()> fn);
    CardStore& _cards_store() const;
    mix::UsedStore& _used_store() const;
    mix::OvUsedStore& _ov_used_store() const;
    // The listed cards' records as one save pass reads them.
    CardSnapshot _card_snapshot(std::vector<model::CardRecordPtr>& hold);
    // Whether a record is still one of the listed cards'.
    bool _card_listed(const Json* record);
    // Takes a built editor down, its record and status kept on the entry.
    void _drop_editor(CardListItem* item, QWidget* editor);
    // A run, a batch or a worker is under way (use records must not change).
    bool _used_busy() const;

    AppState st_;
    // The faces the editors, the entries and the run road ask (app_hosts.h).
    class EditorHost;
    class EntryHost;
    class RunSide;
    class PrepSide;
    std::unique_ptr<EditorHost> editor_host_;
    std::unique_ptr<EntryHost> entry_host_;
    // The run road's face of the window, and the road (after it: it goes
    // first); the preparation of a card run alone and its face, after both.
    std::unique_ptr<RunSide> run_side_;
    std::unique_ptr<CardRun> road_;
    std::unique_ptr<PrepSide> prep_side_;
    std::unique_ptr<CardPrep> prep_;

    // ---- widgets, by where they stand; made once by _build_ui ----
    // Top bar.
    QPushButton* btn_run_all = nullptr;
    QPushButton* btn_stop = nullptr;
    // Side bar.
    QMap<QString, QPushButton*> _block_btns;  // block key -> button
    QPushButton* btn_acct_chip = nullptr;
    QWidget* side_model_slot = nullptr;       // the generation page's model column
    QWidget* side_acct_slot = nullptr;        // the generation page's account card
    QWidget* _mode_row_host = nullptr;
    QMap<QString, QPushButton*> _mode_btns;   // "" (all), "direct", "qing"
    QMap<QString, QString> _mode_btn_label;   // their base captions
    QWidget* _group_row_host = nullptr;
    QHBoxLayout* _group_row = nullptr;        // filled by the group row rebuild
    QMap<QString, QPushButton*> _group_btns;  // group name ("" all) -> button
    QMap<QString, QString> _group_btn_label;
    QPushButton* btn_add = nullptr;
    QLabel* lbl_stats = nullptr;
    QWidget* list_scroll = nullptr;           // scroll area around list_host
    QWidget* list_host = nullptr;
    QVBoxLayout* list_lay = nullptr;          // lbl_list_empty, list_view, a stretch last
    CardListView* list_view = nullptr;        // the entries' rows, faces for those in view
    QLabel* lbl_list_empty = nullptr;
    // Right-hand pages: the card work page, the generation and the
    // normalisation page, found through hosted_.
    QStackedWidget* _pages = nullptr;
    QStackedWidget* detail_stack = nullptr;   // empty page, opening page, one page per built editor
    QWidget* _empty_detail = nullptr;
    QWidget* _opening_pg = nullptr;           // shown while an editor is built; made on first use
    QLabel* _opening_lbl = nullptr;
    HostedPages hosted_;                      // the pages, or their stand-ins
    // Right column: capacity panel and the effect preview grid.
    QLabel* lbl_est_space = nullptr;
    QProgressBar* est_progress = nullptr;
    QLabel* lbl_est_used = nullptr;
    QLabel* lbl_est_avail = nullptr;
    QLabel* lbl_est_target = nullptr;
    QLabel* lbl_est_banner = nullptr;
    QLabel* lbl_est_empty = nullptr;
    QList<QWidget*> _est_rows;                // all of the panel but the hint
    QWidget* result_panel = nullptr;  // the effect preview grid (tests may stand in their own)
    ResultGridPanel* _grid() const;
    // Output box.
    QWidget* out_box = nullptr;
    QPushButton* btn_pick_out = nullptr;
    QLabel* lbl_out_group = nullptr;
    QLabel* lbl_out_root = nullptr;
    QPushButton* btn_clear_out = nullptr;
    // Global bar, first row.
    QHBoxLayout* _gbar1_lay = nullptr;
    QCheckBox* chk_record = nullptr;
    QCheckBox* chk_auto_clean = nullptr;
    QMap<QString, QComboBox*> _parallel_cbs;  // "direct", "final", "qing"
    QLabel* lbl_parallel_warn = nullptr;
    // Global bar, second row.
    QHBoxLayout* _gbar2_lay = nullptr;
    QPushButton* btn_reset_all = nullptr;
    QPushButton* btn_undo_all = nullptr;
    QPushButton* btn_clean = nullptr;
    QComboBox* cb_encoder = nullptr;
    QLabel* lbl_enc_state = nullptr;
    QLabel* lbl_out_stat = nullptr;
    QFrame* sch_box = nullptr;
    QLabel* schedule_dot = nullptr;
    QPushButton* btn_schedule_plans = nullptr;
    QLabel* lbl_schedule_next = nullptr;
    QComboBox* cb_schedule_mode = nullptr;
    QSpinBox* sp_schedule_hour = nullptr;
    QSpinBox* sp_schedule_min = nullptr;
    QPushButton* btn_schedule_confirm = nullptr;
    QList<QWidget*> _gbar_hidden_always;      // the legacy schedule controls, never shown
    QPushButton* btn_changelog = nullptr;
    QPushButton* btn_diag = nullptr;
    QPushButton* btn_fb = nullptr;
    // The word over unsaved cards, the notice line and the missed-run bar.
    QLabel* lbl_cards_unsaved = nullptr;
    QLabel* lbl_notice = nullptr;
    QWidget* wg_missed = nullptr;
    QLabel* lbl_missed = nullptr;
    QPushButton* btn_missed_run = nullptr;
    QPushButton* btn_missed_skip = nullptr;
};

}  // namespace ovx
