// Refill on real folders: the one-level rescan of the tracks' folders and the
// merge that admits only new clips whose size holds still.
#include "engine/mix_engine/track_lists.h"
#include "engine/mix_engine/worker/mix_worker.h"

#include "support/temp_dirs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ovx;
using namespace ovx::mix;
using test::clips_of;
using ovx::test::TempDir;

namespace {

Json list(const QStringList& items)
{
    Json out = Json::array();
    for (const QString& s : items)
        out.push_back(u8(s));
    return out;
}

std::unique_ptr<MixWorker> worker(Json tracks, const QString& src_dir = {}, QStringList excluded = {})
{
    MixWorkerOptions o;
    o.src_dir = src_dir;
    o.excluded = std::move(excluded);
    return std::make_unique<MixWorker>(std::move(tracks), 1, QStringLiteral("/tmp/out"), std::move(o));
}

}  // namespace

TEST(RefillScan, VideoFilesOneLevelDeepInCodePointOrder)
{
    TempDir d;
    for (const char* f : {"z.mp4", "b.mov", "A.MP4", "c.txt", "d.mp4/e.mp4", "skip.mp4", ".mp4"})
        d.write(QStringLiteral("t/%1").arg(f), "x");
    const auto w = worker(Json::array({Json{{"name", "t"}, {"path", u8(d.file("t"))}}}), {}, {"skip.mp4"});
    const Json got = w->_scan_refill_sources();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["name"], "t");
    EXPECT_EQ(got[0]["path"], u8(d.file("t")));
    EXPECT_EQ(clips_of(got[0]), (QStringList{d.file("t/A.MP4"), d.file("t/b.mov"), d.file("t/z.mp4")}));
    EXPECT_EQ(got[0]["count"], 3);
}

TEST(RefillScan, SourcesSharedFoundByNameOrMissing)
{
    TempDir d;
    const QString p = d.path();
    for (const char* f : {"a/1.mp4", "x/1.mp4", "y/2.mp4"})
        d.write(f, "x");
    const Json tracks = Json::array({
        Json{{"name", "a"}, {"path", u8(p + "/a")}},
        // The same folder written another way: one entry; the later plain track names it.
        Json{{"name", "b"}, {"path", u8(p + "//a/")}},
        // A clone on that folder never renames it.
        Json{{"name", "c"}, {"clone_of", "a"}, {"clone_path", u8(p + "/a")}},
        // No folder of its own (clips in two folders): found by name in the product folder.
        Json{{"name", "x"}, {"path", ""}, {"clips", list({p + "/x/1.mp4", p + "/y/2.mp4"})}},
        // A clone without its folder is looked up by the name of its source.
        Json{{"name", "q"}, {"clone_of", "y"}, {"clips", list({p + "/x/1.mp4", p + "/y/2.mp4"})}},
        // A folder that is gone gives no fresh track.
        Json{{"name", "gone"}, {"path", u8(p + "/gone")}},
    });
    const Json got = worker(tracks, p)->_scan_refill_sources();
    ASSERT_EQ(got.size(), 3u) << got.dump();
    EXPECT_EQ(got[0]["name"], "b");
    EXPECT_EQ(got[0]["path"], u8(p + "//a/"));
    EXPECT_EQ(clips_of(got[0]), QStringList{p + "//a/1.mp4"});
    EXPECT_EQ(got[1]["name"], "x");
    EXPECT_EQ(clips_of(got[1]), QStringList{p + "/x/1.mp4"});
    EXPECT_EQ(got[2]["name"], "y");
    EXPECT_EQ(clips_of(got[2]), QStringList{p + "/y/2.mp4"});

    // Without a product folder to look in, those two stay without a source.
    EXPECT_EQ(worker(tracks)->_scan_refill_sources().size(), 1u);
}

TEST(RefillRefresh, KnownClipsOnlyNeedNoWait)
{
    TempDir d;
    const QString p = d.path();
    for (const char* f : {"a/1.mp4", "a/2.mp4", "gone/1.mp4"})
        d.write(f, "x");
    const auto w = worker(Json::array({
        Json{{"name", "a"}, {"path", u8(p + "/a")}, {"clips", list({p + "/a/1.mp4", p + "/a/2.mp4"})}, {"count", 2},
             {"take", 2}},
        Json{{"name", "gone"}, {"path", u8(p + "/gone")}, {"clips", list({p + "/gone/1.mp4"})}, {"count", 1}},
    }));
    QFile::remove(p + "/a/2.mp4");
    QDir(p + "/gone").removeRecursively();
    QElapsedTimer clock;
    clock.start();
    const Json got = w->_refresh_refill_tracks(w->_scan_refill_sources());
    EXPECT_LT(clock.elapsed(), REFILL_SETTLE.count());  // nothing new: no size test, so no settle wait
    ASSERT_EQ(got.size(), 2u);         // one per current track, in order
    EXPECT_EQ(clips_of(got[0]), QStringList{p + "/a/1.mp4"});  // the vanished clip is gone
    EXPECT_EQ(got[0]["count"], 1);
    EXPECT_EQ(got[0]["take"], 2);  // the operator's settings stay
    EXPECT_EQ(got[1]["name"], "gone");
    EXPECT_EQ(got[1]["clips"], Json::array());
    EXPECT_EQ(got[1]["count"], 0);
}

TEST(RefillRefresh, AdmitsOnlySettledNewClipsAfterTheKnownOnes)
{
    TempDir d;
    const QString p = d.path();
    for (const char* f : {"a/a1.mp4", "b/b1.mp4", "c/c1.mp4"})
        d.write(f, "known");
    const Json tracks = Json::array({
        Json{{"name", "a"}, {"path", u8(p + "/a")}, {"clips", list({p + "/a/a1.mp4"})}, {"count", 1}},
        Json{{"name", "b"}, {"path", u8(p + "/b")}, {"clips", list({p + "/b/b1.mp4"})}, {"count", 1}},
        Json{{"name", "c"}, {"path", u8(p + "/c")}, {"clips", list({p + "/c/c1.mp4"})}, {"count", 1},
             {"picked", list({p + "/c/c1.mp4"})}},
    });
    const auto w = worker(tracks, p, {"bad.mp4"});
    d.write("a/a0.mp4", QByteArray(1000, 'x'));  // settled; sorts before a1 yet comes after it
    d.write("a/a3.mp4", "growing");
    d.write("b/b0.mp4", "");                     // empty: never admitted
    d.write("b/bad.mp4", QByteArray(1000, 'x'));  // excluded: never brought back
    d.write("c/c2.mp4", QByteArray(1000, 'x'));  // not among the picks

    std::atomic<bool> grow{true};
    std::thread writer([&] {
        QFile f(p + "/a/a3.mp4");
        f.open(QIODevice::Append);
        while (grow) {
            f.write("more");
            f.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    QElapsedTimer clock;
    clock.start();
    const Json first = w->_refresh_refill_tracks(w->_scan_refill_sources());
    const qint64 waited = clock.elapsed();
    grow = false;
    writer.join();

    EXPECT_GE(waited, REFILL_SETTLE.count() - 50);
    EXPECT_LT(waited, 2 * REFILL_SETTLE.count());  // one wait for all four new clips, not a second
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(clips_of(first[0]), (QStringList{p + "/a/a1.mp4", p + "/a/a0.mp4"}));
    EXPECT_EQ(first[0]["count"], 2);
    EXPECT_EQ(clips_of(first[1]), QStringList{p + "/b/b1.mp4"});
    EXPECT_EQ(clips_of(first[2]), QStringList{p + "/c/c1.mp4"});

    // The next refill (the run has stored the refreshed tracks) admits the clip
    // that has stopped growing, after the known ones (those in folder order).
    const auto next = worker(first, p, {"bad.mp4"});
    const Json second = next->_refresh_refill_tracks(next->_scan_refill_sources());
    EXPECT_EQ(clips_of(second[0]), (QStringList{p + "/a/a0.mp4", p + "/a/a1.mp4", p + "/a/a3.mp4"}));
    EXPECT_EQ(clips_of(second[1]), QStringList{p + "/b/b1.mp4"});
    EXPECT_EQ(clips_of(second[2]), QStringList{p + "/c/c1.mp4"});
}
