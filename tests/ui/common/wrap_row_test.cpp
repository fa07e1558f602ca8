// The row that becomes a column: side by side while the minimum widths fit
// (shrunk toward them, spare room to the stretched item), one under the other
// below that, and a height for every width that its layout keeps to.
#include "ui/common/wrap_row.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace ovx;

namespace {

// A widget of a given minimum and preferred size.
class SizedBox : public QWidget {
public:
    SizedBox(int min_w, int hint_w, int h) : hint_(hint_w, h)
    {
        setMinimumSize(min_w, h);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

}  // namespace

TEST(WrapRow, SideBySideWhileTheMinimumsFitElseOneUnderTheOther)
{
    QWidget host;
    auto* row = new WrapRow(&host, 10);
    auto* a = new SizedBox(100, 200, 30);  // the picture: keeps its width
    auto* b = new SizedBox(300, 400, 20);  // the music row: takes spare room
    row->addWidget(a);
    row->addWidget(b, 1);
    EXPECT_EQ(row->minimumSize().width(), 300);
    EXPECT_EQ(row->sizeHint().width(), 610);

    struct Case {
        int width;
        bool stacked;
        QRect a, b;
    };
    const Case cases[] = {
        // Room to spare: the hints, the rest to the stretched one; centred in the row's height.
        {800, false, {0, 0, 200, 30}, {210, 5, 590, 20}},
        // Just the hints.
        {610, false, {0, 0, 200, 30}, {210, 5, 400, 20}},
        // Short of the hints: each gives up half of what it can spare here.
        {510, false, {0, 0, 150, 30}, {160, 5, 350, 20}},
        // Exactly the minimums.
        {410, false, {0, 0, 100, 30}, {110, 5, 300, 20}},
        // Less: one under the other, the stretched one across the whole width.
        {409, true, {0, 0, 200, 30}, {0, 40, 409, 20}},
        {300, true, {0, 0, 200, 30}, {0, 40, 300, 20}},
    };
    for (const Case& c : cases) {
        const int h = row->heightForWidth(c.width);
        row->setGeometry(QRect(0, 0, c.width, h));
        EXPECT_EQ(row->stacked(), c.stacked) << c.width;
        EXPECT_EQ(a->geometry(), c.a) << c.width;
        EXPECT_EQ(b->geometry(), c.b) << c.width;
        EXPECT_EQ(h, c.stacked ? 60 : 30) << c.width;
    }

    // A hidden item takes no room and no gap.
    a->hide();
    EXPECT_EQ(row->minimumSize().width(), 300);
    row->setGeometry(QRect(0, 0, 350, row->heightForWidth(350)));
    EXPECT_FALSE(row->stacked());
    EXPECT_EQ(b->geometry(), QRect(0, 0, 350, 20));
}
