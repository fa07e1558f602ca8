#pragma once
// What a card's list entry asks of the list that holds it: where it stands,
// what the list shows, the operations of its context menu and what its delete
// button ends in. The window's card list implements it; an entry without a
// host (none set yet) offers no menu and deletes nothing.

#include "common/json.h"

#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace ovx {

class CardListItem;

class CardListHost {
public:
    virtual ~CardListHost() = default;

    // ---- what the entry reads of its list ----
    // The entry's position in the whole list and the list's length; -1 for an
    // entry the list does not hold.
    virtual int entry_index(const CardListItem* item, int* count) const = 0;
    // The block on show ("mix", "final", …) and the group shown ("" all).
    virtual QString shown_block() const = 0;
    virtual QString shown_group() const = 0;
    // Names of the shown block's card groups.
    virtual QStringList group_names() = 0;
    // Runs a popup menu at a screen point; the action chosen, none for none.
    virtual QAction* run_menu(QMenu& menu, const QPoint& at) = 0;

    // ---- the context menu's operations ----
    virtual void move_entry(CardListItem* item, long long to_index) = 0;
    virtual void move_to_block(CardListItem* item, const QString& block) = 0;
    virtual void copy_to_group(CardListItem* item, long long copies, const QString& group) = 0;
    virtual void new_group() = 0;
    virtual void copy_to_group_dialog(CardListItem* item) = 0;

    // ---- what the delete button ends in ----
    // The card left the group shown (its record already says so): the cards
    // are saved and the list is filtered again.
    virtual void entry_left_group(CardListItem* item) = 0;
    // A card without a built editor goes (not while a batch holds it).
    virtual void remove_pending(CardListItem* item) = 0;
    // The removal question for a card's record; true for "删除".
    virtual bool confirm_remove(const Json& record) = 0;
    // A card with a built editor goes, after the question with `confirm`.
    virtual void remove_card(QWidget* editor, bool confirm) = 0;
    // One line of outcome under the work area.
    virtual void notice(const QString& text) = 0;
};

}  // namespace ovx
