// Covers the feed makes itself: which records, one thread per id at a time,
// one try per page, with real ffmpeg on results it made.
#include "modules/video_gen/covers.h"

#include "modules/video_engine/task_queue.h"
#include "modules/video_gen/feed_fixture.h"

#include <gtest/gtest.h>

namespace ovx::feed {
namespace {

using test::FeedFolder;
using test::task;

// Starts the thread and waits for its done and its end.
bool run_thread(CoverTh* th)
{
    bool done = false;
    // QPointer turns null when the object is destroyed, so the wait ends only after done was
    // emitted and the thread object is gone. After a true result the caller's raw pointer dangles
    // and must not be used again.
    QPointer<CoverTh> alive(th);
    QObject::connect(th, &CoverTh::done, [&] { done = true; });
    th->start();
    return test::wait_until([&] { return done && !alive; });
}

TEST(Covers, WorkListTakesFinishedRecordsWithAResultAndNoCover)
{
    FeedFolder f;
    // These files exist so that p and f can only be dropped for their status and c only for its
    // cover. Without them a missing result would explain the omission too.
    f.add_file(QStringLiteral("p.mp4"), "x");
    f.add_file(QStringLiteral("f.mp4"), "x");
    f.add_file(QStringLiteral("c.mp4"), "x");
    f.add_file(QStringLiteral("ok.mp4"), "x");
    f.add_file(QStringLiteral("pic.png"), "x");
    f.write(cover_path(f.ctx, QStringLiteral("c")), "");  // an empty cover still counts
    const std::vector<Json> recs{
        task("p", "pending", "p.mp4"),
        task("f", "failed", "f.mp4"),
        task("c", "done", "c.mp4"),
        task("gone", "done", "gone.mp4"),
        task("noout", "done", ""),  // names the folder itself
        task("ok", "done", "ok.mp4"),
        task("pic", "done", "pic.png", "image"),
    };
    // The expected jobs keep the order of the records and pair each id with the full path of its
    // result. An image result counts as well as a video.
    const std::vector<CoverJob> want{{"ok", QDir(f.results()).filePath("ok.mp4")},
                                     {"pic", QDir(f.results()).filePath("pic.png")}};
    EXPECT_EQ(cover_work(f.ctx, recs, f.results()), want);
    // Another results folder: nothing there.
    EXPECT_TRUE(cover_work(f.ctx, recs, f.tmp.file("elsewhere")).empty());
}

TEST(Covers, TwoBackfillsCloseTogetherNeverHoldOneIdTwice)
{
    FeedFolder f;
    std::vector<Json> recs;
    for (const char* id : {"a", "b", "c"}) {
        f.add_video(QStringLiteral("%1.mp4").arg(id));
        recs.push_back(task(id, "done", QStringLiteral("%1.mp4").arg(id)));
    }
    CoverPool pool;
    // Neither thread is started until both are taken, so the ids must be claimed in take() itself.
    // The first call claims a and b; the second is offered a, b and c and gets c alone.
    CoverTh* first = pool.take(f.shared(), cover_work(f.ctx, {recs[0], recs[1]}, f.results()));
    ASSERT_TRUE(first);
    CoverTh* second = pool.take(f.shared(), cover_work(f.ctx, recs, f.results()));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->todo_ids(), (std::set<QString>{"c"}));
    // Counts threads handed out, though none has been started yet.
    EXPECT_EQ(pool.running(), 2);
    ASSERT_TRUE(run_thread(first));
    ASSERT_TRUE(run_thread(second));
    EXPECT_EQ(pool.running(), 0);

    for (const char* id : {"a", "b", "c"}) {
        const auto report = json_parse(test::ffprobe_json(cover_path(f.ctx, id)));
        ASSERT_TRUE(report) << id;
        // ffprobe reports a still image as a video stream, so the cover's size is read there. It
        // equals the 360 × 640 of the clip.
        const Json& v = test::report_stream(*report, "video");
        EXPECT_EQ(v.value("width", 0), 360) << id;
        EXPECT_EQ(v.value("height", 0), 640) << id;
    }
    EXPECT_TRUE(FeedFolder::part_files(f.ctx.paths.dir).isEmpty());
    // Everything has its cover: no thread.
    EXPECT_EQ(pool.take(f.shared(), cover_work(f.ctx, recs, f.results())), nullptr);
}

TEST(Covers, AResultWithoutACoverIsTriedOncePerPage)
{
    FeedFolder f;
    // The file exists, so it passes the work list, but 4096 equal bytes hold no picture for ffmpeg
    // to decode.
    f.add_file(QStringLiteral("bad.mp4"), QByteArray(4096, 'z'));
    const std::vector<Json> recs{task("bad", "done", "bad.mp4")};
    CoverPool pool;
    CoverTh* th = pool.take(f.shared(), cover_work(f.ctx, recs, f.results()));
    ASSERT_TRUE(th);
    ASSERT_TRUE(run_thread(th));
    EXPECT_FALSE(QFileInfo::exists(cover_path(f.ctx, "bad")));
    EXPECT_TRUE(FeedFolder::part_files(f.ctx.paths.dir).isEmpty());
    // Still a candidate, but this page tried it.
    EXPECT_EQ(cover_work(f.ctx, recs, f.results()).size(), 1u);
    // The memory of tried ids sits in the pool, not in cover_work(), which still returns the job.
    // With nothing left to do, take() gives null.
    EXPECT_EQ(pool.take(f.shared(), cover_work(f.ctx, recs, f.results())), nullptr);
    // A new page tries again; so does this one once the result came back.
    CoverPool next;
    // This thread is never started, so it cannot end and delete itself as in run_thread(); the
    // unique_ptr frees it. Being declared after the pools, it is destroyed before them.
    std::unique_ptr<CoverTh> again(next.take(f.shared(), cover_work(f.ctx, recs, f.results())));
    EXPECT_TRUE(again);
    pool.forget("bad");
    std::unique_ptr<CoverTh> after(pool.take(f.shared(), cover_work(f.ctx, recs, f.results())));
    EXPECT_TRUE(after);
}

TEST(Covers, AnUnsafeTaskIdWritesOnlyInsideCovers)
{
    FeedFolder f;
    f.add_video(QStringLiteral("r.mp4"));
    // Joined unchanged to the covers folder, this id would climb two levels up.
    const QString id = QStringLiteral("../../evil");
    CoverPool pool;
    CoverTh* th = pool.take(f.shared(), cover_work(f.ctx, {task(id, "done", "r.mp4")}, f.results()));
    ASSERT_TRUE(th);
    ASSERT_TRUE(run_thread(th));
    const QString cover = cover_path(f.ctx, id);
    EXPECT_EQ(QFileInfo(cover).absolutePath(), f.ctx.paths.covers_dir());
    EXPECT_TRUE(QFileInfo(cover).isFile());
    QDirIterator it(f.tmp.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        EXPECT_FALSE(p.contains(QLatin1String("evil"))) << p.toStdString();
    }
}

TEST(Covers, WithoutFfmpegTheThreadStillEndsAndWritesNothing)
{
    FeedFolder f;
    f.add_video(QStringLiteral("r.mp4"));
    GenContext ctx = f.ctx;
    // The path is captured by value, and ctx is a copy, so f.ctx keeps its working ffmpeg.
    ctx.ffmpeg = [dir = f.tmp.path()] { return dir + QStringLiteral("/no-such-ffmpeg"); };
    CoverPool pool;
    // f.shared() would copy f.ctx and lose the replaced ffmpeg, hence the context built here. A
    // thread is still handed out: the missing program shows only when it runs.
    CoverTh* th = pool.take(std::make_shared<const GenContext>(ctx),
                            cover_work(f.ctx, {task("t", "done", "r.mp4")}, f.results()));
    ASSERT_TRUE(th);
    ASSERT_TRUE(run_thread(th));
    EXPECT_FALSE(QFileInfo::exists(cover_path(f.ctx, "t")));
    EXPECT_TRUE(FeedFolder::part_files(f.ctx.paths.dir).isEmpty());
}

}  // namespace
}  // namespace ovx::feed
