#pragma once
// The normalisation page: the operator gathers source folders as rows (by
// hand, by dropping them, or sent from a card with the card's size), sees how
// each folder's clips stand against the standard, picks the standard, and
// runs a batch that replaces a clip only after its product passed; the
// rotation panel beside it turns landscape clips into portrait copies below an
// export folder. Rows, tiles, direction and export folder are kept in
// normalize_state.json in the page's home folder.
//
// One class, one file per part: construction (norm_page_build.cpp), the state
// file (norm_page_state.cpp), rows (norm_page_rows.cpp), the grid
// (norm_page_grid.cpp), drops (norm_page_drop.cpp), scans
// (norm_page_scans.cpp), the batch (norm_page_run.cpp), the standard
// (norm_page_standard.cpp), shutdown and clearing (norm_page_close.cpp), the
// rotation panel (rot_panel.cpp) and its runs (rot_run.cpp). The texts and
// decisions that need no widget are in modules/asset_normalize/page_rules.h.
//
// Everything here runs on the UI thread; the scans and batches run on their
// own threads and report through queued signals.

#include "common/json.h"
#include "modules/asset_normalize/page/norm_page_face.h"
#include "modules/asset_normalize/page/row_name_line.h"
#include "modules/asset_normalize/page_rules.h"
#include "modules/asset_normalize/run_thread.h"
#include "modules/asset_normalize/scan_thread.h"

#include <QFrame>
#include <QHash>
#include <QMap>
#include <QMessageBox>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QResizeEvent;

namespace ovx::asset_normalize {

// What the page reaches outside itself; an empty member means the real thing.
struct NormPageSeams {
    // Sees every message box right before it runs; run_box may answer it
    // instead of showing it (a value: the button chosen).
    std::function<void(QMessageBox&)> before_box;
    std::function<std::optional<int>(QMessageBox&)> run_box;
    // The folder and file dialogs: (page, caption, start folder) -> choice.
    std::function<QString(QWidget*, const QString&, const QString&)> pick_dir;
    std::function<QStringList(QWidget*, const QString&, const QString&)> pick_files;
    // Opening a folder, showing a file in the file manager.
    std::function<bool(const QString&)> open_folder;
    std::function<bool(const QString&)> show_file;
    // The scans' clip probe and the batches' services.
    ScanTh::ProbeFn scan_probe;
    RunSeams run_seams;
};

// One tile of the rotation panel: a folder or a single file.
class RotTile : public QFrame {
    Q_OBJECT

public:
    using QFrame::QFrame;
    QString rot_path;
    QPointer<QLabel> rot_stat;
};

class AssetNormalizePage : public QWidget, public NormPageFace {
    Q_OBJECT

public:
    // Writes the given settings keys; the window hands in one that goes
    // through its own settings map, so its next save keeps them.
    using SettingsWriter = std::function<void(const Json& keys)>;

    AssetNormalizePage(QMap<QString, QString> TH, QString ovx_home, QWidget* parent = nullptr,
                       SettingsWriter write_settings = {});
    ~AssetNormalizePage() override;

    static NormPageSeams seams;

    // One folder row: its folder (absolute, case kept: in page_path_key form),
    // the row, its status line and its name line.
    struct FolderRow {
        QString path;
        QPointer<QFrame> row;
        QPointer<QLabel> stat;
        QPointer<RowNameLine> name;
        QString real;  // row_identity of path when the row was made
    };

    // ---- the face the window, the card editor and the diagnostics use (norm_page_face.h) ----
    QWidget* widget() override { return this; }
    bool available() const override { return true; }
    bool _add_path(const QString& path, const QString& label = {}, const QString& target = {}) override;
    void set_quality_size(int w, int h) override;
    int drop_paths(const QStringList& paths) override;
    void _rescan_all() override;
    std::vector<NormRowFacts> diag_rows() const override;
    void on_clips_replaced(ClipsReplacedFn fn) override { clips_replaced_ = std::move(fn); }

    const std::vector<FolderRow>& rows() const { return _rows; }
    const Json& row_target() const { return _row_target; }
    const Json& row_label() const { return _row_label; }
    bool is_restored(const QString& path) const;
    RunTh* run_thread() const { return _run_th; }
    RunTh* rot_thread() const { return _rot_th; }
    QString ovx_home() const { return ovx_home_; }
    bool state_loaded() const { return _loaded; }

    // ---- construction ----
    QString _c(const QString& key, const QString& fallback = QStringLiteral("#888")) const;
    QString _state_file() const;
    QString _default_rot_out() const;

    // ---- the state file ----
    void _save_state();
    void _load_state();
    long long _rot_cur() const;

    // ---- folder rows ----
    bool add_path(const QString& path, const QString& label = {}, const Json& target = nullptr, bool scan = true);
    void _add_folder();
    void _remove_row(QWidget* row, bool save = true);
    int drop_paths(const Json& paths);
    QString _row_name_html(const QString& nm, const QString& label, const Json& target) const;
    // The folder rows' style sheet, set once on the grid host.
    QString _row_sheet() const;

    // ---- the grid ----
    int _cols() const;
    QLabel* _sec_label(const char* kind);
    void _reflow();
    // One rebuild of the grid once the present events are handled, however
    // many rows asked for it meanwhile (a row that leaves a section).
    void _reflow_soon();

    // ---- scans ----
    void _scan(const QString& path);
    void _on_counted(const QString& path, int total);
    void _on_stats_left(const QString& path, const ScanStats& st);
    void _on_scanned(const QString& path, int total, int bad, const QString& err);
    void _stop_scans();
    int running_scans() const;

    // ---- the batch ----
    void _start(const std::optional<QStringList>& paths = std::nullopt);
    void _stop();
    void _on_progress(int i, int total, const QString& name);
    void _on_file_done(const QString& path, const QString& status, const QString& why);
    void _on_done(int ok, int skip, int fail, bool aborted, double dt);
    void _lock_run_buttons(bool locked);
    const std::optional<QStringList>& fail_reasons() const { return _fail_reasons; }

    // ---- the standard ----
    void _on_quality_toggled(int id, bool checked);
    void _on_fps_prof_changed(int index);
    void _on_bitrate_changed(int index);
    void set_quality_size(const Json& w, const Json& h);
    void _refresh_row_targets();
    void _refresh_sub();
    void _save_quality();
    QString quality() const { return _quality; }

    // ---- shutdown and clearing ----
    void _shutdown();
    void _clear();

    // ---- the rotation panel ----
    bool _rot_add_path(const QString& path, bool is_dir);
    RotTile* _rot_tile(const QString& path, bool is_dir);
    QStringList _rot_paths(bool is_dir) const;
    bool _rot_has(const QString& path) const;
    void _rot_refresh_empty(bool is_dir);
    void _rot_scan(const QString& path, RotTile* tile);
    void _rot_remove(RotTile* tile);
    void _rot_clear(bool is_dir);
    void _rot_add_dir();
    void _rot_add_files();
    void _pick_rot_out();
    void _rot_stop(bool is_dir);
    void _open_rot_out();
    void _open_path(const QString& p);
    void _rot_start(bool is_dir);
    void _rot_run(const QStringList& targets, long long rot, const QString& out_root, bool is_dir);
    void _rot_finish(bool is_dir, const QString& out_root, int ok, int skip, int fail, bool aborted, double sec);

    // ---- drops ----
    struct DropParts {
        QStringList dirs;
        QStringList vids;
        int others = 0;
    };
    static DropParts _drop_parts(const QList<QUrl>& urls);
    // A tool tip that shows outside text (a folder name) as it is, also when
    // it would pass for markup.
    static QString plain_tip(const QString& text);
    bool _on_rotate_side(const QPointF& pos) const;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void _build();
    QFrame* _build_rotate();
    QWidget* _mk_rot_area(const QString& title, bool is_dir);
    QFrame* _make_row(const QString& path, const QString& label, const Json& target, bool scan, QLabel** stat,
                      RowNameLine** name);
    int _box(QMessageBox::Icon kind, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
             QMessageBox::StandardButton default_button = QMessageBox::NoButton);
    QString _pick_dir(const QString& caption, const QString& start);
    bool _batch_running() const;
    void _stop_thread(QThread* th, int wait_ms);
    QVBoxLayout* _rot_box_of(bool is_dir) const;
    QStackedWidget* _rot_stack_of(bool is_dir) const;
    QProgressBar* _rot_bar_of(bool is_dir) const;
    QPushButton* _rot_stop_btn_of(bool is_dir) const;

    // Construction arguments.
    QMap<QString, QString> TH_;
    QString ovx_home_;
    SettingsWriter write_settings_;

    // Folder rows.
    std::vector<FolderRow> _rows;
    Json _row_target = Json::object();  // path -> NormTarget, in order of entry
    Json _row_label = Json::object();   // path -> label
    QSet<QString> _restored;            // path keys of rows restored and not scanned since
    QMap<QString, QLabel*> _sec_lbls;
    mutable int _row_overhead = -1;  // a row's width beside its name line (_cols)

    // Scans.
    QList<QPointer<ScanTh>> _scan_ths;
    QList<QPointer<ScanTh>> _rot_scan_ths;
    QHash<QString, SizeCounts> _size_cache;
    QHash<QString, bool> _scan_hasref;
    // Per folder: why its clips counted against it at its last scan.
    QHash<QString, QPair<OffClips, int>> _off_cache;

    // The sweep of temporary products a killed program left in the saved
    // folders: files older than the page are its leftovers.
    qint64 _built_ns = 0;
    std::shared_ptr<std::atomic<bool>> _sweep_stop = std::make_shared<std::atomic<bool>>(false);
    void _sweep_leftovers(const QStringList& folders);

    // Batches.
    QPointer<RunTh> _run_th;
    QPointer<RunTh> _rot_th;
    std::optional<QStringList> _fail_reasons;
    QStringList _replaced;  // the clips this batch converted in place
    ClipsReplacedFn clips_replaced_;

    // Flags.
    bool _init_ing = false;
    bool _quiet_q = false;
    QString _quality = QStringLiteral("1080");
    // The saved state is restored once; saves asked for before that are
    // only marked, so they cannot overwrite the list that is to come back.
    bool _loaded = false;
    bool _restoring = false;
    bool _save_due = false;
    bool _rot_set_early = false;  // direction or export folder changed before the restore
    bool _bulk = false;           // rows added in a run: one grid rebuild at its end
    bool _reflow_due = false;     // a rebuild is posted (_reflow_soon)

    // Widgets.
    QLabel* pill_norm = nullptr;
    QLabel* lbl_sub = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_rescan = nullptr;
    QCheckBox* chk_gpu = nullptr;
    QCheckBox* chk_skip = nullptr;
    QRadioButton* rb_1080 = nullptr;
    QRadioButton* rb_720 = nullptr;
    QButtonGroup* _qgroup = nullptr;
    QComboBox* cb_fps = nullptr;
    QComboBox* cb_br = nullptr;
    QWidget* _empty_page = nullptr;
    QLabel* _empty_tip = nullptr;
    QWidget* _grid_host = nullptr;
    QGridLayout* _grid = nullptr;
    QStackedWidget* _stack = nullptr;
    QProgressBar* pbar = nullptr;
    QLabel* lbl_status = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_stop = nullptr;
    QFrame* _rot_box = nullptr;
    QLabel* pill_rot = nullptr;
    QLabel* lbl_rot_sub = nullptr;
    QComboBox* cb_rot = nullptr;
    QLineEdit* ed_rot_out = nullptr;
    QVBoxLayout* _rot_dir_box = nullptr;
    QVBoxLayout* _rot_file_box = nullptr;
    QStackedWidget* _rot_dir_stack = nullptr;
    QStackedWidget* _rot_file_stack = nullptr;
    QProgressBar* pbar_rot_dirs = nullptr;
    QProgressBar* pbar_rot_files = nullptr;
    QPushButton* btn_rot_dirs = nullptr;
    QPushButton* btn_rot_files = nullptr;
    QPushButton* btn_rot_stop_dirs = nullptr;
    QPushButton* btn_rot_stop_files = nullptr;
};

}  // namespace ovx::asset_normalize
