// The large-frame and thumbnail-list workers.
#include "media_test_support.h"

#include "common/formatting.h"
#include "support/clip_fixtures.h"
#include "ui/workers/frame_workers.h"
#include "ui/workers/media_files.h"
#include "ui/workers/thumb_gate.h"

#include <QPointer>

#include <QFileInfo>
#include <QImage>

using namespace ovx;
using namespace ovx::test;

namespace {

using FrameWorkersTest = MediaTest;

struct BigResult {
    QObject ctx;
    bool got = false;
    QString out;
    int gen = -1;
    bool nc = false;
};

BigResult& run_big(BigResult& r, const QString& src, int gen, bool nc)
{
    auto* w = new _BigFrameWorker(src, gen, nc);
    QObject::connect(w, &_BigFrameWorker::done, &r.ctx, [&r](const QString& out, int g, bool n) {
        r.got = true;
        r.out = out;
        r.gen = g;
        r.nc = n;
    });
    keep_started(w);
    EXPECT_TRUE(spin_until([&] { return r.got; }, 60000));
    return r;
}

QStringList frames_of(const QStringList& clips, bool cancel_first = false)
{
    QStringList got;
    QObject ctx;
    bool finished = false;
    auto* w = new _ThumbExtractWorker(clips);
    QObject::connect(w, &_ThumbExtractWorker::frame_ok, &ctx,
                     [&](const QString& clip, const QString& jpg) { got << clip + " -> " + jpg; });
    QObject::connect(w, &QThread::finished, &ctx, [&] { finished = true; });
    if (cancel_first)
        w->cancelled = true;
    keep_started(w);
    EXPECT_TRUE(spin_until([&] { return finished; }, 60000));
    return got;
}

QString clip_copy(const TempDir& d, const QString& name, int w = 320, int h = 240)
{
    ClipSpec spec;
    spec.width = w;
    spec.height = h;
    spec.audio_tracks = 0;
    const QString p = d.file(name);
    QFile::copy(make_clip(spec), p);
    return p;
}

}  // namespace

// The frame is made once per source text in a run: a second request takes the
// file even when the source changed; a source that cannot be read gives ""; the
// caller's numbers come back unchanged either way.
TEST_F(FrameWorkersTest, BigFrameReuseAndFailureEcho)
{
    TempDir d;
    const QString src = clip_copy(d, "a.mp4");
    BigResult first;
    run_big(first, src, 7, true);
    ASSERT_FALSE(first.out.isEmpty());
    EXPECT_EQ(first.gen, 7);
    EXPECT_TRUE(first.nc);
    EXPECT_EQ(QImage(first.out).size(), QSize(720, 540));
    EXPECT_TRUE(QFileInfo(first.out).fileName().startsWith("big_"));

    QFile::remove(src);
    d.write("a.mp4", "not a clip any more");
    const long long started = media_children_started();
    BigResult again;
    run_big(again, src, 8, false);
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(media_children_started(), started);

    // Another text naming the same file is another source.
    BigResult other;
    run_big(other, d.path() + "/./a.mp4", 1, false);
    EXPECT_NE(other.out, first.out);
    EXPECT_EQ(other.out, "");  // and it is no clip now

    BigResult missing;
    run_big(missing, d.file("missing.mp4"), 3, false);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.gen, 3);
    EXPECT_FALSE(missing.nc);
}

// A still picture gives a copy 720 pixels wide.
TEST_F(FrameWorkersTest, BigFrameOfAStillPicture)
{
    TempDir d;
    QImage img(90, 160, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    const QString jpg = d.file("still.jpg");
    ASSERT_TRUE(img.save(jpg));
    BigResult r;
    run_big(r, jpg, 0, false);
    EXPECT_EQ(QImage(r.out).size(), QSize(720, 1280));
}

// A run stopped by its time-out leaves nothing that a later request would
// take for the frame. The time-out is long enough for the stand-in to have
// written its part file on a loaded machine; its sleep ends only by the kill.
TEST_F(FrameWorkersTest, TimedOutBigFrameIsNotServedLater)
{
    FakeMediaTools tools;
    tools.script("ffmpeg", "for a; do last=$a; done\nhead -c 5000 /dev/zero > \"$last\"\nexec sleep 3600");
    detail::set_media_timeout_cap_for_tests(test_limit_ms(2000));
    TempDir d;
    const QString src = d.write("slow.mp4", "x");
    BigResult r1;
    run_big(r1, src, 0, false);
    EXPECT_EQ(r1.out, "");
    tools.script("ffmpeg", "exit 1");
    BigResult r2;
    run_big(r2, src, 0, false);
    EXPECT_EQ(r2.out, "");
    EXPECT_EQ(tools.runs("ffmpeg").size(), 2);
    EXPECT_FALSE(QFileInfo::exists(big_frames_dir() + "/" + big_frame_name(src)));
}

TEST_F(FrameWorkersTest, ThumbnailList)
{
    FakeMediaTools tools;
    // A picture for clips named goodclip*, an empty file for the others.
    tools.script("ffmpeg", "for a; do last=$a; done\ncase \"$3\" in *goodclip*) head -c 500 /dev/zero > \"$last\";; *) : > \"$last\";; esac");
    TempDir d;
    const QString ok = d.write("goodclip.mp4", "1");
    const QString bad = d.write("bad.mp4", "2");
    const QString cached = d.write("cached.mp4", "3");
    for (const QString& c : {ok, bad, cached})
        QFile::remove(thumb_cache_path(c));
    QFile f(thumb_cache_path(cached));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, 'c'));
    f.close();

    EXPECT_TRUE(frames_of({}).isEmpty());
    EXPECT_TRUE(frames_of({ok}, true).isEmpty());
    EXPECT_TRUE(tools.runs("ffmpeg").isEmpty());

    const QStringList got = frames_of({ok, bad, cached, ok});
    EXPECT_EQ(got, QStringList({ok + " -> " + thumb_cache_path(ok), cached + " -> " + thumb_cache_path(cached),
                                ok + " -> " + thumb_cache_path(ok)}));
    // ok once, bad once; the cached clip and the second ok take the cache file.
    EXPECT_EQ(tools.runs("ffmpeg").size(), 2);
    // A failed run leaves no cache file, so the clip is tried again next time.
    EXPECT_FALSE(QFileInfo::exists(thumb_cache_path(bad)));
    EXPECT_TRUE(tools.runs("ffmpeg").first().startsWith("-y -i /"));
}

// While a batch has published nothing, thumbnails that need ffmpeg wait (the
// cached ones come at once); the first output lets them go, a cancel ends them.
TEST_F(FrameWorkersTest, ThumbnailsWaitForABatchsFirstOutput)
{
    FakeMediaTools tools;
    tools.script("ffmpeg", "for a; do last=$a; done\nhead -c 500 /dev/zero > \"$last\"");
    TempDir d;
    const QString fresh = d.write("fresh.mp4", "1");
    const QString cached = d.write("cached.mp4", "2");
    QFile::remove(thumb_cache_path(fresh));
    QFile f(thumb_cache_path(cached));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, 'c'));
    f.close();
    struct Open {
        ~Open() { hold_thumbs_for_batch(false); }
    } open;

    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled while waiting" : "let go by the first output");
        QFile::remove(thumb_cache_path(fresh));
        const qsizetype runs = tools.runs("ffmpeg").size();
        hold_thumbs_for_batch(true);
        QObject ctx;
        QStringList got;
        bool finished = false;
        auto* w = new _ThumbExtractWorker({cached, fresh});
        QObject::connect(w, &_ThumbExtractWorker::frame_ok, &ctx, [&](const QString& clip, const QString&) { got << clip; });
        QObject::connect(w, &QThread::finished, &ctx, [&] { finished = true; });
        QPointer<QThread> kept = keep_started(w);
        ASSERT_TRUE(spin_until([&] { return got.size() == 1; }, 20000));
        EXPECT_EQ(got, QStringList{cached});
        spin_until([] { return false; }, 300);
        EXPECT_FALSE(finished);
        EXPECT_EQ(tools.runs("ffmpeg").size(), runs);
        if (cancel) {
            auto* t = qobject_cast<_ThumbExtractWorker*>(kept.data());
            ASSERT_TRUE(t);
            t->cancelled = true;
        } else {
            hold_thumbs_for_batch(false);
        }
        ASSERT_TRUE(spin_until([&] { return finished; }, 20000));
        EXPECT_EQ(got.size(), cancel ? 1 : 2);
        EXPECT_EQ(tools.runs("ffmpeg").size(), runs + (cancel ? 0 : 1));
    }
}
