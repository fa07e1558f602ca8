#pragma once
// The side list's body: one row of 52 px, 4 px apart, per shown entry of the
// list, and a face (card_list_item_face.h) only for the rows in and near the
// scroll area's view, made as they scroll in and dropped as they leave. A
// list of a thousand cards costs a thousand entries and a dozen faces.
//
// The list's entries and their order belong to the window (its list of
// entries is read at each layout); the window says when they changed. While
// the view is not on screen it makes no face by itself: face_for() makes one
// on request.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;

namespace ovx {

class CardListFace;
class CardListItem;

class CardListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int ROW_H = 52;
    static constexpr int ROW_GAP = 4;

    explicit CardListView(QWidget* parent = nullptr);

    // The entries in list order; the view reads the list at each layout.
    void set_entries(const QList<CardListItem*>* entries);
    // The scroll area the view sits in: faces follow its scrolling.
    void set_scroll(QAbstractScrollArea* scroll);

    // The entries, their order or their shown flags changed: the rows are
    // laid out again once the event loop turns (or at the next question).
    void rows_changed();
    // The same at once.
    void lay_out_now();

    // Shown rows and the row of an entry (-1: not shown).
    int row_count();
    int row_of(const CardListItem* entry);
    // The face of a shown entry, made when it has none; none for an entry
    // without a row.
    CardListFace* face_for(CardListItem* entry);
    // Scrolls the scroll area so that the entry's row is in view.
    void scroll_to(CardListItem* entry);
    // The faces there are now.
    QList<CardListFace*> faces() const;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void resizeEvent(QResizeEvent* ev) override;
    void showEvent(QShowEvent* ev) override;

private:
    void lay_out();
    void realise();
    QRect row_rect(int row) const;
    CardListFace* make_face(CardListItem* entry, int row);

    const QList<CardListItem*>* entries_ = nullptr;
    QList<QPointer<CardListItem>> rows_;
    QHash<const CardListItem*, int> row_index_;
    QPointer<QAbstractScrollArea> scroll_;
    bool dirty_ = false;
    bool queued_ = false;
};

}  // namespace ovx
