// The grid with the real frame workers: a card whose clips have no cached
// thumbnail fills its cells from the background worker, a zoom gets its large
// frame from ffmpeg, and a moving sticker its first frame from its own worker.
#include "common/formatting.h"
#include "grid_support.h"
#include "support/clip_fixtures.h"
#include "ui/workers/media_keeper.h"
#include "support/test_time.h"
#include "support/tool_limits.h"

#include <QDialog>
#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

TEST(GridMedia, CellsFillFromTheWorkerAndTheZoomGetsItsFrame)
{
    TempDir t;
    QStringList clips;
    for (int i = 0; i < 3; ++i) {
        ClipSpec spec;
        spec.width = 240 + 40 * i;
        spec.height = 426;
        spec.duration = 0.5;
        const QString made = make_clip(spec);
        ASSERT_FALSE(made.isEmpty());
        // A copy at a new path: no thumbnail is cached for it yet.
        clips << t.file(QString("clip%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(made, clips.last()));
    }
    QDir().mkpath(t.file("stickers"));
    opaque_png(t.file("stickers/dot.png"), 40, 40, Qt::magenta);

    {
        // Neither the thumbnails nor the zoom's frame may end at the workers'
        // own limits: the waits below are the ones that catch a hang.
        const ToolTimeoutFloor floor;
        ResultGridPanel panel;
        panel.resize(260, 640);
        FakeCard card;
        card.record = card_record("P", {clips});
        card.params = Json{{"overlays", Json::array({Json{{"dir", u8(t.file("stickers"))},
                                                          {"enable", true},
                                                          {"alpha_min", 1.0}}})}};
        panel.refresh(&card);
        auto& cells = Peer::labels(panel);
        ASSERT_TRUE(pump_until([&] { return cells[0].clip == clips[0]; }, 2000));
        EXPECT_EQ(cells[0].pic->text(), "渲染中…");
        ASSERT_TRUE(pump_until(
            [&] {
                for (int i = 0; i < 3; ++i)
                    if (cells[i].pic->pixmap().isNull() || !cells[i].pic->text().isEmpty())
                        return false;
                return true;
            },
            180000));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Peer::thumbs(panel).contains(clips[i]));

        Peer::preview(panel, clips[1]);
        QPointer<QDialog> dlg = Peer::zoom_dlg(panel);
        ASSERT_TRUE(dlg);
        ASSERT_TRUE(pump_until([&] { return Peer::zoom_workers(panel).isEmpty(); }, 180000));
        const QPixmap shown = Peer::zoom_lbl(panel)->pixmap();
        const QSize box = zoom_picture_box(dlg->size());
        EXPECT_TRUE(shown.width() == box.width() || shown.height() == box.height());
        dlg->close();
    }
    EXPECT_TRUE(wait_kept_workers(test_limit_ms(30000)));
}

// A moving sticker's first frame with the real first-frame worker: the clip's
// frame comes from the page's worker, the sticker's from its own, and only
// then does the cell show its picture.
TEST(GridMedia, AMovingStickerGetsItsFirstFrameFromAWorker)
{
    TempDir t;
    ClipSpec spec;
    spec.width = 240;
    spec.height = 426;
    spec.duration = 0.5;
    const QString made = make_clip(spec);
    ASSERT_FALSE(made.isEmpty());
    // Copies at new paths: neither frame is cached yet.
    const QString clip = t.file("clip.mp4");
    ASSERT_TRUE(QFile::copy(made, clip));
    QDir().mkpath(t.file("moving"));
    const QString sticker = t.file("moving/spin.mp4");
    ASSERT_TRUE(QFile::copy(made, sticker));

    {
        const ToolTimeoutFloor floor;
        ResultGridPanel panel;
        FakeCard card;
        card.record = card_record("P", {{clip}});
        card.params = Json{{"overlays", Json::array({Json{{"dir", u8(t.file("moving"))},
                                                          {"enable", true},
                                                          {"alpha_min", 1.0}}})}};
        panel.refresh(&card);
        auto& cells = Peer::labels(panel);
        ASSERT_TRUE(pump_until(
            [&] { return cells[0].clip == clip && !cells[0].pic->pixmap().isNull() && cells[0].pic->text().isEmpty(); },
            180000));
        ASSERT_TRUE(Peer::thumbs(panel).contains(sticker));
        EXPECT_FALSE(Peer::thumbs(panel)[sticker].isNull());
        EXPECT_GT(QFileInfo(thumb_cache_path(sticker)).size(), 200);
    }
    EXPECT_TRUE(wait_kept_workers(test_limit_ms(30000)));
}
