// Clicks on a cell and the large view: single versus double click, the window's
// size and reuse, the quick picture and the late large frame.
#include "grid_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// Closes the zoom windows the test left open.
struct ZoomGrid : Grid {
    ~ZoomGrid()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                w->close();
        pump(20);
    }
};

void press(QWidget* w, Qt::MouseButton b)
{
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

void dbl(QWidget* w)
{
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A cell showing `clip` with a thumbnail in memory and one sticker.
void cell_with_thumb(ZoomGrid& g, int i, const QString& clip, const QString& sticker)
{
    auto& cells = Peer::labels(g.panel);
    cells[i].clip = clip;
    QPixmap pm(180, 320);
    pm.fill(Qt::darkGray);
    Peer::thumbs(g.panel)[clip] = pm;
    Peer::cell_ovs(g.panel)[clip] = Json::array({Json{{"picked", u8(sticker)}, {"alpha_min", 1.0}}});
}

}  // namespace

TEST(GridZoom, WindowAndPictureBoxSizes)
{
    struct Case {
        QSize available, window, box;
    };
    const Case cases[] = {
        {{1920, 1040}, {1632, 884}, {1608, 856}},
        {{1366, 728}, {1161, 618}, {1137, 590}},
        {{400, 300}, {360, 360}, {336, 332}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom_window_size(c.available), c.window);
        EXPECT_EQ(zoom_picture_box(c.window), c.box);
    }
    EXPECT_EQ(zoom_picture_box({90, 90}), QSize(80, 80));
}

TEST(GridZoom, ASlowClickZoomsADoubleClickShuffles)
{
    TempDir t;
    const QString sticker = opaque_png(t.file("s.png"), 20, 20, Qt::red);
    ZoomGrid g;
    FakeCard card;
    card.record = card_record("P", {{"/c/a"}});
    g.panel.refresh(&card);
    pump(100);
    QLabel* cell = Peer::labels(g.panel)[0].pic;
    cell_with_thumb(g, 0, "/c/a", sticker);

    // Press and double click within the delay: shuffle only.
    press(cell, Qt::LeftButton);
    dbl(cell);
    pump(320);
    EXPECT_TRUE(Peer::dbl(g.panel));
    EXPECT_TRUE(g.workers.bigs->empty());
    EXPECT_TRUE(Peer::zoom_dlg(g.panel).isNull());

    // Right and middle presses open nothing.
    press(cell, Qt::MiddleButton);
    pump(320);
    EXPECT_TRUE(Peer::zoom_dlg(g.panel).isNull());

    // A single press: the zoom after the delay.
    press(cell, Qt::LeftButton);
    EXPECT_TRUE(Peer::zoom_dlg(g.panel).isNull());
    ASSERT_TRUE(pump_until([&] { return !Peer::zoom_dlg(g.panel).isNull(); }, 1000));
    ASSERT_EQ(g.workers.bigs->size(), 1u);
    EXPECT_EQ(g.workers.bigs->at(0).src, "/c/a");
    EXPECT_TRUE(g.workers.bigs->at(0).need_comp);
}

TEST(GridZoom, QuickPictureThenTheLargeFrame)
{
    TempDir t;
    const QString sticker = opaque_png(t.file("s.png"), 20, 20, Qt::red);
    const QString big = write_picture(t.file("big.jpg"), 720, 1280, Qt::green, "JPG");
    ZoomGrid g;
    cell_with_thumb(g, 0, "/c/a", sticker);
    const int gen0 = Peer::gen(g.panel);

    Peer::preview(g.panel, "/c/a");
    QPointer<QDialog> dlg = Peer::zoom_dlg(g.panel);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "点击图片关闭 · 放大查看");
    EXPECT_EQ(Peer::gen(g.panel), gen0 + 1);
    const QSize window = dlg->size();
    const QPixmap quick = Peer::zoom_lbl(g.panel)->pixmap();
    ASSERT_FALSE(quick.isNull());
    // The sticker was composited at thumbnail size: its red shows.
    EXPECT_EQ(quick.toImage().pixelColor(quick.width() / 2, quick.height() / 2).red(), 255);

    // The large frame of the current zoom replaces it, stickers on.
    ASSERT_EQ(g.workers.bigs->size(), 1u);
    const auto& w = g.workers.bigs->at(0);
    w.done(big, w.gen, w.need_comp);
    const QPixmap large = Peer::zoom_lbl(g.panel)->pixmap();
    EXPECT_NE(large.cacheKey(), quick.cacheKey());
    const QSize box = zoom_picture_box(window);
    EXPECT_TRUE(large.width() == box.width() || large.height() == box.height());
    EXPECT_EQ(large.toImage().pixelColor(large.width() / 2, large.height() / 2).red(), 255);
    EXPECT_TRUE(Peer::zoom_workers(g.panel).isEmpty());

    // The same clip again: the same window, not moved; another clip: a second window.
    Peer::preview(g.panel, "/c/a");
    EXPECT_EQ(Peer::zoom_dlg(g.panel), dlg);
    cell_with_thumb(g, 1, "/c/b", sticker);
    Peer::preview(g.panel, "/c/b");
    EXPECT_NE(Peer::zoom_dlg(g.panel), dlg);
    EXPECT_TRUE(dlg->isVisible());

    // A frame for the first window comes too late: dropped.
    const auto& late = g.workers.bigs->at(1);
    QPointer<QDialog> second = Peer::zoom_dlg(g.panel);
    const qint64 before = Peer::zoom_lbl(g.panel)->pixmap().cacheKey();
    late.done(big, late.gen, true);
    EXPECT_EQ(Peer::zoom_lbl(g.panel)->pixmap().cacheKey(), before);

    // Closed before its frame: nothing happens, and the next zoom opens anew.
    second->close();
    pump(20);
    EXPECT_TRUE(second.isNull());
    const auto& last = g.workers.bigs->at(2);
    last.done(big, last.gen, true);
    EXPECT_TRUE(Peer::zoom_dlg(g.panel).isNull());
    Peer::preview(g.panel, "/c/b");
    EXPECT_FALSE(Peer::zoom_dlg(g.panel).isNull());
}

TEST(GridZoom, ARebuildDropsTheLargeFrame)
{
    TempDir t;
    const QString big = write_picture(t.file("big.jpg"), 720, 1280, Qt::green, "JPG");
    ZoomGrid g;
    Peer::preview(g.panel, "/c/none");  // no thumbnail, none to be had
    ASSERT_TRUE(Peer::zoom_lbl(g.panel));
    EXPECT_EQ(Peer::zoom_lbl(g.panel)->text(), "生成高清预览中…");
    FakeCard card;
    g.panel.refresh(&card);  // raises the generation
    const auto& w = g.workers.bigs->at(0);
    w.done(big, w.gen, true);
    EXPECT_EQ(Peer::zoom_lbl(g.panel)->text(), "生成高清预览中…");
    // A failed worker ("" for the frame) keeps the text as well.
    Peer::on_big_done(g.panel, QString(), Peer::gen(g.panel), true, "/c/none", 0);
    EXPECT_EQ(Peer::zoom_lbl(g.panel)->text(), "生成高清预览中…");
}

TEST(GridCells, HelpBox)
{
    ZoomGrid g;
    QString title, text;
    QTimer::singleShot(50, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    g.panel.findChild<QPushButton*>()->click();
    EXPECT_EQ(title, "效果预览区用法");
    EXPECT_EQ(text.count("\n\n"), 4);
    EXPECT_TRUE(text.startsWith("· 应用参数："));
    EXPECT_TRUE(text.endsWith("（含调色/删帧/抠像）"));
}

TEST(GridCells, ContextMenuShufflesOrDoesNothing)
{
    TempDir t;
    QDir().mkpath(t.file("s"));
    for (const char* n : {"a.png", "b.png"})
        opaque_png(t.file(QString("s/") + n), 20, 20, Qt::red);
    ZoomGrid g;
    FakeCard card;
    card.record = card_record("P", {{"/c/a"}});
    card.params = Json{{"overlays", Json::array({Json{{"dir", u8(t.file("s"))}, {"enable", true}}})}};
    g.panel.refresh(&card);
    pump(100);
    QLabel* cell = Peer::labels(g.panel)[0].pic;
    // Acts on the menu once it is up (polled), then closes it.
    auto menu_then = [](std::function<void(QMenu*)> act) {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [poll, act] {
            if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                poll->stop();
                poll->deleteLater();
                act(m);
                m->close();
            }
        });
        poll->start();
    };
    auto open_menu = [&] {
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), cell->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(cell, &e);
    };

    // Dismissed: nothing changes.
    Peer::dbl(g.panel) = false;
    QStringList texts;
    menu_then([&](QMenu* m) {
        for (QAction* a : m->actions())
            texts << a->text();
    });
    open_menu();
    EXPECT_EQ(texts, (QStringList{"🔀 换效果（随机换一张贴纸）", "▶ 播放原片（系统播放器看原素材）"}));
    EXPECT_FALSE(Peer::dbl(g.panel));
    EXPECT_TRUE(g.workers.bigs->empty());

    // The shuffle entry acts as a double click.
    menu_then([](QMenu* m) { m->actions().first()->trigger(); });
    open_menu();
    EXPECT_TRUE(Peer::dbl(g.panel));
}
