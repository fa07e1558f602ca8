// The side list's rows: one per shown entry in list order, faces only for the
// rows in and near view, made as they scroll in with what their entries hold
// and dropped as they leave.
#include "ui/cards/card_list_view.h"

#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_item_face.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <QPointer>

#include <algorithm>
#include <memory>

using namespace ovx;

namespace {

// A scroll area 240 × 300 around a host holding the view above a stretch, as
// the window's side list has it, over `n` entries "c0".."c<n-1>".
struct ListOnScreen {
    explicit ListOnScreen(int n)
    {
        area.setWidgetResizable(true);
        auto* host = new QWidget;
        auto* lay = new QVBoxLayout(host);
        lay->setContentsMargins(0, 0, 0, 0);
        view = new CardListView(host);
        lay->addWidget(view);
        lay->addStretch(1);
        area.setWidget(host);
        view->set_entries(&entries);
        view->set_scroll(&area);
        for (int i = 0; i < n; ++i)
            entries << new CardListItem(std::make_shared<Json>(Json{{"product", QStringLiteral("c%1").arg(i).toStdString()}}),
                                        {}, view);
        view->rows_changed();
        area.resize(240, 300);
        area.show();
        settle();
    }
    static void settle()
    {
        QDeadlineTimer until(ovx::test::test_limit_ms(50));
        while (!until.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        // Once more after: what was due within them has run, however little CPU we got.
        QApplication::processEvents();
    }
    // Rows that have a face, in order.
    QList<int> faced() const
    {
        QList<int> rows;
        for (CardListFace* f : view->faces())
            rows << view->row_of(f->entry());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    QScrollArea area;
    CardListView* view = nullptr;
    QList<CardListItem*> entries;
};

}  // namespace

TEST(CardListView, FacesOnlyForTheRowsInView)
{
    ListOnScreen l(1000);
    EXPECT_EQ(l.view->row_count(), 1000);
    EXPECT_EQ(l.view->height(), 1000 * 52 + 999 * 4);
    // 300 px show six rows (56 px apart); two more on the far side are ready.
    EXPECT_EQ(l.faced(), QList<int>({0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(l.entries[3]->face()->geometry(), QRect(0, 3 * 56, l.view->width(), 52));

    // A status given to an entry out of view shows once its row comes in.
    l.entries[997]->set_status(QStringLiteral("3/10"));
    EXPECT_FALSE(l.entries[997]->face());
    QScrollBar* bar = l.area.verticalScrollBar();
    // A face that has the keyboard focus leaves without scrolling the list back.
    l.entries[0]->face()->btn_del_item->setFocus();
    bar->setValue(bar->maximum());
    l.settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    const QList<int> rows = l.faced();
    EXPECT_EQ(rows.last(), 999);
    EXPECT_LE(rows.size(), 9);
    EXPECT_FALSE(l.entries[0]->face());  // left the view: dropped
    CardListFace* f = l.entries[997]->face();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->lbl_status->text(), "3/10");
    EXPECT_EQ(f->progress->maximum(), 10);
    EXPECT_EQ(f->progress->maximumWidth(), 64);
}

TEST(CardListView, RowsFollowTheShownEntriesInOrder)
{
    ListOnScreen l(5);
    l.entries.move(4, 0);  // c4 c0 c1 c2 c3
    l.entries[1]->set_shown(false);
    l.view->lay_out_now();
    EXPECT_EQ(l.view->row_count(), 4);
    EXPECT_EQ(l.view->row_of(l.entries[0]), 0);  // c4, moved to the top
    EXPECT_EQ(l.view->row_of(l.entries[1]), -1);
    EXPECT_EQ(l.view->row_of(l.entries[2]), 1);
    EXPECT_EQ(l.entries[0]->face()->y(), 0);
    EXPECT_EQ(l.entries[2]->face()->y(), 56);
    EXPECT_FALSE(l.entries[1]->face());  // hidden: no face
    EXPECT_EQ(l.view->face_for(l.entries[1]), nullptr);

    // An entry that goes takes its face along at the next layout.
    CardListItem* gone = l.entries.takeAt(3);
    QPointer<CardListFace> face = gone->face();
    ASSERT_TRUE(face);
    delete gone;
    EXPECT_TRUE(face->isHidden());
    l.view->lay_out_now();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(face);
    EXPECT_EQ(l.view->row_count(), 3);
    EXPECT_EQ(l.faced(), QList<int>({0, 1, 2}));
}
