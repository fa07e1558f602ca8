#pragma once
// The effect preview grid of the window's right column: the first six clips of
// the selected card's enabled tracks, each as its first frame with one random
// file of every enabled overlay source of the card's current mode composited
// on it (an approximation of the outputs: no picture filters), a large view per
// cell and a per-cell sticker shuffle.
//
// Every frame it starts from is made by ffmpeg: cached thumbnails (the shared
// ovy_thumbs folder), the thumbnail worker of a page, the first-frame workers
// of moving stickers and the large-frame worker of a zoom. The UI thread only
// reads frames already in memory or in the cache folder. Stickers are
// composited and keyed here, with the painter.
//
// Wiring (window and card editor):
//   * the window makes one panel as its result_panel and fixes it 260 px wide;
//   * the card list (selection), the card editor's change hook, the end of a
//     card's run and the window's settings call refresh(editor) — the editor
//     being a PreviewCard (see preview_card.h), or nullptr when no editor is
//     shown; the card editor passes force=true after rebuilding its tracks.
//
// One class, one file per concern: grid_refresh.cpp (state, layout, refresh),
// grid_page.cpp (page load, arriving thumbnails), grid_thumbs.cpp (thumbnail
// sources and the cache folder trim), grid_composite.cpp (stickers on frames,
// keying), grid_frames.cpp (first frames a composite lacked: asked of a
// worker, cells and zoom composed again on arrival), grid_synth.cpp
// (cell-by-cell composition, resize), grid_cells.cpp (clicks, menu, help,
// shuffle), grid_zoom.cpp (the large view).

#include "common/json.h"
#include "ui/panels/grid_workers.h"
#include "ui/panels/preview_card.h"

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <tuple>
#include <utility>
#include <vector>

class QDialog;
class QEvent;
class QGridLayout;
class QLabel;
class QMouseEvent;
class QContextMenuEvent;
class QPushButton;
class QTimer;

namespace ovx {

// The trim of the thumbnail cache folder, once per run of the program: files
// older than `max_age_days`, then the oldest until at most 80 % of
// `max_total_mb` MiB are left.
void _clean_thumb_cache(int max_age_days = 30, int max_total_mb = 300);
// The trim itself, on any folder, at the given time (seconds since the epoch).
void trim_thumb_folder(const QString& folder, double now, int max_age_days, int max_total_mb);

// The files an overlay source offers a cell: a file stands for itself; a
// folder gives its entries with a media extension (names only, listing order),
// joined to the folder. Empty when the folder cannot be read.
QStringList preview_candidates(const QString& dir);
// Whether a file name has one of the extensions an overlay source may offer
// (pictures, GIF and video), in any case.
bool is_preview_media(const QString& name);

// Size of the zoom window for a screen's available area, and the box its
// picture is fitted into for a window of a given size.
QSize zoom_window_size(const QSize& available);
QSize zoom_picture_box(const QSize& window);

class ResultGridPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int REFRESH_THROTTLE_MS = 350;
    static constexpr int THUMB_CACHE_MAX = 400;
    static constexpr int CELL = 110;           // a cell's smallest side, and the composite size
    static constexpr int CLICK_DELAY_MS = 260; // a press opens the zoom after this, unless a double click came
    static constexpr int LOAD_DELAY_MS = 60;
    static constexpr int RESIZE_DELAY_MS = 150;
    // A request for the card already shown is checked this long after the
    // last one (the operator's edits come in bursts), and no later than
    // FOLLOW_MAX_WAIT_MS after the first of a burst.
    static constexpr int FOLLOW_DELAY_MS = 300;
    static constexpr int FOLLOW_MAX_WAIT_MS = 1000;

    // Seconds of a monotonic clock.
    using Clock = std::function<double()>;

    // One cell: its picture label, its name label and the clip it shows ("" none).
    struct CellEntry {
        QLabel* pic = nullptr;
        QLabel* name = nullptr;
        QString clip;
    };

    explicit ResultGridPanel(QWidget* parent = nullptr, Clock clock = {}, GridWorkers workers = media_grid_workers());
    ~ResultGridPanel() override;

    QSize minimumSizeHint() const override { return {160, 100}; }

    // Asks the grid to show `widget`'s card (nullptr: none). Bursts are
    // throttled to one executed refresh per 350 ms; the card named last wins.
    // `force` rebuilds the card already shown and is never throttled. A
    // request for the shown card without it rebuilds the grid only when what
    // the grid would show changed (clips, mode, effects, overlays), checked
    // once a burst of such requests settles. `where` names the direct caller
    // in the log line of a queued request.
    void refresh(PreviewCard* widget, bool force = false,
                 std::source_location where = std::source_location::current());
    // The card the grid shows, and the card asked for last (it may wait out
    // the throttle); nullptr for none or a card whose editor is gone.
    PreviewCard* shown_card() const { return _card.alive() ? _card.p : nullptr; }
    PreviewCard* requested_card() const { return _last_req.alive() ? _last_req.p : nullptr; }

    // Thumbnails: from memory, the cache folder or a synchronous ffmpeg run
    // (null when none; the panel's own paths never call it); from memory or the
    // cache folder only (none when missing).
    QPixmap _thumb(const QString& path);
    std::optional<QPixmap> _thumb_cached_only(const QString& path);

    // The file that stands for an overlay source (a folder's first media file
    // in code-point order; a media file itself), or none.
    static std::optional<QString> _first_asset(const QString& d);
    // Paints the overlay entries onto `pm` (tw x th) in order; returns `pm`.
    // A moving sticker whose first frame is neither in memory nor in the
    // cache folder is left out and wanted from a worker; `complete` (when
    // given) is then set false.
    QPixmap& _composite_on(QPixmap& pm, const Json& ovs, int tw, int th, bool* complete = nullptr);
    // The clip's thumbnail covering tw x th with the overlays on it; none when
    // the clip has no thumbnail in memory or the cache folder, or when a moving
    // sticker's first frame is still to come (the cell keeps what it shows).
    std::optional<QPixmap> _quick_composite(const QString& clip, const Json& ovs, int tw = CELL, int th = CELL);
    // The flat background of a picture without alpha, keyed out by the mean of
    // four points two pixels in from its corners (squared distance <= 2304).
    static QPixmap _chromakey_approx(const QPixmap& pm);

private:
    friend class ResultGridPanelPeer;  // tests

    struct CardRef {
        PreviewCard* p = nullptr;
        QPointer<QObject> guard;  // the editor's object, when it is one
        bool guarded = false;
        bool alive() const { return p && (!guarded || !guard.isNull()); }
        // Identity; a destroyed editor is never the same as a live one that
        // happens to be built at its address.
        bool same(const CardRef& o) const { return p == o.p && alive() == o.alive(); }
    };
    static CardRef ref_of(PreviewCard* p);

    // One started thumbnail worker: whether it still runs, and the clips it has
    // not reported yet (the ones a new page must not ask again).
    struct ThumbJob {
        std::function<bool()> running;
        std::shared_ptr<QStringList> outstanding;
    };

    void _build();
    // What the grid shows of a card: its first clips and the parameters
    // they are previewed with, and the title over them.
    struct Content {
        QStringList files;
        std::optional<Json> params;
        QString title;
    };
    Content _content_of(const CardRef& w);
    void _refresh_ref(CardRef widget, bool force, const QString& caller);
    void _on_refresh_timer();
    void _follow_later();
    void _follow_now();
    QString _card_tag(const CardRef& w) const;
    void _blank_grid();
    void _fit_cell_pixmap(QLabel* lb, const QPixmap& pm);
    void _load_page();
    void _on_thumb_frame(const QString& clip, const QString& jpg);
    void _cap_thumb_cache();
    void _start_thumb_worker(const QStringList& clips);
    void _synth_start();
    void _synth_step();
    void _resynth_cells();
    void _bind_cell(QLabel* pic, const QString& clip);
    void _on_press(const QString& path, QMouseEvent* e);
    void _on_dbl(const QString& path);
    void _cell_menu(const QString& clip, QContextMenuEvent* e);
    void _open_original(const QString& clip);
    void _show_help();
    void _shuffle_cell(const QString& path);
    void _maybe_preview(const QString& path);
    void _preview(const QString& path);
    void _zoom_open(const QString& path, std::optional<QPixmap> quick_pm);
    void _zoom_place();
    void _zoom_setimg(const QPixmap& pm);
    void _on_big_done(const QString& out, int gen, bool need_comp, const QString& path, int wk);
    std::optional<QPixmap> _composited_thumb(const QString& clip, const QPixmap& base);
    void _zoom_redraw();
    bool _zoom_current() const;
    static qint64 _clip_key(const QString& path);

    // First frames the UI thread lacked (grid_frames.cpp).
    static QString _entry_file(const Json& entry);
    void _want_frame(const QString& file);
    void _forget_frame_wants();
    void _ask_frames();
    void _on_frame(const QString& file, const QString& jpg);
    void _on_frames_done(const QStringList& files);
    void _redraw_for(const QString& file);
    bool _needs_frame(const QString& clip, const QString& file) const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    Clock clock_;
    GridWorkers workers_;

    // Shown content.
    QStringList _files;
    CardRef _card;
    QHash<QString, QPixmap> _thumbs;
    QList<CellEntry> _labels;
    QHash<QString, Json> _cell_ovs;  // clip -> list of overlay entries (specs with "picked")
    std::optional<Json> _prev_params;
    int _gen = 0;
    std::optional<int> _tw_gen;
    std::optional<QStringList> _need_thumbs;

    // Refresh throttle.
    double _refresh_lock_until = 0.0;
    bool _refresh_pending = false;
    CardRef _last_req;
    QTimer* _load_timer = nullptr;
    QTimer* _follow_timer = nullptr;  // the shown card's requests settle on it
    double _follow_since = 0.0;       // when the waiting burst began

    // Composition.
    std::optional<QStringList> _synth_queue;
    bool _pending_synth = false;
    std::optional<std::pair<int, int>> _synth_size;
    std::optional<std::pair<int, int>> _rz_pending;
    QTimer* _rz_timer = nullptr;

    // Workers.
    std::vector<ThumbJob> _thumb_workers;
    QList<int> _zoom_workers;  // zooms whose large frame has not come back yet
    int _next_zoom_id = 0;

    // First frames (a moving sticker's, a clip's) that a composite found
    // neither in memory nor in the cache folder.
    QSet<QString> _frame_wants;   // wanted by this page's cells or its zoom: their arrival redraws
    QStringList _frames_to_ask;   // wanted, not handed to a worker yet
    QSet<QString> _frames_asked;  // handed to a worker that has not reported them yet

    // Clicks and the zoom window.
    QHash<QLabel*, QString> _bound;  // picture label -> the clip its events act on
    bool _dbl = false;
    QPointer<QDialog> _zoom_dlg;
    QPointer<QLabel> _zoom_lbl;
    std::optional<qint64> _zoom_key;
    QString _zoom_clip;                  // the clip of the last zoom
    int _zoom_gen = -1;                  // _gen right after it
    std::optional<QPixmap> _zoom_frame;  // its large frame as delivered, once it came
    bool _zoom_nc = true;                // whether the stickers go on that frame

    // Widgets.
    QLabel* lbl_title = nullptr;
    QPushButton* btn_help = nullptr;
    QGridLayout* grid = nullptr;
    QLabel* lbl_info = nullptr;

    // Shared by all panels (GUI thread only).
    struct FaEntry {
        double mtime = 0.0;
        std::optional<QString> path;
    };
    static std::vector<std::pair<QString, FaEntry>> _fa_cache;  // insertion order kept
    // Keyed pictures by file, its modification time (ns) and size, the cell
    // size and whether it is drawn as it is: a picture replaced under the
    // same name is keyed anew.
    static std::map<std::tuple<QString, long long, long long, int, int, bool>, QPixmap> _ck_cache;
};

}  // namespace ovx
