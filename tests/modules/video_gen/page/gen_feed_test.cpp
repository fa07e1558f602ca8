// The feed's grid, paging and refresh, offscreen.
#include "modules/video_gen/page/feed_widget_fixture.h"

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace ovx::test {
namespace {

std::vector<Json> pending_tasks(int n, const char* kind = "video")
{
    std::vector<Json> out;
    for (int i = 0; i < n; ++i)
        out.push_back(task(QStringLiteral("t%1").arg(i), "pending", QStringLiteral("o%1.mp4").arg(i), kind));
    return out;
}

TEST(GenFeed, QuickCallsGiveOneReloadAndAnImmediateOneLeavesThePendingOne)
{
    FeedPage p;
    p.queue(pending_tasks(3));
    GenFeed& f = p.make();
    EXPECT_EQ(p.reloads, 0);  // the first one is debounced too
    p.settle();
    EXPECT_EQ(p.reloads, 1);

    for (int i = 0; i < 10; ++i)
        f.refresh_table();
    ASSERT_TRUE(wait_until([&] { return !f.refresh_pending(); }));
    EXPECT_EQ(p.reloads, 2);

    f.refresh_table();
    f.refresh_table(true);
    EXPECT_EQ(p.reloads, 3);
    EXPECT_TRUE(f.refresh_pending());
    ASSERT_TRUE(wait_until([&] { return !f.refresh_pending(); }));
    EXPECT_EQ(p.reloads, 4);
}

TEST(GenFeed, PagesOfFiftyNewestFirstWithTheMoreButtonUnderTheCards)
{
    FeedPage p;
    std::vector<Json> recs = pending_tasks(120);
    recs.push_back(task("img", "pending", "i.png", "image"));
    Json no_kind = task("nokind", "pending", "n.mp4");
    no_kind.erase("kind");
    recs.push_back(no_kind);  // the newest: a video
    p.queue(recs);
    GenFeed& f = p.make(1016);  // a body of 1000 beside the scroll bar
    p.settle();
    ASSERT_EQ(f._feed_cols(), 5);
    EXPECT_EQ(f.recs_display().size(), 121u);
    EXPECT_EQ(str_or(f.recs_display().front(), "task_id"), QStringLiteral("nokind"));
    EXPECT_EQ(p.cards().size(), 50u);
    int r, c, rs, cs;
    QGridLayout* g = f.feed_lay();
    g->getItemPosition(g->indexOf(p.cards()[0]), &r, &c, &rs, &cs);
    EXPECT_EQ(std::make_tuple(r, c), std::make_tuple(0, 0));
    QPushButton* more = p.more_button();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), QStringLiteral("查看更早（还有 71 条）"));
    g->getItemPosition(g->indexOf(more), &r, &c, &rs, &cs);
    EXPECT_EQ(std::make_tuple(r, c, rs, cs), std::make_tuple(10, 0, 1, 5));
    EXPECT_EQ(g->rowStretch(10), 1);
    EXPECT_EQ(g->columnStretch(4), 1);
    EXPECT_EQ(g->columnStretch(5), 0);

    more->click();
    EXPECT_EQ(f.feed_limit(), 100);
    EXPECT_EQ(p.cards().size(), 100u);
    ASSERT_TRUE(p.more_button());
    EXPECT_EQ(p.more_button()->text(), QStringLiteral("查看更早（还有 21 条）"));

    // The other kind keeps the raised limit; only the picture task shows.
    p.host.kind = QStringLiteral("image");
    f.refresh_table(true);
    EXPECT_EQ(f.feed_limit(), 100);
    EXPECT_EQ(p.cards().size(), 1u);
    EXPECT_EQ(p.more_button(), nullptr);
    EXPECT_EQ(g->rowStretch(1), 1);
    EXPECT_EQ(g->rowStretch(10), 0);
}

TEST(GenFeed, AnEmptyFeedStillRefreshesTheLedger)
{
    FeedPage p;
    p.write(p.ctx.paths.ledger, "{\"status\": \"done\", \"charge\": 2}\n");
    GenFeed& f = p.make();
    p.settle();
    EXPECT_TRUE(p.cards().empty());
    EXPECT_EQ(p.more_button(), nullptr);
    EXPECT_EQ(f.feed_lay()->rowStretch(1), 1);
    EXPECT_EQ(f.ledger_label()->text(), QStringLiteral("积分台账：1 单 · 消费 2 积分"));
    EXPECT_EQ(p.host.acct, 1);
}

TEST(GenFeed, AColumnChangeRebuildsOnceAndAWidthWithinOneCountNever)
{
    FeedPage p;
    p.queue(pending_tasks(8));
    GenFeed& f = p.make(1060);
    p.settle();
    ASSERT_EQ(f._feed_cols(), 5);
    const int before = p.rebuilds;

    f.resize(1110, 700);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    ASSERT_EQ(f._feed_cols(), 5);
    EXPECT_EQ(p.rebuilds, before);

    f.resize(1400, 700);
    ASSERT_EQ(f._feed_cols(), 6);
    EXPECT_EQ(p.rebuilds, before);  // not inside the resize
    ASSERT_TRUE(wait_until([&] { return p.rebuilds > before; }));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(p.rebuilds, before + 1);
    EXPECT_EQ(f.feed_lay()->columnStretch(5), 1);
}

TEST(GenFeed, ResizingAnEmptyFeedRebuildsNothing)
{
    FeedPage p;
    GenFeed& f = p.make(1060);
    p.settle();
    const int before = p.rebuilds;
    f.resize(1400, 700);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(p.rebuilds, before);
}

// A full page of cards fits the feed's width: once the list scrolls, the
// vertical bar takes its room from the body, and each card's frame counts.
// A card too wide shows a horizontal bar and cuts the last column.
TEST(GenFeed, AFullPageNeedsNoHorizontalScrolling)
{
    // Each width, then a narrower one: within the count, and 6 -> 5 columns.
    const std::pair<int, int> widths[] = {{1070, 1030}, {1150, 1110}, {1280, 1240}, {1440, 1150}};
    for (const auto& [width, narrower] : widths) {
        SCOPED_TRACE(width);
        FeedPage p;
        p.queue(pending_tasks(60));
        GenFeed& f = p.make(width);
        p.settle();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        auto* area = f.findChild<QScrollArea*>();
        ASSERT_TRUE(area);
        ASSERT_TRUE(area->verticalScrollBar()->isVisible());
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(f.feed_body()->minimumSizeHint().width(), area->viewport()->width());

        // Narrower: smaller cards or fewer columns, by one rebuild.
        const int before = p.rebuilds;
        f.resize(narrower + 10, 700);
        f.resize(narrower, 700);
        ASSERT_TRUE(wait_until([&] { return p.rebuilds > before; }));
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_EQ(p.rebuilds, before + 1);
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(f.feed_body()->minimumSizeHint().width(), area->viewport()->width());
    }
}

}  // namespace
}  // namespace ovx::test
