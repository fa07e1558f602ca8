// The feed's grid, paging and refresh, offscreen; what a refresh reads again
// and what a rebuild shows again.
#include "modules/video_gen/page/feed_widget_fixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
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

namespace ovx::test {
namespace {

QString status_of(const GenFeed& f, const QString& id)
{
    for (const Json& r : f.recs_display())
        if (str_or(r, "task_id") == id)
            return str_or(r, "status");
    return QStringLiteral("<none>");
}

// A cover of one colour, written aside and renamed over, as the cover makers
// write theirs.
void write_cover(const FeedPage& p, const QString& id, const QColor& colour)
{
    QDir().mkpath(p.ctx.paths.covers_dir());
    QImage img(360, 640, QImage::Format_RGB32);
    img.fill(colour);
    const QString dest = cover_path(p.ctx, id);
    ASSERT_TRUE(img.save(dest + ".new.jpg", "JPG"));
    QFile::remove(dest);
    ASSERT_TRUE(QFile::rename(dest + ".new.jpg", dest));
}

QColor cover_middle(QWidget* card)
{
    auto* l = card->findChild<QLabel*>(QStringLiteral("cover"));
    if (!l || l->pixmap().isNull())
        return {};
    const QImage img = l->pixmap().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

}  // namespace

// A refresh keeps the records of a queue file that did not change and reads
// every change: an append, a rewrite to a record of the same length, another
// kind shown.
TEST(GenFeed, RefreshesReadTheQueueAgainOnlyWhenItChanged)
{
    FeedPage p;
    p.queue(pending_tasks(3));
    GenFeed& f = p.make();
    p.settle();
    ASSERT_EQ(f.recs_display().size(), 3u);

    f.refresh_table(true);  // unchanged: the same records
    EXPECT_EQ(f.recs_display().size(), 3u);

    _queue_append(p.ctx, task("t3", "pending", "o3.mp4"));
    f.refresh_table(true);
    ASSERT_EQ(f.recs_display().size(), 4u);
    EXPECT_EQ(str_or(f.recs_display().front(), "task_id"), QStringLiteral("t3"));

    // "pending" and "running" are of one length: the file keeps its size.
    std::vector<Json> recs = pending_tasks(3);
    recs.push_back(task("t3", "running", "o3.mp4"));
    p.queue(recs);
    f.refresh_table(true);
    EXPECT_EQ(status_of(f, "t3"), "running");

    _queue_append(p.ctx, task("img", "pending", "i.png", "image"));
    f.refresh_table(true);
    p.host.kind = QStringLiteral("image");
    f.refresh_table(true);
    ASSERT_EQ(f.recs_display().size(), 1u);
    EXPECT_EQ(str_or(f.recs_display().front(), "task_id"), QStringLiteral("img"));
}

// After an append only the new lines are read; whatever else changed the
// file, or a new line that is no record, reads it whole: the feed always
// holds what a fresh read of the file gives.
TEST(GenFeed, AGrownQueueIsReadFromWhereItEndedOnlyWhenOnlyLinesWereAdded)
{
    auto ids = [](const std::vector<Json>& recs) {
        QStringList out;
        for (const Json& r : recs)
            out << str_or(r, "task_id");
        return out;
    };
    auto append_raw = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(bytes);
    };
    struct Case {
        const char* name;
        std::function<void(FeedPage&)> change;
        QStringList want;  // newest first
    };
    const Case cases[] = {
        {"two appends, one of another kind",
         [](FeedPage& p) {
             _queue_append(p.ctx, task("t3", "pending", "o3.mp4"));
             _queue_append(p.ctx, task("img", "pending", "i.png", "image"));
             _queue_append(p.ctx, task("t4", "pending", "o4.mp4"));
         },
         {"t4", "t3", "t2", "t1", "t0"}},
        {"a new line that is no record",
         [&](FeedPage& p) {
             append_raw(p.ctx.paths.queue, "{\"task_id\": \"cut\n");
             _queue_append(p.ctx, task("t3", "pending", "o3.mp4"));
         },
         {"t3", "t2", "t1", "t0"}},
        {"a new line that is not UTF-8",
         [&](FeedPage& p) {
             append_raw(p.ctx.paths.queue, "{\"task_id\": \"t\xff\", \"status\": \"pending\"}\n");
             _queue_append(p.ctx, task("t3", "pending", "o3.mp4"));
         },
         {"t3", "t2", "t1", "t0"}},
        {"a record changed in place, the file grown",
         [](FeedPage& p) {
             QFile f(p.ctx.paths.queue);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             QByteArray all = f.readAll();
             all.replace("\"t0\"", "\"x0\"");
             all += QByteArray::fromStdString(json_dump(task("t3", "pending", "o3.mp4"), JsonStyle::spaced())) + "\n";
             f.seek(0);
             f.write(all);
         },
         {"t3", "t2", "t1", "x0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedPage p;
        p.queue(pending_tasks(3));
        GenFeed& f = p.make();
        p.settle();
        ASSERT_EQ(f.recs_display().size(), 3u);
        c.change(p);
        f.refresh_table(true);
        EXPECT_EQ(ids(f.recs_display()), c.want);
        // A fresh feed reads the same.
        p.feed.reset();
        GenFeed& fresh = p.make();
        fresh.refresh_table(true);
        EXPECT_EQ(ids(fresh.recs_display()), c.want);
    }
}

// Covers are decoded once per file and size: a rebuild shows the same
// picture again, and a cover made anew shows at the next rebuild.
TEST(GenFeed, ARebuildShowsEachCoverAsItsFileIsNow)
{
    FeedPage p;
    p.add_file("a.mp4", "x");
    p.queue({task("a", "done", "a.mp4")});
    write_cover(p, "a", Qt::red);
    GenFeed& f = p.make();
    p.settle();
    ASSERT_EQ(p.cards().size(), 1u);
    EXPECT_GT(cover_middle(p.cards()[0]).red(), 200);

    f.refresh_feed();
    wait_until([] { return false; }, 20);
    EXPECT_GT(cover_middle(p.cards()[0]).red(), 200);

    write_cover(p, "a", Qt::blue);
    f.refresh_feed();
    wait_until([] { return false; }, 20);
    const QColor now = cover_middle(p.cards()[0]);
    EXPECT_GT(now.blue(), 200);
    EXPECT_LT(now.red(), 60);
}

// The cards' texts drawn from their pictures land where a plain label or
// button draws them, in their colour.
TEST(GenFeed, CardTextsDrawWhereAPlainLabelDrawsThem)
{
    // The box of the pixels that differ from the ground, `inset` pixels in
    // from the edges (clear of rounded corners).
    auto ink = [](QWidget& w, int inset = 0) {
        w.resize(w.sizeHint().expandedTo(w.minimumSize()));
        const QImage img = w.grab().toImage();
        const QRgb ground = img.pixel(inset, inset);
        QRect box;
        for (int y = inset; y < img.height() - inset; ++y)
            for (int x = inset; x < img.width() - inset; ++x)
                if (img.pixel(x, y) != ground)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    auto near = [](const QRect& a, const QRect& b) {
        return !a.isEmpty() && std::abs(a.left() - b.left()) <= 1 && std::abs(a.top() - b.top()) <= 1 &&
               std::abs(a.right() - b.right()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1;
    };
    const QString caption = QStringLiteral("🎬 AI 视频 · 8秒 · 9:16");
    const QString qss = QStringLiteral("font-size: 10px; color: #3B6D11; border: none; background: transparent;");
    QLabel plain(caption);
    TextImageLabel drawn(caption);
    for (QLabel* l : {&plain, static_cast<QLabel*>(&drawn)}) {
        l->setStyleSheet(qss);
        l->ensurePolished();
    }
    EXPECT_EQ(drawn.text(), caption);
    EXPECT_LE(std::abs(drawn.sizeHint().width() - plain.sizeHint().width()), 2);
    EXPECT_TRUE(near(ink(drawn), ink(plain)));

    // Centred in a fixed area, as the cover area's texts are.
    QLabel play_plain(QStringLiteral("▶ 播放"));
    PressLabel play_drawn(QStringLiteral("▶ 播放"));
    for (QLabel* l : {&play_plain, static_cast<QLabel*>(&play_drawn)}) {
        l->setFixedSize(200, 120);
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("border-radius: 6px; background: #4a7a35; color: #fff; font-size: 12px;"));
        l->ensurePolished();
    }
    EXPECT_TRUE(near(ink(play_drawn, 8), ink(play_plain, 8)));
    EXPECT_LT(ink(play_drawn, 8).width(), 100);  // the text, not the area

    const QString btn_qss = QStringLiteral(
        "QPushButton { border: none; background: transparent; font-size: 12px; padding: 0 2px; border-radius: 4px; }");
    QPushButton plain_btn(QStringLiteral("🗑"));
    TextImageButton drawn_btn(QStringLiteral("🗑"));
    for (QPushButton* b : {&plain_btn, static_cast<QPushButton*>(&drawn_btn)}) {
        b->setFixedSize(22, 20);
        b->setStyleSheet(btn_qss);
        b->ensurePolished();
    }
    EXPECT_EQ(drawn_btn.sizeHint(), QSize(22, 20));
    EXPECT_TRUE(near(ink(drawn_btn), ink(plain_btn)));
}

}  // namespace ovx::test
