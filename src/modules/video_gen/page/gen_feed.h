#pragma once
// The generation page's results feed: every task of the shown kind as a card,
// newest first, 50 at a time, in as many columns as the width allows; the
// covers still missing made in the background; the task actions (delete,
// edit, regenerate, download again); the ledger line, clearing ended tasks,
// the results folder; the prompt viewer; and a task preview panel that is
// built but placed nowhere.
//
// One class, one file per part: gen_feed.cpp (grid, paging, refresh),
// task_card.cpp, feed_covers.cpp, preview_panel.cpp, task_actions.cpp,
// ledger_outdir.cpp, prompt_viewer.cpp; gen_feed_text draws the cards' texts.
// Everything runs on the UI thread; the cover, download, thumbnail and ledger
// threads report through queued calls and touch no widget. Records are read from the
// task store at a refresh when its file changed, and handed to handlers as
// copies.

#include "common/json.h"
#include "modules/video_gen/covers.h"
#include "modules/video_gen/feed_rules.h"
#include "modules/video_gen/page/gen_feed_text.h"
#include "platform/file_stamp.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QDialog;
class QGridLayout;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QTimer;

namespace ovx {

class ApiWorker;
class GenFeedHost;
namespace feed {
class FetchTh;
}

namespace detail {
// Tests answer the feed's boxes and dialogs here (called before each runs).
extern std::function<void(QMessageBox&)> feed_box_hook;
extern std::function<void(QDialog&)> feed_dialog_hook;
// Tests pick the results folder here instead of the folder chooser.
extern std::function<QString(const QString& start)> feed_dir_hook;
}  // namespace detail

// A label whose mouse press runs an action in place of its own handling.
class PressLabel : public TextImageLabel {
public:
    using TextImageLabel::TextImageLabel;
    void set_on_press(std::function<void()> fn) { on_press_ = std::move(fn); }
    bool has_press() const { return static_cast<bool>(on_press_); }

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::function<void()> on_press_;
};

class GenFeed : public QWidget {
    Q_OBJECT
public:
    // The host outlives the feed. Asks for the first (debounced) refresh.
    explicit GenFeed(GenFeedHost* host, QWidget* parent = nullptr);
    ~GenFeed() override;

    // ---- grid, paging and refresh ----
    // false: one reload 150 ms after the last call of a burst; true: now.
    void refresh_table(bool _force = false);
    void refresh_feed();
    void _more_feed();
    int _feed_cols() const;
    std::pair<int, int> _cover_size() const;
    bool refresh_pending() const;

    // ---- task card ----
    QWidget* _task_card(const Json& r, int cover_w, int cover_h);
    // A cover file as the card shows it: scaled to cover w × h and cut to the
    // middle; null when it cannot be read.
    QPixmap _cover_picture(const QString& path, int cover_w, int cover_h);

    // ---- covers ----
    void _covers_backfill(const std::vector<Json>& recs);

    // ---- preview panel ----
    void _update_preview(const Json& rec);
    std::optional<QString> _pv_path(const Json& rec) const;
    void _open_player();
    void _open_folder_sel();

    // ---- task actions ----
    void _card_del(Json rec);
    // The operator removes a record of unknown outcome (asked first).
    void _card_dismiss(Json rec);
    void _card_edit(Json rec);
    void _card_regen(Json rec);
    void _card_redl(Json rec);
    void _on_redl_done(bool ok, const QString& info);
    // The program quits: every re-download is cut short and waited for (up
    // to `wait_ms`), so that none leaves a ".part" behind.
    void stop_downloads(int wait_ms);

    // ---- ledger, clearing, results folder ----
    // Asks for a fresh read of the ledger (on a thread); the line changes
    // when it is done.
    void _refresh_ledger();
    // A ledger read is running (tests wait for it).
    bool ledger_pending() const { return ledger_reading_; }
    void _clear_finished();
    void _on_outdir_change();
    void _open_out_dir();

    // ---- prompt viewer ----
    void _show_prompt(Json rec);

    // What tests and the page look at.
    const std::vector<Json>& recs_display() const { return _recs_display; }
    int feed_limit() const { return _feed_limit; }
    QWidget* feed_body() const { return _feed_body; }
    QGridLayout* feed_lay() const { return _feed_lay; }
    QLabel* ledger_label() const { return lbl_ledger; }
    QLabel* outdir_label() const { return lbl_outdir; }
    QWidget* preview_panel() const { return pv_panel_.get(); }
    QLabel* thumb_label() const { return lbl_thumb; }
    QLabel* pv_state_label() const { return lbl_pv_state; }
    std::optional<QString> pv_file() const { return _pv_file; }
    int cover_threads_running() { return _cover_pool.running(); }
    bool redl_running(const QString& dest) const { return redl_dests_.count(dest) > 0; }

Q_SIGNALS:
    // After each reload of the task list, and after each rebuild of the grid.
    void reloaded();
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void build_layout();
    std::optional<int> body_width() const;
    void build_preview_panel();
    int run_box(QMessageBox& box);
    void info_box(const QString& title, const QString& text);
    QString c(const char* key, const char* fallback) const;
    // A card's handler: errors to the exception hook, and no rebuild while
    // it runs (one that comes meanwhile follows once it has returned).
    std::function<void()> card_action(const char* where, std::function<void()> fn);

    GenFeedHost* host_;
    std::vector<Json> _recs_display;
    // The queue file _recs_display was read from, and the kind shown: a
    // refresh over the same file (same file, size and times) keeps the
    // records it has instead of reading thousands of lines again, and one
    // over the same file grown by appended lines reads only those.
    struct ShownFrom {
        QString path;
        platform::FileStamp stamp;
        QString kind;
        // What the file held then; none when it changed while it was read.
        std::optional<QByteArray> bytes;
    };
    std::optional<ShownFrom> shown_from_;
    // The records appended to the file shown since it was read, taken in
    // front of _recs_display; false (nothing changed) when the file changed
    // in any other way or a new line is not a whole record: it is read whole.
    bool take_appended(const QString& path, const QString& kind, const platform::FileStamp& now);
    // The cover pictures of the cards on show, by file version and size, and
    // during a rebuild those of the cards it replaces (what it shows again is
    // taken from there; the rest goes with them).
    std::map<QString, QPixmap> covers_;
    std::map<QString, QPixmap> covers_before_;
    int _feed_limit = feed::kPageSize;
    int _feed_cols_cur = 0;
    int cover_w_cur_ = 0;          // the cover width of the last rebuild
    bool resize_rebuild_queued_ = false;
    QTimer* _rt_timer = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* _feed_body = nullptr;
    QGridLayout* _feed_lay = nullptr;
    QLabel* lbl_ledger = nullptr;
    PressLabel* lbl_outdir = nullptr;
    // What one read of the ledger gave.
    struct LedgerRead {
        std::vector<Json> rows;
        bool unreadable = false;
        bool owner = false;
    };
    void _show_ledger(const LedgerRead& got);
    bool ledger_reading_ = false;  // one read at a time, on the UI thread's word
    bool ledger_again_ = false;    // asked again while it ran

    // Where _task_card makes its cards: the feed body while a rebuild places
    // them (a card made inside its styled parent is styled once, not again
    // when it moves in), else none.
    QWidget* card_parent_ = nullptr;
    QString out_dir_now_;  // the results folder during a rebuild
    int handler_depth_ = 0;
    bool rebuild_deferred_ = false;

    feed::CoverPool _cover_pool;

    // Re-downloads running, by destination, with their task ids.
    QPointer<feed::FetchTh> _redl_th;
    std::map<QString, QString> redl_dests_;
    std::vector<QPointer<feed::FetchTh>> redl_threads_;
    bool quitting_ = false;  // stop_downloads ran: what it cut short says nothing

    // The preview panel (no parent: the page shows it nowhere).
    std::unique_ptr<QWidget> pv_panel_;
    QLabel* lbl_thumb = nullptr;
    QLabel* lbl_pv_state = nullptr;
    QPushButton* btn_player = nullptr;
    QPushButton* btn_folder = nullptr;
    std::optional<QString> _pv_file;
    QPointer<ApiWorker> _thumb_w;
    std::set<QString> thumbs_running_;  // one extraction per thumbnail at a time
};

}  // namespace ovx
