#pragma once
// A card's entry in the window's side list (its accent, display name and mode
// names are the card module's: card_module.h). The entry is the card's place
// in the list and what the list shows of it: the record or the built editor,
// the status and progress the run side gives it, its looks (selected,
// running, pointer over, switched off). It costs no widget: the list draws an
// entry through a face (card_list_item_face.h) only while the entry's row is
// in view, and a face made later shows what the entry holds.
//
// The entry holds the card's built editor (by QPointer, so an editor
// destroyed elsewhere reads as none) or, while none is built, the card's
// record as its pending record; the record is one map in both states. Its
// context menu and delete button ask the list that holds it (CardListHost);
// the window and the run side set its state through its accessors.

#include "ui/cards/card_editors.h"
#include "ui/cards/card_list_host.h"
#include "ui/cards/card_module.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QPoint;

namespace ovx {

class CardListFace;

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

class CardListItem : public QObject {
    Q_OBJECT
public:
    using ClickFn = std::function<void(CardListItem*)>;
    explicit CardListItem(CardPtr data, ClickFn on_click = {}, QObject* parent = nullptr);
    ~CardListItem() override;

    // ---- the list that holds the entry (none: no menu, no delete) ----
    CardListHost* host() const { return host_; }
    void set_host(CardListHost* host) { host_ = host; }

    // ---- the card ----
    // The built editor; none while the card is pending (or its editor went).
    QWidget* editor() const { return editor_; }
    void set_editor(QWidget* editor) { editor_ = editor; }
    // The record while no editor is built (kept once one is built).
    const CardPtr& pending_data() const { return pending_data_; }
    void set_pending_data(CardPtr data) { pending_data_ = std::move(data); }
    // The record the entry was made with.
    const CardPtr& data() const { return data_; }
    // The card's record as the entry reads it: the live editor's, else data().
    CardPtr record() const;

    // ---- what a run leaves on the entry ----
    // A batch holds the card (its delete button and menu do nothing).
    bool batch_locked() const { return batch_locked_; }
    void set_batch_locked(bool locked) { batch_locked_ = locked; }
    // The batch's progress of the card while it has no editor to show it.
    const std::optional<std::pair<long long, long long>>& batch_progress() const { return batch_progress_; }
    void set_batch_progress(std::optional<std::pair<long long, long long>> p) { batch_progress_ = p; }
    // The status kept for the editor that is not built.
    const QString& cached_status() const { return cached_status_; }
    const std::optional<QString>& cached_status_color() const { return cached_status_color_; }
    void set_cached_status(const QString& text) { cached_status_ = text; }
    void set_cached_status_color(const std::optional<QString>& color) { cached_status_color_ = color; }

    // ---- selection ----
    bool selected() const { return selected_; }
    bool running() const { return running_; }
    bool hovered() const { return hover_; }
    // Monotonic seconds of the last selection; 0: never selected.
    double last_selected_at() const { return last_selected_at_; }
    void set_last_selected_at(double t) { last_selected_at_ = t; }

    // ---- the list's filter ----
    // Whether the entry has a row in the list (the filter's show and hide).
    bool shown() const { return shown_; }
    void set_shown(bool on) { shown_ = on; }

    // ---- looks ----
    const QString& accent() const { return mc_; }
    const std::optional<QString>& full_name() const { return name_full_; }
    // The frame's style sheet of the current look (selected, running, pointer
    // over, plain), its left edge in the accent.
    QString frame_style() const;
    void set_selected(bool sel);
    void set_running(bool running);
    // The pointer entered (true) or left the entry's face.
    void set_hovered(bool on);
    // The name and dot greyed (false) or in their colours (true).
    void set_enabled(bool on);
    bool shown_enabled() const { return shown_enabled_; }
    // The dot's colour: the accent of the card's record, "#999" switched off.
    QString dot_colour() const { return dot_colour_; }
    // The mode tag: MODE_NAMES of the record's mode ("" for an unknown one).
    const QString& mode_tag() const { return tag_; }
    void refresh_display_name();
    void _apply_style(bool sel);
    void _set_name_text(const std::optional<QString>& name);
    void _apply_name_elide();
    // Takes the card's accent and mode tag again after a mode change (an
    // empty `accent`: the one its record gives).
    void recolour(const QString& accent = {});
    // The delete button while a run holds the card (greyed, no action) or not.
    void set_delete_locked(bool locked);
    bool delete_locked() const { return delete_locked_; }
    // The delete button taking presses (false while a batch holds the card).
    void set_delete_enabled(bool on);
    bool delete_enabled() const { return delete_enabled_; }
    // A new product name: the record the entry was made with takes it too.
    void rename(const QString& product);

    // ---- status line and bar ----
    void set_status(const QString& text, const std::optional<QString>& color = std::nullopt);
    void _set_progress_idle();
    // The status as last set; none before any (the entry then shows "待跑").
    const std::optional<QString>& status_text() const { return status_text_; }
    const std::optional<QString>& status_color() const { return status_color_; }
    // done/total the bar shows; none while it is idle (no width, no colour).
    const std::optional<std::pair<long long, long long>>& bar_counts() const { return bar_; }

    // ---- the face ----
    // The face that draws the entry now; none while its row is out of view.
    CardListFace* face() const;

    // ---- actions ----
    // A press on the face, any button: the list's selection.
    void press();
    // The context menu at a screen point (none while a batch holds the card).
    void open_menu(const QPoint& global);
    void _delete_item();
    // The context menu's rows, each with what it does when chosen.
    struct MenuRow {
        QAction* action = nullptr;
        std::function<void()> run;
    };
    std::vector<MenuRow> _fill_menu(QMenu& menu);

private:
    friend class CardListFace;

    QPointer<QWidget> editor_;
    CardPtr pending_data_;
    CardPtr data_;
    CardListHost* host_ = nullptr;
    ClickFn on_click_;
    bool selected_ = false;
    bool hover_ = false;
    bool running_ = false;
    bool shown_ = true;
    bool batch_locked_ = false;
    std::optional<std::pair<long long, long long>> batch_progress_;
    QString cached_status_;
    std::optional<QString> cached_status_color_;
    double last_selected_at_ = 0.0;
    QString mc_;  // accent colour
    QString tag_;
    QString dot_colour_;
    std::optional<QString> name_full_;
    bool shown_enabled_ = true;
    bool delete_locked_ = false;
    bool delete_enabled_ = true;
    std::optional<QString> status_text_;
    std::optional<QString> status_color_;
    std::optional<std::pair<long long, long long>> bar_;
    QPointer<CardListFace> face_;
};

}  // namespace ovx
