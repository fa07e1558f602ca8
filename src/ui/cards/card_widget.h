#pragma once
// The card editor: the panel in which the operator edits one card. One class,
// its member functions grouped by the part of the panel they serve, one file
// per part:
//   card_panel.cpp     construction, header, lower sections, mode switch,
//                      sample output name, event filters
//   card_tracks.cpp    track rows, row order and moves, groups, list height
//   card_source.cpp    rescans, exclusions, clone tracks, source folder change,
//                      opening the folder and its liveness
//   card_settings.cpp  change hook, per-mode takes, compress and bit rate
//   card_params.cpp    effect-parameter area, the mode's parameter sets,
//                      overlay rows and music saved at once
//   card_border.cpp    ad-review picture
//   card_usage.cpp     usage figures, reset and undo of use records
//   card_limit.cpp     output limit bar
//   card_scan.cpp      background compatibility scan
//   card_chip.cpp      compatibility chip and reasons
//   card_standard.cpp  tracks as a run uses them, the card's standard
//   card_normalize.cpp hand-over of source folders to the normalisation
//   card_output.cpp    output folder and count, run, status, history, locking
//   card_picker.cpp    the clip picker of a track
// Each part keeps its state in its own block below; widget pointers are
// private. Every method runs on the UI thread, except bad_file_callback()'s
// result, which a worker thread may call.
//
// The editor holds its card's record itself (CardPtr), shared with the card's
// list entry and the card store: what it writes there is what gets saved.

#include "common/json.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "session/card_estimate.h"
#include "session/card_host.h"
#include "session/cards/card_rules.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_module.h"
#include "ui/effects/effect_param_group.h"
#include "ui/effects/overlay_row.h"
#include "ui/panels/preview_card.h"
#include "ui/workers/media_keeper.h"

#include <QDate>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QDialog;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;
class QVBoxLayout;

namespace ovx {

namespace mix {
class UsedStore;
}
namespace history {
class HistoryStore;
}

struct ParamScanJob;
class SafeComboBox;
class SafeSpinBox;
class StyleCombo;
class ElidedLabel;
class WrapRow;

// One row of the track list: its list item, the position of its track in the
// card's `tracks` when the rows were built, and its five rule controls. Rows
// are rebuilt whenever the track list or its order changes, so a row never
// outlives the list it was built from.
struct TrackRow {
    QListWidgetItem* item = nullptr;
    int index = -1;                 // the track's position in the card's tracks
    SafeSpinBox* sp_take = nullptr;  // "拿": clips per output, 1..50
    SafeSpinBox* sp_use = nullptr;   // "次": uses per clip, 0 (no cap)..999
    QCheckBox* chk_en = nullptr;     // "启用"
    QCheckBox* chk_lead = nullptr;   // "开头"
    SafeSpinBox* sp_group = nullptr;  // "组": 0 (none)..99
};

// One change of the source folder, shared by the scan thread, its polls and
// the editor while it is the pending change. The scan writes `tracks` and
// then sets `done` (release); a poll reads `tracks` only after it has seen
// `done` (acquire). `tracks` stays empty when the folder could not be scanned.
struct SourceChangeRecord {
    std::atomic<bool> done{false};
    std::optional<Json> tracks;
};

// A scan slot of the host held by an editor's running compatibility scan.
// Given back when the scan's result is taken, and when the editor goes while
// the scan runs (its result then goes nowhere), so that a destroyed editor
// never keeps the other editors queued.
struct ScanSlotHold {
    CardHost* owner = nullptr;  // the host that granted the slot; none: no slot held
    ~ScanSlotHold();
    // Gives the slot back to its host, when one is held. `editor` is passed
    // on to the host.
    void release(QObject* editor);
};

// The hand-over of an editor's running compatibility scan. When the editor
// goes while its scan runs, the scan is asked to stop: it probes no further
// clip and its thread ends soon after, instead of running on unowned.
struct ScanJobHold {
    std::shared_ptr<ParamScanJob> job;
    ~ScanJobHold();
};

class CardWidget : public QFrame, public OverlayRowHost, public PreviewCard, public CardEditorFace {
    Q_OBJECT
public:
    // `host`: the window that holds the editor (none: an editor on its own,
    // which asks nothing of a window).
    CardWidget(CardPtr data, CardHost* host, QWidget* parent = nullptr);
    ~CardWidget() override;

    // The host the editor asks (none: on its own, or its host is going).
    CardHost* host() const { return host_; }
    // A host being torn down lets go of its editors first: from then on they
    // ask nothing, and a scan slot they hold is not given back to it.
    void forget_host();

    // The card's record (the very map the list entry and the store hold).
    Json& data() { return *data_; }
    const Json& data() const { return *data_; }
    const CardPtr& card() const { return data_; }
    // The record read through its view and written through its writer.
    model::CardView view() const { return model::CardView(*data_); }
    model::CardEdit edit() { return model::CardEdit(*data_); }

    // What the window's card store asks of the editor (CardEditorFace).
    model::CardRecordPtr face_record() const override { return data_; }
    model::CardRecordPtr face_params() override
    {
        get_params();
        return data_;
    }
    void face_adopt_scan(const Json& tracks) override;
    QString face_status_text() const override { return status_label() ? status_label()->text() : QString(); }
    std::optional<QString> face_status_color() const override { return st_color(); }
    void face_restore_status(const QString& text, const std::optional<QString>& color) override
    {
        refresh_status(text, color);
    }
    bool face_scanning() const override { return param_scanning(); }
    bool face_counting() const override { return cnt_busy(); }
    bool face_worker_running() const override { return false; }  // the card's own run comes with the run part
    double face_last_scan() const override { return last_scan_ts(); }
    QWidget* face_scroll() const override { return scroll(); }
    void face_set_scroll(QWidget* page) override
    {
        set_scroll(qobject_cast<QScrollArea*>(page));
        bind_scroll_fit();
    }
    void face_start_scan() override { _start_param_scan(); }
    void face_start_scan_now() override { _start_param_scan_now(); }
    void face_refresh_used() override { _refresh_used(); }
    void face_refresh_ov_labels() override { refresh_ov_labels(); }

    // What the window reads of the editor.
    QComboBox* mode_combo() const;
    QCheckBox* enable_box() const;
    QLabel* status_label() const;
    QProgressBar* progress_bar() const;
    const std::optional<QString>& st_color() const { return out_.st_color; }
    bool cnt_busy() const { return out_.cnt_busy; }
    bool param_scanning() const { return usage_.param_scanning; }
    double last_scan_ts() const { return usage_.last_scan_ts; }
    const Json& same_result() const { return usage_.same_result; }
    // The scroll area that hosts the editor; the window sets it before it
    // calls bind_scroll_fit().
    QScrollArea* scroll() const { return tracks_.scroll; }
    void set_scroll(QScrollArea* sc);
    // The track rows in the order they were built.
    const std::vector<TrackRow>& track_rows() const { return tracks_.rows; }
    // The track of a row (null when the card's tracks no longer hold it).
    Json* row_track(const TrackRow& r);

    // ---------------- construction, mode, name preview (card_panel.cpp) ----------------
    void _build_ui();
    void _build_track_card(QVBoxLayout* parent_lay);
    // Applies the mode shown in the mode combo; the index is not read.
    void _on_mode_changed(std::optional<int> idx = std::nullopt);
    void _refresh_name_preview();
    bool eventFilter(QObject* obj, QEvent* event) override;

    // ---------------- track rows, order, groups, height (card_tracks.cpp) ----------------
    static GroupColor _group_color(const Json& g);
    void _apply_group_color(QFrame* bar, QSpinBox* spin);
    static long long _track_avail(const Json& t);
    void _rebuild_track_rows();
    std::vector<TrackRow> _ordered_rows();
    void _move_row_up(QListWidgetItem* item);
    void _move_row_dn(QListWidgetItem* item);
    void _move_row(QListWidgetItem* src_item, int dst_row);
    void _flash_track_row(const QString& name, int ms = 850);
    void _on_group_changed(int gid);
    bool _regroup_tracks(long long gid);
    void bind_scroll_fit();
    // Each row's list entry as wide as the row can shrink to and as tall as
    // it stands at the list's width (its notes on a second line when short).
    void _fit_track_rows();
    void _sync_track_height();

    // ---------------- rescans, exclusions, clones, folder (card_source.cpp) ----------------
    bool rescan_auto(std::optional<Json> pre_tracks = std::nullopt);
    void _apply_scanned_tracks(Json tracks);
    // Whether rows built from `tracks` would be the rows shown now.
    bool _rows_show(const Json& tracks) const;
    void rescan();
    QSet<QString> _excluded_user_set();
    QSet<QString> _excluded_set();
    // A clip the card's worker found unusable: recorded as an exclusion, then
    // excl_changed. UI thread only; a worker calls bad_file_callback().
    void _on_bad_file(const QString& path, const QString& reason = {});
    // The bad-clip callback for the card's worker: callable from any thread;
    // it hands the report to this editor on the UI thread (dropped once the
    // editor is gone).
    std::function<void(const QString& path, const QString& reason)> bad_file_callback();
    void _add_excluded(const QString& path, const QString& reason = {}, bool notify = true);
    void _sync_excl_btn();
    void _show_excluded();
    std::pair<QString, QString> _track_physical_source(const Json& track);
    void _clone_track(const QString& name);
    void _delete_track(const QString& name);
    Json _merge_clone_tracks(const Json& old_list, const Json& new_tracks);
    void change_src();
    void open_src_dir();
    bool check_src_alive_quiet();

    // ---------------- change hook, takes, compress, bit rate (card_settings.cpp) ----------------
    void _seed_take_by_mode();
    void _stash_take(const std::optional<QString>& mode);
    void _on_params_changed();
    void _on_outbr_changed(int i = -1);
    void _sync_outbr_visible();
    void _on_compress_toggled(bool on);

    // ---------------- effect-parameter area, mode sets, overlays, music (card_params.cpp) ----------------
    // Full scope (the dedup block) builds and shows the area; reduced scope
    // tears it down and keeps only the music row.
    void set_param_scope(bool is_final);
    void _build_param_area();
    void _destroy_param_area();
    void _make_effect_editor();
    void _set_up_music_row();
    // The reduced scope's first switch: the state a build and a teardown
    // leave, without the boxes.
    void _build_music_row_only();
    QString _param_qss(bool gray = false);
    void _update_card_guides();
    void _on_effect_scope_changed();
    void _load_mode_params();
    // The mode's set as the editor would store it: a new map, independent of
    // the window's and of the editor's. Throws when the editor has no window.
    Json _collect_mode_params();
    void _apply_mode_params();
    void _restore_default_params();
    void _apply_mode_param_state();
    void _gray_card(QWidget* card, bool gray);
    void _mark_params_dirty();
    void _style_apply_btn(bool dirty);
    // A new overlay row from a spec (null or {}: an empty row), appended to the
    // overlay box; none while the area is not built.
    OverlayRow* _add_ov_row(const Json& data = nullptr);
    void _del_ov_row(OverlayRow* row);
    void _del_row(OverlayRow* row) override;
    void _save_ov_now() override;
    void _save_bgm_now();
    void refresh_ov_labels();
    // The music label judges what stands at the music path again (a folder
    // that went away since the editor was loaded); nothing on a direct card,
    // whose outputs take no music.
    void refresh_music_label();

    // What the effect preview grid reads of the editor.
    Json preview_record() const override;
    QString preview_mode() const override;
    Json preview_params() override;

    // ---------------- ad-review picture (card_border.cpp) ----------------
    void _refresh_border_thumb();
    void _zoom_qing_border();
    void _pick_qing_border();
    void _clear_qing_border();

    // ---------------- usage figures, reset, undo (card_usage.cpp) ----------------
    void _refresh_used();
    void _refresh_used_now();
    void set_record_enabled(bool enabled);
    void _reset_used();
    void _undo_used();

    // ---------------- output limit bar (card_limit.cpp) ----------------
    void _set_limit_badge(const QString& badge, const QString& tone, const QString& note = {});
    void _update_limit();
    void _refresh_est();

    // ---------------- compatibility scan (card_scan.cpp) ----------------
    void _start_param_scan();
    void _start_param_scan_now();
    // Asks for the scan when the last one does not cover the clips the card
    // lists now (after a rescan the editor did not ask for, or a run).
    void check_clips_if_uncovered();
    void _poll_param_scan();
    void _on_param_scan_done(const Json& r);

    // ---------------- compatibility chip and reasons (card_chip.cpp) ----------------
    void _recount_same_chip();
    QString _diff_reasons_text(const Json& ok_clips, const Json& standard = nullptr, const Json& miss = nullptr);
    void _show_diff_reasons();

    // ---------------- tracks as a run uses them, standard (card_standard.cpp) ----------------
    Json _apply_pick(const Json& tracks);
    bool _only_same_params();
    // (tracks, status): the tracks as a run uses them and "ok", or null and
    // "noscan" / "partial" while the scan does not vouch for them.
    std::pair<Json, QString> _effective_tracks();
    Json _std_target();
    Json _norm_target();

    // ---------------- hand-over to the normalisation (card_normalize.cpp) ----------------
    void _goto_normalize_all();
    void _goto_normalize_track(const QString& track_name);

    // ---------------- output, run, status, history (card_output.cpp) ----------------
    void _rename_product();
    void _open_out_dir();
    void _refresh_out_count(bool force = false);
    // The output root the badge looks at (empty: none), and the card's own
    // folder below it that the badge counts.
    QString _count_root();
    QString _count_folder(const QString& root);
    void _apply_out_count(const QString& root, long long n, double free_gib);
    void _pick_dir();
    QString _out_root_now();
    void _refresh_out();
    void _on_suffix_changed(const QString& t = {});
    void run_card();
    Json& get_params();
    void set_locked(bool locked);
    void refresh_status(const QString& text, const std::optional<QString>& color = std::nullopt);
    QString _display_name();
    QString _product_key();
    QString _fmt_duration(double sec);
    void _refresh_history();
    void _open_history();
    void _clear_history();
    void _export_history();

    // ---------------- clip picker (card_picker.cpp) ----------------
    QString _pick_btn_text(const Json& t);
    QString _dur_text(const QString& path, const QString& rel = {});
    std::optional<QPixmap> _pick_thumb_pix(const QString& jpg);
    void _pick_track_clips(const QString& tname);

    // ---------------- test seams ----------------
    // Stand-ins for the dialogs, the clock and the folder scan; an empty one
    // means the real thing.
    struct Seams {
        // Folder chooser of a source change: (editor, caption, start) -> folder.
        std::function<QString(QWidget*, const QString&, const QString&)> choose_dir;
        // Chooser of several files: (editor, caption, filter) -> files.
        std::function<QStringList(QWidget*, const QString&, const QString&)> choose_files;
        // The folder scan of rescans and source changes (may run on a thread).
        std::function<Json(const QString& root, const QSet<QString>& excluded)> scan;
        // Wall clock in seconds since the epoch, and today's date.
        std::function<double()> now;
        std::function<QDate()> today;
        // Opening a folder in the file manager: true when it opened.
        std::function<bool(const QString& folder, QString* error)> open_folder;
        // Runs on every message box of the editor right before it is shown.
        std::function<void(QMessageBox&)> before_box;
        // The use-count store the usage figures, reset and undo read.
        std::function<mix::UsedStore*()> used_store;
        // The card analysis of the compatibility scan and of the chip (may run
        // on the scan's thread).
        std::function<dedup::CardAnalysisRun(const Json& tracks, Json cache, const dedup::AnalyzeOptions& opt)>
            analyze;
        // The window's capacity estimate of the editor's card.
        std::function<std::optional<CardEstimate>(CardWidget*)> calc_estimate;
        // A text question (editor, title, label, start text) -> the answer,
        // none when cancelled.
        std::function<std::optional<QString>(QWidget*, const QString&, const QString&, const QString&)> ask_text;
        // A save-file chooser (editor, caption, suggested name, filter) -> path.
        std::function<QString(QWidget*, const QString&, const QString&, const QString&)> save_file;
        // Runs on every dialog of the editor right before it is shown.
        std::function<void(QDialog&)> before_dialog;
        // The run history store the editor reads (none: the program's).
        history::HistoryStore* history = nullptr;
    };
    static Seams seams;

Q_SIGNALS:
    // The card's exclusions changed (the button follows on the UI thread).
    void excl_changed();
    // A compatibility scan of the card's clips finished.
    void param_scanned(const ovx::Json& r);

private:
    friend class CardWidgetProbe;  // tests

    // Small helpers shared by the part files.
    double now() const;
    QDate today() const;
    Json scan_folder(const QString& root, const QSet<QString>& excluded) const;
    int run_box(QMessageBox& box);
    void inform(const QString& title, const QString& text, bool warning = false);
    QString mode() const;
    void poll_src_change(std::shared_ptr<SourceChangeRecord> rec, QString path, double t0);
    void apply_src_change(const QString& path, Json scanned);
    void build_row(const Json& t, int index);
    void write_back_take_use(std::vector<TrackRow>& rows, Json& list);

    CardPtr data_;
    CardHost* host_ = nullptr;
    EatToolTip* _eat_tip_filter = nullptr;

    // ---- construction and mode switch (card_panel.cpp) ----
    struct PanelState {
        std::optional<QString> last_mode;  // the mode the last switch applied
    } panel_;

    // ---- track list and source folder (card_tracks.cpp, card_source.cpp) ----
    struct TrackListState {
        std::vector<TrackRow> rows;
        QHash<QString, QPointer<QWidget>> row_widget;     // track name -> row widget
        QHash<QString, QPointer<QLabel>> name_lbl;        // -> name label
        QHash<QString, QPointer<QLabel>> info;            // -> usage figures
        QHash<QString, QPointer<QPushButton>> go_to;      // -> "去规整 →"
        QHash<QString, QPointer<QPushButton>> pick_btn;   // -> clip picker button
        QList<QPointer<QPushButton>> move_btns;           // "↑" and "↓" of every row
        QPointer<QScrollArea> scroll;                     // hosting scroll area
        QPointer<QWidget> fit_vp;                         // its viewport, watched
        std::optional<std::array<int, 4>> fit_key;        // inputs of the last fit
        int fit_gen = 0;                                  // raised to force a fit
        std::shared_ptr<SourceChangeRecord> pending_src_change;
        std::optional<Json> rows_from;                    // the track list the rows were last built from
    } tracks_;

    // ---- card settings and effect-parameter area (card_settings.cpp, card_params.cpp, card_border.cpp) ----
    struct SettingsState {
        bool param_area_built = false;
        bool bgm_ready = false;                // the music row holds the controls
        QList<QWidget*> param_cards;
        QList<QGroupBox*> fx_cards;            // boxes greyed per mode: the overlay box
        QGroupBox* eff_card = nullptr;         // the effect box
        QPointer<EffectParamGroup> eff_group;  // survives a teardown, hidden
        QPushButton* btn_add_ov = nullptr;
        QPushButton* btn_apply_params = nullptr;
        QPushButton* btn_restore_params = nullptr;
        QLabel* lbl_params_state = nullptr;
        QLabel* bgm_title = nullptr;
        QVBoxLayout* ov_host_lay = nullptr;    // rows go here while the area is built
        QList<OverlayRow*> ov_rows;
        bool params_dirty = false;
        bool bgm_restoring = false;            // the effect editor is being loaded
        bool ov_saving = false;                // an overlay save writes the file
        std::optional<QString> ov_sig;         // mode and overlays the rows were made from
        std::optional<std::pair<QString, std::optional<bool>>> mode_state_sig;  // (mode, compress)
        bool border_has = false;  // lbl_border shows a picture
        int hook_runs = 0;        // how often the change hook ran
    } settings_;

    // ---- usage, limits, compatibility scan (card_usage.cpp, card_limit.cpp, card_scan.cpp, card_chip.cpp) ----
    struct UsageState {
        Json same_result = Json::object();  // the last scan's result; empty: none
        bool param_scanning = false;
        double last_scan_ts = 0.0;
        bool used_pending = false;          // a usage refresh is scheduled
        Json used_backup = Json::object();  // the card's records as the last reset found them
        ScanJobHold scan_job;                    // the running scan's hand-over
        QTimer* scan_timer = nullptr;            // its 150 ms poll
        ScanSlotHold slot;                       // the window's slot it holds
        // The chip's last re-analysis from the cache, kept while what it read
        // is unchanged (the hook runs on every keystroke).
        struct ChipAnalysis {
            std::uint64_t sig = 0;     // of the inputs it read
            bool wanted_probe = false; // a clip needed probing: nothing taken
            Json result;               // what it stored as the scan result
        };
        std::optional<ChipAnalysis> chip_memo;
    } usage_;

    // ---- output folder, count, status (card_output.cpp) ----
    struct OutputState {
        OutCountSignal* cnt_sig = nullptr;
        bool cnt_busy = false;
        bool cnt_again = false;  // a forced request came while a count was out
        double cnt_ts = 0.0;
        std::shared_ptr<OutCountJob> cnt_job;  // the latest count job, shared with the count queue
        std::optional<QString> st_color;  // colour of the last status shown
    } out_;

    // ---- clip picker (card_picker.cpp) ----
    struct PickerState {
        WorkerRefs pick_workers;
    } picker_;

    // ---- widgets, made once by _build_ui ----
    // Header.
    QWidget* border_box = nullptr;
    WrapRow* _border_lay = nullptr;  // the picture, then the music: a column when narrow
    QWidget* _border_img_box = nullptr;
    QWidget* _bgm_inline = nullptr;
    QHBoxLayout* _bgm_lay = nullptr;
    QLabel* lbl_border = nullptr;
    QPushButton* btn_border = nullptr;
    QPushButton* btn_border_clear = nullptr;
    QCheckBox* chk_enable = nullptr;
    QLabel* lbl_product = nullptr;
    QLineEdit* ed_prefix = nullptr;
    QLineEdit* ed_operator = nullptr;
    SafeSpinBox* sp_count = nullptr;
    SafeComboBox* cb_mode = nullptr;
    QLabel* lbl_head_status = nullptr;
    // Operations row.
    QPushButton* btn_run = nullptr;
    QPushButton* btn_rescan = nullptr;
    QPushButton* btn_goto_norm = nullptr;
    QLabel* lbl_same_cnt = nullptr;
    QLabel* lbl_std = nullptr;
    QPushButton* btn_reset_used = nullptr;
    QPushButton* btn_undo = nullptr;
    // Track card.
    ElidedLabel* lbl_src = nullptr;
    QCheckBox* ck_compress = nullptr;
    QLabel* lbl_outbr = nullptr;
    StyleCombo* cb_outbr = nullptr;
    QLabel* lbl_compress_tip = nullptr;
    QPushButton* btn_open_src = nullptr;
    QPushButton* btn_src = nullptr;
    QPushButton* btn_excl = nullptr;
    QLabel* lbl_name_preview = nullptr;
    QListWidget* track_list = nullptr;
    QLabel* lbl_limit = nullptr;
    QFrame* limit_vline = nullptr;
    QLabel* lbl_limit_note = nullptr;
    QLabel* lbl_used = nullptr;
    // Paths, parameters, status, history.
    ElidedLabel* lbl_out = nullptr;
    QPushButton* btn_pick = nullptr;
    QLabel* lbl_out_count = nullptr;
    QLineEdit* ed_suffix = nullptr;
    QPushButton* btn_open_dir = nullptr;
    QWidget* param_host = nullptr;
    QVBoxLayout* param_lay = nullptr;
    QLabel* lbl_status = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* lbl_hist = nullptr;
    QPushButton* btn_hist = nullptr;
    QPushButton* btn_hist_clear = nullptr;
    QPushButton* btn_hist_export = nullptr;
    // Layouts handed from the header to the lower sections.
    QVBoxLayout* lay = nullptr;
    QHBoxLayout* ops = nullptr;
};

}  // namespace ovx
