// The side list's rows and the faces of the rows in view.
#include "ui/cards/card_list_view.h"

#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_item_face.h"

#include <QApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace ovx {

namespace {

// Rows made beyond each edge of the view, so that a short scroll finds them.
constexpr int kSpareRows = 2;

}  // namespace

// The height is never left to the host's layout: it starts at 0 and lay_out() fixes it anew to the
// sum of the rows, which is what gives the scroll area its range. Only the width comes from
// outside.
CardListView::CardListView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("card_list_view"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(0);
}

void CardListView::set_entries(const QList<CardListItem*>* entries)
{
    entries_ = entries;
    rows_changed();
}

void CardListView::set_scroll(QAbstractScrollArea* scroll)
{
    // The filter comes off the former viewport first, so that only the current scroll area's
    // resizes lead to realise().
    if (scroll_)
        scroll_->viewport()->removeEventFilter(this);
    scroll_ = scroll;
    if (!scroll)
        return;
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { realise(); });
    scroll->viewport()->installEventFilter(this);
}

void CardListView::rows_changed()
{
    dirty_ = true;
    // Changes made within one turn of the event loop share a single queued call, so adding a
    // hundred entries costs one layout.
    if (queued_)
        return;
    queued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            queued_ = false;
            // A question such as row_of() may have laid the rows out before this call came; then
            // there is nothing left to do.
            if (dirty_)
                lay_out();
        },
        Qt::QueuedConnection);
}

void CardListView::lay_out_now()
{
    lay_out();
}

int CardListView::row_count()
{
    if (dirty_)
        lay_out();
    return int(rows_.size());
}

int CardListView::row_of(const CardListItem* entry)
{
    if (dirty_)
        lay_out();
    return row_index_.value(entry, -1);
}

QRect CardListView::row_rect(int row) const
{
    // Row 3 starts at 3 * (52 + 4) = 168 px.
    return QRect(0, row * (ROW_H + ROW_GAP), width(), ROW_H);
}

QList<CardListFace*> CardListView::faces() const
{
    QList<CardListFace*> out;
    // A face that was let go stays a child until its own events are over; it has no entry any more
    // and is passed over here.
    for (CardListFace* f : findChildren<CardListFace*>(Qt::FindDirectChildrenOnly))
        if (f->entry())
            out << f;
    return out;
}

CardListFace* CardListView::make_face(CardListItem* entry, int row)
{
    auto* f = new CardListFace(entry, this);
    f->setGeometry(row_rect(row));
    f->show();
    return f;
}

void CardListView::lay_out()
{
    // Cleared first: setFixedHeight() below can resize the view at once, and resizeEvent() leads
    // to realise(), which would start another layout while the flag is up. The rows are complete
    // by then.
    dirty_ = false;
    rows_.clear();
    row_index_.clear();
    if (entries_)
        for (CardListItem* e : *entries_)
            if (e && e->shown()) {
                row_index_.insert(e, int(rows_.size()));
                rows_ << e;
            }
    const int n = int(rows_.size());
    // Three rows take 3 * 52 + 2 * 4 = 164 px; no gap follows the last one.
    setFixedHeight(n > 0 ? n * ROW_H + (n - 1) * ROW_GAP : 0);
    // Faces whose entry went go too.
    for (CardListFace* f : findChildren<CardListFace*>(Qt::FindDirectChildrenOnly))
        if (!f->entry())
            f->let_go();
    for (CardListFace* f : faces()) {
        const int r = row_index_.value(f->entry(), -1);
        if (r < 0)
            f->let_go();
        else
            f->setGeometry(row_rect(r));
    }
    realise();
}

void CardListView::realise()
{
    if (dirty_) {
        // lay_out() clears the flag and ends in realise() itself, so the faces are done when it
        // returns.
        lay_out();
        return;
    }
    if (!scroll_ || !isVisible())
        return;  // nothing on screen: faces only on request
    QWidget* port = scroll_->viewport();
    // The viewport's top edge in the view's own coordinates; negative while the view starts below
    // that edge.
    const int top = mapFrom(port, QPoint(0, 0)).y();
    const int bottom = top + port->height();
    const int pitch = ROW_H + ROW_GAP;
    const int n = int(rows_.size());
    // With the viewport covering 560 to 960 px and a pitch of 56, rows 10 to 17 are touched and
    // rows 8 to 19 get faces. A negative edge is set to -1 by hand because integer division would
    // round -10 / 56 to 0.
    const int first = std::max(0, (top >= 0 ? top / pitch : -1) - kSpareRows);
    const int last = std::min(n - 1, (bottom >= 0 ? bottom / pitch : -1) + kSpareRows);
    for (CardListFace* f : faces()) {
        const int r = row_index_.value(f->entry(), -1);
        if (r < first || r > last)
            f->let_go();
    }
    for (int r = first; r <= last; ++r) {
        CardListItem* e = rows_[r];
        // The rows are held through QPointer, so an entry deleted since the layout reads as null.
        if (e && !e->face())
            make_face(e, r);
    }
}

CardListFace* CardListView::face_for(CardListItem* entry)
{
    const int r = row_of(entry);
    if (r < 0)
        return nullptr;
    if (isVisible())
        scroll_to(entry);
    // Asked only after scrolling, which may already have made the face through realise(); an entry
    // must not get a second one.
    if (CardListFace* f = entry->face())
        return f;
    return make_face(entry, r);
}

void CardListView::scroll_to(CardListItem* entry)
{
    const int r = row_of(entry);
    auto* area = qobject_cast<QScrollArea*>(scroll_.data());
    if (r < 0 || !area || !area->widget())
        return;
    // The host takes the view's new height first, so the row is in range.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QPoint at = mapTo(area->widget(), row_rect(r).center());
    // The margin of 52 / 2 + 4 = 30 px around the row's centre brings in the whole row and the gap
    // on either side.
    area->ensureVisible(at.x(), at.y(), 0, ROW_H / 2 + ROW_GAP);
    // A row that was already in view moves no scroll bar, so valueChanged cannot be relied on to
    // make its face.
    realise();
}

bool CardListView::eventFilter(QObject* obj, QEvent* ev)
{
    if (scroll_ && obj == scroll_->viewport() && ev->type() == QEvent::Resize)
        realise();
    return QWidget::eventFilter(obj, ev);
}

void CardListView::resizeEvent(QResizeEvent* ev)
{
    QWidget::resizeEvent(ev);
    // Faces are placed by hand, not by a layout, so a new width has to be passed on to each of
    // them.
    for (CardListFace* f : faces()) {
        const int r = row_index_.value(f->entry(), -1);
        if (r >= 0)
            f->setGeometry(row_rect(r));
    }
    realise();
}

void CardListView::showEvent(QShowEvent* ev)
{
    QWidget::showEvent(ev);
    // While the view was hidden realise() returned early; the faces for the rows in view are made
    // now.
    realise();
}

}  // namespace ovx
