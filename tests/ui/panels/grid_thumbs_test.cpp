// Thumbnail sources (memory, the cache folder's 200-byte rule, a real ffmpeg
// extraction), the memory bound, the background worker's busy rule, frames that
// arrive late or for another page, and the cache folder trim.
#include "common/formatting.h"
#include "grid_support.h"
#include "support/clip_fixtures.h"
#include "support/tool_limits.h"

#include <QBuffer>
#include <QDir>

#include <gtest/gtest.h>

#include <ctime>

using namespace ovx;
using namespace ovx::test;

namespace {

// A decodable 1 x 1 picture padded with zeros (after its end) to `size` bytes.
QByteArray picture_of_size(int size)
{
    QImage img(1, 1, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    EXPECT_LE(bytes.size(), size);
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

TEST(GridThumbs, CacheFilesOfTwoHundredBytesAreNotTrusted)
{
    ClipSpec spec;
    spec.width = 360;
    spec.height = 640;
    spec.duration = 0.5;
    const QString clip = make_clip(spec);
    ASSERT_FALSE(clip.isEmpty());
    TempDir t;
    const QString copy = t.file("clip.mp4");
    ASSERT_TRUE(QFile::copy(clip, copy));
    const QString cache = thumb_cache_path(copy);

    {
        write_file(cache, picture_of_size(201));
        Grid g;
        const QPixmap pm = g.panel._thumb(copy);
        EXPECT_EQ(pm.size(), QSize(1, 1));  // the cached file, no extraction
        std::optional<QPixmap> again = g.panel._thumb_cached_only(copy);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->size(), QSize(1, 1));
    }
    {
        write_file(cache, picture_of_size(200));
        const ToolTimeoutFloor floor;  // the extraction below must not end at the panel's own limit
        Grid g;
        EXPECT_FALSE(g.panel._thumb_cached_only(copy).has_value());
        EXPECT_FALSE(Peer::thumbs(g.panel).contains(copy));
        const QPixmap pm = g.panel._thumb(copy);  // ffmpeg makes it and replaces the cache file
        EXPECT_EQ(pm.size(), QSize(180, 320));
        EXPECT_GT(QFileInfo(cache).size(), 200);
        EXPECT_EQ(QImage(cache).size(), QSize(180, 320));
        const QStringList left = QDir(thumbs_dir()).entryList({"t_*.jpg", "*.part.jpg"}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
    }
}

TEST(GridThumbs, AFileWithoutAFrameIsRememberedAsNull)
{
    TempDir t;
    const QString junk = t.write("junk.mp4", "not a video");
    Grid g;
    EXPECT_TRUE(g.panel._thumb(junk).isNull());
    ASSERT_TRUE(Peer::thumbs(g.panel).contains(junk));
    EXPECT_TRUE(Peer::thumbs(g.panel)[junk].isNull());
    std::optional<QPixmap> cached = g.panel._thumb_cached_only(junk);
    ASSERT_TRUE(cached.has_value());  // the null picture held in memory
    EXPECT_TRUE(cached->isNull());
}

TEST(GridThumbs, TheMemoryMapEmptiesPastFourHundred)
{
    TempDir t;
    const QString clip = t.write("c.mp4", "x");
    write_picture(thumb_cache_path(clip), 18, 32, Qt::red, "JPG");
    Grid g;
    auto& thumbs = Peer::thumbs(g.panel);
    for (int i = 0; i < ResultGridPanel::THUMB_CACHE_MAX; ++i)
        thumbs.insert(QString("/p/%1").arg(i), QPixmap());
    const std::optional<QPixmap> pm = g.panel._thumb_cached_only(clip);
    ASSERT_TRUE(pm.has_value());
    EXPECT_FALSE(pm->isNull());
    EXPECT_TRUE(thumbs.isEmpty());
}

TEST(GridThumbs, ClipsAreBusyOnlyUntilTheirWorkerReportedThem)
{
    TempDir t;
    const QString jpg = write_picture(t.file("f.jpg"), 18, 32, Qt::red, "JPG");
    Grid g;
    auto& starts = *g.workers.thumbs;
    Peer::gen(g.panel) = 1;

    Peer::start_thumb_worker(g.panel, {"/c/a", "/c/b"});
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].gen, 1);
    // A rebuild in between: the frame of a comes stale and is dropped.
    Peer::gen(g.panel) = 2;
    const qint64 log0 = log_size();
    starts[0].ok("/c/a", jpg);
    EXPECT_FALSE(Peer::thumbs(g.panel).contains("/c/a"));
    bool logged = false;
    for (const QString& l : log_lines_since(log0))
        logged = logged || l.endsWith("预览抽帧丢弃(轮次 1!=2) a");
    EXPECT_TRUE(logged);

    // The new page asks again for a (reported) but not for b (still coming).
    Peer::start_thumb_worker(g.panel, {"/c/a", "/c/b", "/c/c"});
    EXPECT_EQ(Peer::tw_gen(g.panel), 2);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].clips, (QStringList{"/c/a", "/c/c"}));

    // Nothing new to ask: no worker, but the generation is taken.
    Peer::gen(g.panel) = 3;
    Peer::start_thumb_worker(g.panel, {"/c/b"});
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_EQ(Peer::tw_gen(g.panel), 3);
    Peer::start_thumb_worker(g.panel, {});
    EXPECT_EQ(starts.size(), 2u);

    // A finished worker frees its clips.
    *starts[0].running = false;
    Peer::start_thumb_worker(g.panel, {"/c/b"});
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[2].clips, QStringList{"/c/b"});
}

TEST(GridThumbs, ArrivingFrames)
{
    TempDir t;
    const QString jpg = write_picture(t.file("f.jpg"), 180, 320, Qt::red, "JPG");
    Grid g;
    auto& cells = Peer::labels(g.panel);
    cells[0].clip = "/c/a";
    cells[3].clip = "/c/a";
    cells[1].clip = "/c/b";
    Peer::tw_gen(g.panel) = 0;

    // Not on the page: dropped and logged with the page's names.
    const qint64 log0 = log_size();
    Peer::on_thumb_frame(g.panel, "/c/z", jpg);
    EXPECT_FALSE(Peer::thumbs(g.panel).contains("/c/z"));
    bool logged = false;
    for (const QString& l : log_lines_since(log0))
        logged = logged || l.contains("预览抽帧丢弃(不在本页) z | 本页=");
    EXPECT_TRUE(logged);

    // Unreadable: nothing happens.
    Peer::on_thumb_frame(g.panel, "/c/a", t.file("missing.jpg"));
    EXPECT_FALSE(Peer::thumbs(g.panel).contains("/c/a"));

    // Cached, but no overlay list for the clip yet: no cell changes.
    Peer::on_thumb_frame(g.panel, "/c/b", jpg);
    EXPECT_TRUE(Peer::thumbs(g.panel).contains("/c/b"));
    EXPECT_TRUE(cells[1].pic->pixmap().isNull());

    // Every cell showing the clip gets the square composite.
    Peer::cell_ovs(g.panel)["/c/a"] = Json::array();
    cells[0].pic->setText("渲染中…");
    Peer::on_thumb_frame(g.panel, "/c/a", jpg);
    EXPECT_TRUE(cells[0].pic->text().isEmpty());
    EXPECT_FALSE(cells[0].pic->pixmap().isNull());
    EXPECT_FALSE(cells[3].pic->pixmap().isNull());
    EXPECT_EQ(cells[0].pic->pixmap().width(), cells[0].pic->pixmap().height());
}

TEST(GridThumbs, FolderTrimByAgeThenSize)
{
    TempDir t;
    const QString dir = t.file("ovy_thumbs");
    QDir().mkpath(dir + "/sub");
    const double now = 2000000000.0;
    const double day = 86400.0;
    auto file = [&](const QString& name, qint64 size, double mtime) {
        const QString p = dir + "/" + name;
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(size);  // sparse
        f.close();
        set_mtime(p, mtime);
        return p;
    };
    const qint64 MiB = 1024 * 1024;
    // Age: strictly older than 30 days goes; sub-folders are never touched.
    const QString old = file("old.jpg", 10, now - 30 * day - 0.5);
    const QString edge = file("edge.jpg", 10, now - 30 * day);
    const QString deep = dir + "/sub/deep.jpg";
    {
        QFile f(deep);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(400 * MiB);
    }
    set_mtime(deep, now - 90 * day);
    trim_thumb_folder(dir, now, 30, 300);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_TRUE(QFile::exists(edge));
    EXPECT_TRUE(QFile::exists(deep));
    QFile::remove(edge);

    // Size: 120 + 100 + 100 MiB is over 300; the oldest goes first and the
    // trim stops as soon as at most 240 MiB are left.
    const QString a = file("a.jpg", 120 * MiB, now - 10 * day);
    const QString b = file("b.jpg", 100 * MiB, now - 5 * day);
    const QString c = file("c.jpg", 100 * MiB, now - 1 * day);
    trim_thumb_folder(dir, now, 30, 300);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_TRUE(QFile::exists(c));
    EXPECT_TRUE(QFile::exists(deep));

    // Exactly at the limit nothing goes.
    const QString d = file("d.jpg", 100 * MiB, now - 2 * day);
    trim_thumb_folder(dir, now, 30, 300);
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_TRUE(QFile::exists(c));
    EXPECT_TRUE(QFile::exists(d));
}

TEST(GridThumbs, TheCacheFolderIsTrimmedOncePerRun)
{
    _clean_thumb_cache();  // the run's pass (perhaps an earlier test's)
    QDir().mkpath(thumbs_dir());
    const QString old = thumbs_dir() + "/c_ancient.jpg";
    write_file(old, "x");
    set_mtime(old, double(std::time(nullptr)) - 400 * 86400.0);
    _clean_thumb_cache();
    EXPECT_TRUE(QFile::exists(old));
    QFile::remove(old);
}
