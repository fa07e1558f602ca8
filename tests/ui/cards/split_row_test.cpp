// The editor's three-part row: one line while its texts keep their room, the
// middle on a line of its own below otherwise, never narrower than its parts.
#include "ui/cards/split_row.h"

#include <QHBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace ovx;

namespace {

// A part of known minimum and wished widths, 20 px high.
class Box : public QWidget {
public:
    Box(int min, int hint, QWidget* parent) : QWidget(parent), min_(min), hint_(hint) {}
    QSize minimumSizeHint() const override { return {min_, 20}; }
    QSize sizeHint() const override { return {hint_, 20}; }

private:
    int min_, hint_;
};

struct Row {
    QWidget host;
    Box* head;
    Box* mid;
    Box* tail;
    SplitRow* row;

    Row(int keep, SplitRow::Grow grow, QSize head_wh, QSize mid_wh)
    {
        head = new Box(head_wh.width(), head_wh.height(), &host);
        mid = new Box(mid_wh.width(), mid_wh.height(), &host);
        tail = new Box(60, 60, &host);
        auto* h = new QHBoxLayout;
        auto* m = new QHBoxLayout;
        auto* t = new QHBoxLayout;
        h->addWidget(head);
        m->addWidget(mid);
        t->addWidget(tail);
        row = new SplitRow(h, m, t, keep, grow, &host);
        row->setSpacing(4);
    }
    // Lays the row out `w` wide; its height there.
    int lay(int w)
    {
        const int h = row->heightForWidth(w);
        row->setGeometry(QRect(0, 0, w, h));
        return h;
    }
};

}  // namespace

TEST(SplitRow, OneLineWhileTheTextsKeepTheirRoomElseTheMiddleBelow)
{
    struct Case {
        const char* label;
        int keep;
        SplitRow::Grow grow;
        QSize head, mid;  // minimum and wished widths
        int width;
        bool split;
        QRect head_at, mid_at, tail_at;
    };
    using G = SplitRow::Grow;
    const Case cases[] = {
        // Keep 200: the head needs min(its wish, its minimum + 200) on one line.
        {"room: the head takes the rest", 200, G::Head, {50, 400}, {100, 100}, 1000, false,
         {0, 0, 832, 20}, {836, 0, 100, 20}, {940, 0, 60, 20}},
        {"just enough: 250 + 100 + 60 and the gaps", 200, G::Head, {50, 400}, {100, 100}, 418, false,
         {0, 0, 250, 20}, {254, 0, 100, 20}, {358, 0, 60, 20}},
        {"a pixel short: the middle goes below, from the left", 200, G::Head, {50, 400}, {100, 100}, 417, true,
         {0, 0, 353, 20}, {0, 24, 100, 20}, {357, 0, 60, 20}},
        {"a short head needs only its wish", 200, G::Head, {50, 120}, {100, 100}, 292, false,
         {0, 0, 124, 20}, {128, 0, 100, 20}, {232, 0, 60, 20}},
        // Keep 20, the middle grows: both get their wishes, the middle the rest.
        {"room for both wishes", 20, G::Middle, {50, 150}, {100, 300}, 600, false,
         {0, 0, 150, 20}, {154, 0, 382, 20}, {540, 0, 60, 20}},
        {"short of the wishes: shared by what each still wishes", 20, G::Middle, {50, 150}, {100, 300}, 500, false,
         {0, 0, 144, 20}, {148, 0, 288, 20}, {440, 0, 60, 20}},
        {"short of the needs: a growing middle takes the whole second line", 20, G::Middle, {50, 150}, {100, 300},
         250, true, {0, 0, 186, 20}, {0, 24, 250, 20}, {190, 0, 60, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Row r(c.keep, c.grow, c.head, c.mid);
        const int h = r.lay(c.width);
        EXPECT_EQ(r.row->split(), c.split);
        EXPECT_EQ(h, c.split ? 44 : 20);
        EXPECT_EQ(r.head->geometry(), c.head_at);
        if (c.mid_at.width() > 0) {
            EXPECT_EQ(r.mid->geometry(), c.mid_at);
        }
        EXPECT_EQ(r.tail->geometry(), c.tail_at);
        // Nothing overlaps, nothing leaves the row, nothing goes below its minimum.
        EXPECT_FALSE(r.head->geometry().intersects(r.mid->geometry()));
        EXPECT_FALSE(r.mid->geometry().intersects(r.tail->geometry()));
        for (const Box* b : {r.head, r.mid, r.tail}) {
            EXPECT_LE(b->geometry().right(), c.width - 1);
            EXPECT_GE(b->width(), b->minimumSizeHint().width());
        }
    }
}

TEST(SplitRow, AHiddenMiddleKeepsOneLineAndTheMinimumIsTheWiderLine)
{
    Row r(200, SplitRow::Grow::Head, {50, 400}, {300, 300});
    // Head and tail on the first line, the middle alone on the second.
    EXPECT_EQ(r.row->minimumSize().width(), 300);
    EXPECT_EQ(r.lay(300), 44);
    EXPECT_TRUE(r.row->split());

    r.mid->hide();
    EXPECT_EQ(r.row->minimumSize().width(), 50 + 4 + 60);
    EXPECT_EQ(r.lay(200), 20);
    EXPECT_FALSE(r.row->split());
    EXPECT_EQ(r.head->geometry(), QRect(0, 0, 136, 20));
    EXPECT_EQ(r.tail->geometry(), QRect(140, 0, 60, 20));
}
