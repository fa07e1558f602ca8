// Frames the UI thread does not have (a moving sticker's first frame, the clip
// of a shuffled or zoomed cell): every path leaves them to a worker, with a
// stand-in ffmpeg that marks any run made on the UI thread; the cells and the
// zoom that use a frame are composed again when it comes, and only those of the
// page that asked.
#include "common/formatting.h"
#include "grid_support.h"
#include "support/tool_home.h"

#include <QApplication>
#include <QDialog>
#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// A folder holding one moving sticker whose first frame is nowhere yet, the
// frame its worker brings (a red middle on a white ground: the key takes the
// ground, the red stays) and a stand-in ffmpeg that leaves a mark when run.
struct MovingSticker {
    ToolHome tools;
    TempDir t;
    QString ran = t.file("ffmpeg-ran");
    QString dir = t.file("moving");
    QString gif;
    QString frame = t.file("spin-frame.jpg");

    MovingSticker()
    {
        tools.write_tool("ffmpeg", "touch '" + ran.toUtf8() + "'\nexit 1");
        QDir().mkpath(dir);
        gif = t.write("moving/spin.gif", "GIF89a");
        QFile::remove(thumb_cache_path(gif));
        QImage img(180, 180, QImage::Format_RGB32);
        img.fill(Qt::white);
        for (int y = 45; y < 135; ++y)
            for (int x = 45; x < 135; ++x)
                img.setPixel(x, y, qRgb(255, 0, 0));
        img.save(frame, "JPG", 95);
    }
    bool ffmpeg_ran() const { return QFileInfo::exists(ran); }
    Json overlays() const
    {
        return Json::array({Json{{"dir", u8(dir)}, {"enable", true}, {"alpha_min", 1.0}}});
    }
    Json picks() const { return Json::array({Json{{"picked", u8(gif)}, {"alpha_min", 1.0}}}); }
};

QPixmap grey_frame()
{
    QPixmap pm(180, 320);
    pm.fill(Qt::darkGray);
    return pm;
}

QColor middle_of(const QPixmap& pm)
{
    return pm.toImage().pixelColor(pm.width() / 2, pm.height() / 2);
}

bool is_red(const QColor& c)
{
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

// What a cell shows, to tell whether a path left it alone.
struct Shown {
    QString text;
    qint64 key;
    bool operator==(const Shown&) const = default;
};
Shown shown(const QLabel* l)
{
    return {l->text(), l->pixmap().cacheKey()};
}

}  // namespace

// Each way a cell is composed meets a moving sticker without a frame: no
// ffmpeg on the UI thread, the cell keeps what it showed, one worker is asked
// for the sticker; its frame puts the sticker on the cell.
TEST(GridFrames, EveryCompositionLeavesAMovingStickerToItsWorker)
{
    struct Case {
        const char* what;
        std::function<void(Grid&, const MovingSticker&, const QString& clip)> run;
    };
    const Case cases[] = {
        {"double click shuffle",
         [](Grid& g, const MovingSticker& s, const QString& clip) {
             Peer::prev_params(g.panel) = Json{{"overlays", s.overlays()}};
             Peer::thumbs(g.panel)[clip] = grey_frame();
             Peer::on_dbl(g.panel, clip);
         }},
        {"step-wise composition",
         [](Grid& g, const MovingSticker& s, const QString& clip) {
             Peer::cell_ovs(g.panel)[clip] = s.picks();
             Peer::thumbs(g.panel)[clip] = grey_frame();
             Peer::synth_queue(g.panel) = QStringList{clip};
             Peer::synth_start(g.panel);
             ASSERT_TRUE(pump_until([&] { return !Peer::pending_synth(g.panel); }));
         }},
        {"the clip's frame arrives",
         [](Grid& g, const MovingSticker& s, const QString& clip) {
             Peer::cell_ovs(g.panel)[clip] = s.picks();
             Peer::tw_gen(g.panel) = Peer::gen(g.panel);
             const QString jpg = s.t.file("clip.jpg");
             grey_frame().save(jpg, "JPG");
             Peer::on_thumb_frame(g.panel, clip, jpg);
             ASSERT_TRUE(Peer::thumbs(g.panel).contains(clip));
         }},
        {"resize",
         [](Grid& g, const MovingSticker& s, const QString& clip) {
             Peer::cell_ovs(g.panel)[clip] = s.picks();
             Peer::thumbs(g.panel)[clip] = grey_frame();
             g.panel.resize(260, 600);
             Peer::resynth(g.panel);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovingSticker s;
        Grid g;
        const QString clip = "/c/a";
        QLabel* cell = Peer::labels(g.panel)[0].pic;
        Peer::labels(g.panel)[0].clip = clip;
        cell->setText("渲染中…");
        const Shown before = shown(cell);

        c.run(g, s, clip);
        EXPECT_FALSE(s.ffmpeg_ran());
        EXPECT_EQ(shown(cell), before);
        ASSERT_EQ(g.workers.frames->size(), 1u);
        EXPECT_EQ(g.workers.frames->at(0).files, QStringList{s.gif});
        EXPECT_TRUE(g.workers.thumbs->empty());

        const auto w = g.workers.frames->at(0);
        w.ok(s.gif, s.frame);
        w.done();
        EXPECT_TRUE(cell->text().isEmpty());
        ASSERT_FALSE(cell->pixmap().isNull());
        EXPECT_TRUE(is_red(middle_of(cell->pixmap())));
        EXPECT_EQ(g.workers.frames->size(), 1u);
        EXPECT_FALSE(s.ffmpeg_ran());
    }
}

// A page loaded through refresh, its clip's frame cached and its sticker not:
// the frame that comes once the grid was cleared for the next card paints
// nothing, yet it is kept, so a later page with the sticker has it at once.
TEST(GridFrames, AFrameForAnEarlierPagePaintsNothing)
{
    MovingSticker s;
    const QString clip = s.t.write("a.mp4", "x");
    grey_frame().save(thumb_cache_path(clip), "JPG");
    Grid g;
    FakeCard with_sticker, bare, again;
    for (FakeCard* c : {&with_sticker, &bare, &again})
        c->record = card_record("P", {{clip}});
    with_sticker.params = again.params = Json{{"overlays", s.overlays()}};
    auto& cells = Peer::labels(g.panel);
    auto composed = [&] { return cells[0].clip == clip && !Peer::pending_synth(g.panel); };

    g.panel.refresh(&with_sticker);
    ASSERT_TRUE(pump_until([&] { return composed() && !g.workers.frames->empty(); }));
    ASSERT_EQ(g.workers.frames->size(), 1u);
    EXPECT_FALSE(is_red(middle_of(cells[0].pic->pixmap())));  // its plain frame, kept meanwhile

    // Cleared for the next card, not laid out yet: the late frame paints nothing.
    g.clock.advance(1.0);
    g.panel.refresh(&bare);
    ASSERT_TRUE(cells[0].pic->pixmap().isNull());
    const auto w = g.workers.frames->at(0);
    w.ok(s.gif, s.frame);
    w.done();
    EXPECT_TRUE(cells[0].pic->pixmap().isNull());
    EXPECT_TRUE(cells[0].pic->text().isEmpty());
    ASSERT_TRUE(pump_until([&] { return composed() && !cells[0].pic->pixmap().isNull(); }));
    EXPECT_FALSE(is_red(middle_of(cells[0].pic->pixmap())));

    // The frame was kept: the next page with the sticker shows it, asking no one.
    g.clock.advance(1.0);
    g.panel.refresh(&again);
    ASSERT_TRUE(pump_until([&] { return composed() && is_red(middle_of(cells[0].pic->pixmap())); }));
    EXPECT_EQ(g.workers.frames->size(), 1u);
    EXPECT_TRUE(g.workers.thumbs->empty());
    EXPECT_FALSE(s.ffmpeg_ran());
}

// A worker that ends without the sticker's frame: the cell is drawn with its
// other stickers, and the sticker is not asked for again.
TEST(GridFrames, AStickerWithoutAFrameIsLeftOut)
{
    MovingSticker s;
    const QString blue = opaque_png(s.t.file("blue.png"), 40, 40, Qt::blue);
    Grid g;
    const QString clip = "/c/a";
    auto& cells = Peer::labels(g.panel);
    cells[0].clip = clip;
    Peer::thumbs(g.panel)[clip] = grey_frame();
    Json ovs = Json::array({Json{{"picked", u8(blue)}, {"alpha_min", 1.0}}});
    ovs.push_back(s.picks()[0]);
    Peer::cell_ovs(g.panel)[clip] = ovs;
    Peer::synth_queue(g.panel) = QStringList{clip};
    Peer::synth_start(g.panel);
    ASSERT_TRUE(pump_until([&] { return !Peer::pending_synth(g.panel); }));
    ASSERT_EQ(g.workers.frames->size(), 1u);
    EXPECT_TRUE(cells[0].pic->pixmap().isNull());

    g.workers.frames->at(0).done();
    ASSERT_FALSE(cells[0].pic->pixmap().isNull());
    EXPECT_EQ(middle_of(cells[0].pic->pixmap()).blue(), 255);
    g.panel.resize(260, 600);
    Peer::resynth(g.panel);
    Peer::on_dbl(g.panel, clip);
    EXPECT_EQ(g.workers.frames->size(), 1u);
    EXPECT_FALSE(s.ffmpeg_ran());
}

// The zoom opens without waiting: its sticker and, for a clip without a frame
// anywhere, the clip's frame come from a worker and are put on whatever the
// window has by then, the large frame included.
TEST(GridFrames, TheZoomTakesItsMissingFramesFromAWorker)
{
    MovingSticker s;
    const QString big = write_picture(s.t.file("big.jpg"), 720, 1280, Qt::green, "JPG");
    Grid g;
    struct CloseZooms {
        ~CloseZooms()
        {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QDialog*>(w))
                    w->close();
            pump(20);
        }
    } closer;
    auto& cells = Peer::labels(g.panel);
    cells[0].clip = "/c/a";
    Peer::thumbs(g.panel)["/c/a"] = grey_frame();
    Peer::cell_ovs(g.panel)["/c/a"] = s.picks();

    // The sticker comes after the large frame: the window waits, then shows
    // the large frame with the sticker on; the cell gets it too.
    Peer::preview(g.panel, "/c/a");
    ASSERT_TRUE(Peer::zoom_lbl(g.panel));
    QLabel* zoom = Peer::zoom_lbl(g.panel);
    EXPECT_EQ(zoom->text(), "生成高清预览中…");
    ASSERT_EQ(g.workers.frames->size(), 1u);
    EXPECT_EQ(g.workers.frames->at(0).files, QStringList{s.gif});
    ASSERT_EQ(g.workers.bigs->size(), 1u);
    const auto b = g.workers.bigs->at(0);
    b.done(big, b.gen, b.need_comp);
    EXPECT_EQ(zoom->text(), "生成高清预览中…");
    g.workers.frames->at(0).ok(s.gif, s.frame);
    const QPixmap large = zoom->pixmap();
    ASSERT_FALSE(large.isNull());
    const QSize box = zoom_picture_box(Peer::zoom_dlg(g.panel)->size());
    EXPECT_TRUE(large.width() == box.width() || large.height() == box.height());
    EXPECT_GT(large.height(), large.width());  // the 720 x 1280 frame, not the square cell
    EXPECT_TRUE(is_red(middle_of(large)));
    EXPECT_TRUE(is_red(middle_of(cells[0].pic->pixmap())));

    // A clip with no frame anywhere and no stickers: its frame is asked for
    // and shown until the large one comes.
    Peer::preview(g.panel, "/c/b");
    zoom = Peer::zoom_lbl(g.panel);
    EXPECT_EQ(zoom->text(), "生成高清预览中…");
    ASSERT_EQ(g.workers.frames->size(), 2u);
    EXPECT_EQ(g.workers.frames->at(1).files, QStringList{"/c/b"});
    const QString jpg = s.t.file("b.jpg");
    grey_frame().save(jpg, "JPG");
    g.workers.frames->at(1).ok("/c/b", jpg);
    ASSERT_FALSE(zoom->pixmap().isNull());
    EXPECT_TRUE(zoom->text().isEmpty());
    EXPECT_FALSE(s.ffmpeg_ran());
}
