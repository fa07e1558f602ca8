#pragma once
// A card's entry in the window's side list (its accent, display name and mode
// names are the card module's: card_module.h): a 52 px frame with the mode dot,
// the display name cut to its room, the mode tag, a thin progress bar and the
// delete button "✕" on its first line and the status on its second. Its left
// edge carries the card's accent; the frame tells selected, running and
// pointer-over apart.
//
// The entry holds the card's built editor (by QPointer, so an editor
// destroyed elsewhere reads as none) or, while none is built, the card's
// record in `_pending_data`; the record is one map in both states. The window
// reaches the entry's fields directly; the run side writes the batch fields.

#include "ui/cards/card_editors.h"
#include "ui/cards/card_module.h"

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace ovx {

class HalvaneApp;
class ModeDot;

// The mode tag of a stored dedup_mode (retired names read as their heirs); ""
// for an unknown mode.
QString mode_tag_text(const Json& data);

// The status line of a text: at most 16 characters, else 16 and "…".
QString status_line_text(const QString& text);
// done/total of a status text (surrounding white space ignored); none for any
// other text.
std::optional<std::pair<long long, long long>> status_progress(const QString& text);
// The colour a status is shown in: the theme's grey for none, the theme's own
// shade for the six colours the run side uses, any other as given.
QString status_colour(const std::optional<QString>& color);

// What a press on the entry's ✕ does.
enum class DeleteStep {
    nothing,
    leave_group,          // the card leaves the group shown, keeping `rest`
    remove_pending,       // a card without editor goes, with the notice naming it
    ask_remove_pending,   // a card without editor goes after the removal question
    remove_card_quiet,    // the window removes the card without asking
    remove_card_asking,   // the window removes the card after its question
};
struct DeleteFacts {
    bool locked = false;       // a batch holds the card
    bool has_editor = false;   // a live editor
    bool has_pending = false;  // a pending record
    bool has_window = false;
    bool record_is_map = true;  // the editor's record is a map
    QString group;              // the group shown ("" all)
    QStringList groups;         // the card's groups
};
struct DeleteDecision {
    DeleteStep step = DeleteStep::nothing;
    QStringList rest;  // the card's groups after leaving (leave_group)
};
DeleteDecision delete_decision(const DeleteFacts& f);

class CardListItem : public QFrame {
    Q_OBJECT
public:
    using ClickFn = std::function<void(CardListItem*)>;
    explicit CardListItem(CardPtr data, ClickFn on_click = {}, QWidget* parent = nullptr);

    // ---- state (the window and the run side read and write these) ----
    QPointer<QWidget> _card;       // the built editor; none while pending
    CardPtr _pending_data;         // the record while no editor is built (kept once built)
    CardPtr _data;                 // the record the entry was made with
    QPointer<HalvaneApp> _app_ref;  // the window; none until the list sets it
    ClickFn _on_click;
    bool _selected = false;
    bool _hover = false;
    bool _running = false;
    bool _batch_locked = false;
    std::optional<std::pair<long long, long long>> _batch_progress;
    QString _cached_status;
    std::optional<QString> _cached_status_color;
    double _last_selected_at = 0.0;  // monotonic seconds; 0: never selected
    QString _mc;                     // accent colour
    std::optional<QString> _name_full;

    // ---- children ----
    ModeDot* lbl_dot = nullptr;
    QLabel* lbl_name = nullptr;
    QLabel* lbl_mode = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* btn_del_item = nullptr;
    QLabel* lbl_status = nullptr;

    // ---- looks ----
    void set_selected(bool sel);
    void set_running(bool running);
    // The name and dot greyed (false) or in their colours (true).
    void set_enabled(bool on);
    bool shown_enabled() const { return shown_enabled_; }
    void refresh_display_name();
    void _apply_style(bool sel);
    void _set_name_text(const std::optional<QString>& name);
    void _apply_name_elide();
    // Takes the card's accent and mode tag again after a mode change (an
    // empty `accent`: the one its record gives).
    void recolour(const QString& accent = {});

    // ---- status line and bar ----
    void set_status(const QString& text, const std::optional<QString>& color = std::nullopt);
    void _set_progress_idle();

    // ---- actions ----
    void _delete_item();
    // The context menu's rows, each with what it does when chosen.
    struct MenuRow {
        QAction* action = nullptr;
        std::function<void()> run;
    };
    std::vector<MenuRow> _fill_menu(QMenu& menu);

    // The card's record as the entry reads it: the live editor's, else `_data`.
    CardPtr record() const;

protected:
    void enterEvent(QEnterEvent* ev) override;
    void leaveEvent(QEvent* ev) override;
    void resizeEvent(QResizeEvent* ev) override;
    void contextMenuEvent(QContextMenuEvent* ev) override;
    void mousePressEvent(QMouseEvent* ev) override;

private:
    HalvaneApp* window_of_editor() const;
    bool shown_enabled_ = true;
};

}  // namespace ovx
