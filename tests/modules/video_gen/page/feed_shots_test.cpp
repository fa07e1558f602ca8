// Pictures of the results feed for a person to look at: written to
// $OVX_SHOT_DIR when it is set (run under xvfb-run with QT_QPA_PLATFORM=xcb).
// A queue of 60 video and 10 picture tasks in every state, results made by
// ffmpeg, a third of the covers missing until the back-fill makes them.
#include "modules/video_gen/page/feed_widget_fixture.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace ovx::test {
namespace {

TEST(Screenshots, FeedAt1000And1400)
{
    const QString dir = qEnvironmentVariable("OVX_SHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "OVX_SHOT_DIR not set";
    QDir().mkpath(dir);
    FeedPage p;
    std::vector<Json> recs;
    const char* states[] = {"done", "done", "done", "pending", "failed", "done"};
    for (int i = 0; i < 70; ++i) {
        const bool image = i >= 60;
        const QString id = QStringLiteral("t%1").arg(i);
        const QString out = QStringLiteral("%1_0307_1000%2.%3").arg(image ? "图" : "出片").arg(i, 2, 10, QLatin1Char('0')).arg(image ? "png" : "mp4");
        Json r = task(id, states[i % 6], out, image ? "image" : "video");
        r["model"] = image ? "tt-image-2.5" : "h3";
        r["prompt"] = QStringLiteral("第 %1 条：一只橘猫在海边的礁石上晒太阳，镜头缓慢推近").arg(i).toStdString();
        r["submitted"] = QStringLiteral("2025-03-07 10:%1:00").arg(i % 60, 2, 10, QLatin1Char('0')).toStdString();
        r["dur"] = 4 + i % 12;
        r["count"] = 1 + i % 4;
        r["refunded"] = i % 2;
        if (i % 6 == 5)
            r["result_url"] = "https://example.invalid/r";  // its file is gone
        else if (QString::fromStdString(r["status"]) == "done")
            image ? (void)QImage(640, 360, QImage::Format_RGB32).save(QDir(p.results()).filePath(out))
                  : (void)p.add_video(out);
        if (i % 3 != 0 && QFileInfo(QDir(p.results()).filePath(out)).isFile() && !image) {
            QDir().mkpath(p.ctx.paths.covers_dir());
            QImage cover(360, 640, QImage::Format_RGB32);
            cover.fill(QColor::fromHsv((i * 37) % 360, 120, 200));
            cover.save(cover_path(p.ctx, id), "JPG");
        }
        recs.push_back(r);
    }
    p.queue(recs);
    p.write(p.ctx.paths.ledger, "{\"status\": \"done\", \"charge\": 1.35}\n{\"status\": \"failed\", \"charge\": 2}\n");
    GenFeed& f = p.make(1016);
    p.settle();
    ASSERT_TRUE(wait_until([&] { return f.cover_threads_running() == 0 && !f.refresh_pending(); }));
    f.grab().save(QDir(dir).filePath("feed_1000.png"));
    EXPECT_EQ(f._feed_cols(), 5);
    f.resize(1430, 700);
    ASSERT_TRUE(wait_until([&] { return f._feed_cols() == 6 && p.rebuilds > 0; }));
    wait_until([] { return false; }, 300);
    f.grab().save(QDir(dir).filePath("feed_1400.png"));
    p.host.kind = QStringLiteral("image");
    f.refresh_table(true);
    wait_until([] { return false; }, 300);
    f.grab().save(QDir(dir).filePath("feed_images.png"));
}

}  // namespace
}  // namespace ovx::test
