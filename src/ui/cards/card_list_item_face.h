#pragma once
// How a card's list entry is drawn: a 52 px frame with the mode dot, the
// display name cut to its room, the mode tag, a thin progress bar and the
// delete button "✕" on its first line and the status on its second. Its left
// edge carries the card's accent; the frame tells selected, running and
// pointer-over apart. The frame's look is its own: its labels draw no border
// or background of theirs.
//
// A face shows one entry (CardListItem) for its whole life and takes every
// change the entry is given while it lives; presses, the context menu, the
// pointer and the delete button go to the entry.

#include <QFrame>
#include <QLabel>
#include <QPointer>

class QProgressBar;
class QPushButton;

namespace ovx {

class CardListItem;
class ModeDot;

class CardListFace : public QFrame {
    Q_OBJECT
public:
    // The face of `entry`, which from now on draws through it.
    explicit CardListFace(CardListItem* entry, QWidget* parent = nullptr);
    ~CardListFace() override;

    // The entry shown; none once it went or the face was let go.
    CardListItem* entry() const { return entry_; }
    // The face stops showing its entry and goes once its own events are over.
    void let_go();
    // The entry went: the face hides and waits for its owner.
    void entry_gone();

    ModeDot* lbl_dot = nullptr;
    QLabel* lbl_name = nullptr;
    QLabel* lbl_mode = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* btn_del_item = nullptr;
    QLabel* lbl_status = nullptr;

    // ---- what the entry hands on ----
    void show_frame();    // the frame's look
    void show_name();     // the full name, cut to the label's room
    void show_colours();  // the name's colour, the dot, the mode tag
    void show_status();   // the status line and the bar
    void show_delete();   // the delete button's state and look
    // Cuts the full name to the label's room (its width less 2 px; 104 px
    // while the label offers less than 24 px).
    void _apply_name_elide();

protected:
    void enterEvent(QEnterEvent* ev) override;
    void leaveEvent(QEvent* ev) override;
    void resizeEvent(QResizeEvent* ev) override;
    void contextMenuEvent(QContextMenuEvent* ev) override;
    void mousePressEvent(QMouseEvent* ev) override;

private:
    void go_out_of_sight();

    QPointer<CardListItem> entry_;
};

}  // namespace ovx
