// Cell-by-cell composition with the hand-over of missing thumbnails, the resize
// recomposition, and the sticker shuffle.
#include "grid_support.h"
#include "common/formatting.h"
#include "support/tool_home.h"

#include <QDir>
#include <QFileInfo>
#include <QResizeEvent>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

QPixmap thumb(const QColor& c)
{
    QPixmap pm(180, 320);
    pm.fill(c);
    return pm;
}

}  // namespace

TEST(GridSynth, OnlyTheMissingThumbnailsGoToOneWorker)
{
    Grid g;
    auto& cells = Peer::labels(g.panel);
    cells[0].clip = "/c/a";
    cells[1].clip = "/c/b";
    cells[2].clip = "/c/c";
    for (int i = 0; i < 3; ++i)
        cells[i].pic->setText("渲染中…");
    Peer::thumbs(g.panel)["/c/b"] = thumb(Qt::green);
    Peer::need_thumbs(g.panel).reset();
    Peer::synth_queue(g.panel) = QStringList{"/c/a", "/c/b", "/c/c", "/c/off-page"};
    Peer::synth_start(g.panel);
    Peer::synth_start(g.panel);  // one chain only
    ASSERT_TRUE(pump_until([&] { return !Peer::pending_synth(g.panel); }));

    ASSERT_EQ(g.workers.thumbs->size(), 1u);
    EXPECT_EQ(g.workers.thumbs->at(0).clips, (QStringList{"/c/a", "/c/c"}));
    EXPECT_EQ(cells[1].pic->pixmap().size(), QSize(110, 110));
    EXPECT_TRUE(cells[1].pic->text().isEmpty());
    EXPECT_EQ(cells[0].pic->text(), "渲染中…");
    EXPECT_EQ(Peer::need_thumbs(g.panel), QStringList{});

    // An empty queue: one step that only ends the chain.
    Peer::synth_start(g.panel);
    ASSERT_TRUE(pump_until([&] { return !Peer::pending_synth(g.panel); }));
    EXPECT_EQ(g.workers.thumbs->size(), 1u);
}

TEST(GridSynth, ANewPageWhileAChainRuns)
{
    Grid g;
    auto& cells = Peer::labels(g.panel);
    cells[0].clip = "/c/new";
    cells[1].clip = "/c/old1";
    Peer::thumbs(g.panel)["/c/new"] = thumb(Qt::blue);
    Peer::synth_queue(g.panel) = QStringList{"/c/old1", "/c/old2"};
    Peer::synth_start(g.panel);
    Peer::synth_step(g.panel);  // takes old1 at once
    Peer::synth_queue(g.panel) = QStringList{"/c/new"};
    Peer::synth_start(g.panel);  // the running chain goes on with the new queue
    ASSERT_TRUE(pump_until([&] { return !Peer::pending_synth(g.panel); }));
    EXPECT_EQ(cells[0].pic->pixmap().size(), QSize(110, 110));
    ASSERT_EQ(g.workers.thumbs->size(), 1u);
    EXPECT_EQ(g.workers.thumbs->at(0).clips, QStringList{"/c/old1"});
}

TEST(GridSynth, RecompositionFollowsTheSizeInStepsOfEightPixels)
{
    Grid g;
    auto& cells = Peer::labels(g.panel);
    cells[0].clip = "/c/a";
    Peer::thumbs(g.panel)["/c/a"] = thumb(Qt::red);
    g.panel.resize(260, 600);
    Peer::resynth(g.panel);
    EXPECT_EQ(Peer::synth_size(g.panel), std::make_pair(260, 600));
    EXPECT_EQ(cells[0].pic->pixmap().size(),
              QSize(std::max(cells[0].pic->width(), 110), std::max(cells[0].pic->height(), 110)));
    g.panel.resize(260, 607);
    Peer::resynth(g.panel);
    EXPECT_EQ(Peer::synth_size(g.panel), std::make_pair(260, 600));
    g.panel.resize(260, 608);
    Peer::resynth(g.panel);
    EXPECT_EQ(Peer::synth_size(g.panel), std::make_pair(260, 608));
}

// A resize never runs ffmpeg on the UI thread: a cell whose clip has no frame
// in memory or in the cache folder keeps its text for the thumbnail worker.
TEST(GridSynth, RecompositionLeavesAFrameNotYetMadeToTheWorker)
{
    ToolHome tools;
    TempDir t;
    const QString ran = t.file("ffmpeg-ran");
    tools.write_tool("ffmpeg", "touch '" + ran.toUtf8() + "'\nexit 1");
    const QString uncached = t.write("new clip.mp4", "x");
    QFile::remove(thumb_cache_path(uncached));
    Grid g;
    auto& cells = Peer::labels(g.panel);
    cells[0].clip = uncached;
    cells[0].pic->setText("渲染中…");
    cells[1].clip = "/c/b";
    Peer::thumbs(g.panel)["/c/b"] = thumb(Qt::red);
    g.panel.resize(260, 600);
    Peer::resynth(g.panel);
    EXPECT_FALSE(QFileInfo::exists(ran));
    EXPECT_EQ(cells[0].pic->text(), "渲染中…");
    EXPECT_TRUE(cells[0].pic->pixmap().isNull());
    EXPECT_FALSE(cells[1].pic->pixmap().isNull());
}

TEST(GridSynth, ResizeBurstsRecomposeOnce)
{
    Grid g;
    g.panel.show();
    pump(200);
    Peer::synth_size(g.panel).reset();
    for (int h : {500, 540, 580}) {
        g.panel.resize(260, h);
        pump(50);
    }
    EXPECT_FALSE(Peer::synth_size(g.panel).has_value());
    pump(200);
    ASSERT_TRUE(Peer::synth_size(g.panel).has_value());
    EXPECT_EQ(Peer::synth_size(g.panel)->second, 580);
}

TEST(GridShuffle, DrawsAgainFromFoldersOnly)
{
    TempDir t;
    QDir().mkpath(t.file("three"));
    for (const char* n : {"a.png", "b.png", "c.png"})
        write_picture(t.file(QString("three/") + n), 10, 10, Qt::red);
    const QString logo = write_picture(t.file("logo.png"), 10, 10, Qt::blue);
    Grid g;
    Peer::prev_params(g.panel) =
        Json{{"overlays", Json::array({Json{{"dir", u8(t.file("three"))}, {"enable", true}},
                                       Json{{"dir", u8(logo)}, {"enable", true}},
                                       Json{{"dir", u8(t.file("three"))}, {"enable", false}},
                                       Json{{"dir", u8(t.file("gone"))}, {"enable", true}}})}};
    auto& cells = Peer::labels(g.panel);
    cells[2].clip = "/c/a";
    Peer::thumbs(g.panel)["/c/a"] = thumb(Qt::black);

    // A clip without a list gets copies of the enabled entries, freshly drawn.
    Peer::shuffle(g.panel, "/c/a");
    const Json& list = Peer::cell_ovs(g.panel)["/c/a"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].contains("picked"));
    EXPECT_FALSE(list[1].contains("picked"));  // a single file is never shuffled
    EXPECT_FALSE(list[2].contains("picked"));
    EXPECT_FALSE(Peer::prev_params(g.panel)->at("overlays")[0].contains("picked"));
    EXPECT_EQ(cells[2].pic->pixmap().size(), QSize(110, 110));

    // Every candidate comes up, the current one included.
    QSet<QString> seen;
    for (int i = 0; i < 200 && seen.size() < 3; ++i) {
        Peer::shuffle(g.panel, "/c/a");
        seen << qs(Peer::cell_ovs(g.panel)["/c/a"][0]["picked"].get<std::string>());
    }
    EXPECT_EQ(seen.size(), 3);

    // A clip no cell shows: the picks are kept, nothing is painted.
    Peer::shuffle(g.panel, "/c/elsewhere");
    EXPECT_TRUE(Peer::cell_ovs(g.panel)["/c/elsewhere"][0].contains("picked"));
}
