// Normalisation batches with the real ffmpeg, ffprobe and libx264: a mixed
// folder in place, a rotation batch into an export root, a stop while clips
// convert, and a folder whose encodes all fail.
#include "common/values.h"
#include "config/run_tool.h"
#include "engine/normalize/ref_fps.h"
#include "engine/normalize/standard.h"
#include "modules/asset_normalize/clip_probe.h"
#include "modules/asset_normalize/convert.h"
#include "modules/asset_normalize/run_thread.h"
#include "platform/tree_kill.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "modules/asset_normalize/norm_test_files.h"
#include "support/test_time.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace ovx;
using namespace ovx::asset_normalize;
using test::ClipSpec;
using test::TempDir;
using test::hashes;
using test::md5;
using test::media_children;
using test::put;
using test::small_clip;
using test::standard_clip;

namespace {

// Runs whole batches on a real RunTh thread and checks what they leave on disk. Each test fills a
// temporary folder with generated clips, hashes the files, connects a Finished record through
// watch before the thread starts, and waits for the thread to end. The totals in Finished are then
// compared with the mix of clips put in. Converted clips are probed again and must give no reasons
// against the standard, while untouched ones must keep their hash. The fixture resets the shared
// target settings and lends every batch its own fingerprint store, so a test can read back what
// the batch learned.
QStringList temp_products(const QString& dir)
{
    QStringList out;
    // Hidden is asked for because a plain Files filter passes over names that start with a dot,
    // and a leftover under such a name would go unnoticed.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.toLower().endsWith(".ovx_tmp.mp4"))
            out << p;
    }
    return out;
}

// Totals of one batch, written by the signal handlers and read by the test. v stays empty until
// finished_all arrives, which lets a test tell a batch that never reported from one that reported
// zeros. The tuple holds converted, skipped, failed, aborted and seconds, in that order.
struct Finished {
    std::mutex mu;
    std::optional<std::tuple<int, int, int, bool, double>> v;
    int progress = 0;
};

// Must be called before th.start(), or early signals are lost. The direct connections run the
// handlers in the thread that emits, so the test thread needs no event loop to receive them; that
// is also why each handler takes the mutex.
void watch(RunTh& th, Finished& f)
{
    QObject::connect(&th, &RunTh::finished_all, &th, [&f](int a, int b, int c, bool d, double e) {
        std::lock_guard lock(f.mu);
        f.v = std::make_tuple(a, b, c, d, e);
    }, Qt::DirectConnection);
    QObject::connect(&th, &RunTh::progress, &th, [&f](int, int, const QString&) {
        std::lock_guard lock(f.mu);
        ++f.progress;
    }, Qt::DirectConnection);
}

class BatchE2E : public ::testing::Test {
protected:
    // These settings are global to the process, so they are set again before each test and no test
    // depends on what ran earlier. The fingerprint key looked up in the first test is made of
    // these same numbers.
    void SetUp() override
    {
        normalize::set_target(1080, 1920);
        normalize::set_fps(30);
        normalize::set_bitrate(5000);
    }
    // Standard clips are built here, outside the folders a batch scans, so the source of a copy is
    // never counted as a clip of the batch.
    TempDir scratch;
    test::ScopedBaseDir base;
    normalize::FingerprintStore store{{QString(), QString()}};
    // Passes the store by address. The batch therefore writes into the fixture's own object, and
    // the test can load the fingerprints from it afterwards.
    RunSeams seams()
    {
        RunSeams s;
        s.fp_store = &store;
        return s;
    }
};

}  // namespace

TEST_F(BatchE2E, AMixedFolderInPlace)
{
    TempDir d;
    const QString folder = d.file("mixed");
    const QString std_clip = standard_clip(scratch);
    for (const char* n : {"s1.mp4", "s2.mp4", "s3.mp4"})
        put(std_clip, folder + "/" + n);
    put(test::make_clip(small_clip()), folder + "/v1.mp4");
    put(test::make_clip(small_clip(1.2)), folder + "/v2.mp4");
    d.write("mixed/junk.mp4", QByteArray(30000, '\x5c'));
    d.write("mixed/empty.mp4", QByteArray());
    d.write("mixed/x.ovx_tmp.mp4", "left by an interrupted run");
    // Taken after all eight files are in place and before the batch starts, so any later
    // difference is the batch's doing.
    auto before = hashes(folder);

    RunTh th({folder}, false, d.file("home"), true, 0, {}, false, nullptr, seams());
    Finished f;
    watch(th, f);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(600000)));
    ASSERT_TRUE(f.v);
    const auto [ok, skip, fail, aborted, secs] = *f.v;
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(skip, 3);
    EXPECT_EQ(fail, 0);
    EXPECT_FALSE(aborted);
    EXPECT_GT(secs, 0.0);
    // The junk and the empty file count here and not under fail. With 2 converted and 3 skipped
    // that makes 7 of the 8 files; the leftover temporary file is in none of the totals.
    EXPECT_EQ(th.badskip.load(), 2);

    for (const char* n : {"v1.mp4", "v2.mp4"}) {
        const QString p = folder + "/" + n;
        // The second argument asks for no fresh probe and the third keeps the card cache out, so
        // the answer describes the file now on disk.
        const auto info = probe(p, false, false);
        ASSERT_TRUE(info) << n;
        EXPECT_EQ(clip_reasons(*info, nullptr, nullptr, p), QStringList()) << n;
        EXPECT_NE(md5(p), before[p]);
    }
    for (const char* n : {"s1.mp4", "s2.mp4", "s3.mp4", "junk.mp4", "empty.mp4"})
        EXPECT_EQ(md5(folder + "/" + n), before[folder + "/" + n]) << n;
    // x.ovx_tmp.mp4 was put here before the run, so an empty list also shows that the batch
    // removed that older leftover.
    EXPECT_TRUE(temp_products(folder).isEmpty());
    const Json fps = store.load(d.file("home"));
    // An assertion and not an expectation, because the next line indexes a const object, which
    // requires the key to exist.
    ASSERT_TRUE(fps.contains("1080x1920|30|main|30|5000")) << fps.dump();
    EXPECT_FALSE(fps["1080x1920|30|main|30|5000"].empty());
}

TEST_F(BatchE2E, RotationIntoTheExportRoot)
{
    TempDir d;
    const QString folder = d.file("Trip");
    const ClipSpec wide = test::clip_spec(1.0, [](ClipSpec& s) {
        s.width = 1280;
        s.height = 720;
    });
    put(test::make_clip(wide), folder + "/wide.mp4");
    put(standard_clip(scratch), folder + "/tall.mp4");
    put(test::make_clip(wide), d.file("loose/single.mp4"));
    // Hashed while only the three sources exist under this folder. The export root and the home
    // folder lie below it too but come later, so they are not in the map.
    const auto before = hashes(d.path());
    const QString out = d.file("export");

    // Rotation code 2 is the one labelled 逆时针90 in the output paths below; the folder and the
    // loose file are two separate targets of one batch.
    RunTh th({folder, d.file("loose/single.mp4")}, false, d.file("home"), true, 2, out, true, nullptr, seams());
    Finished f;
    watch(th, f);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(600000)));
    ASSERT_TRUE(f.v);
    EXPECT_EQ(std::get<0>(*f.v), 2);
    EXPECT_EQ(std::get<1>(*f.v), 1);  // the portrait clip meets the standard and is not turned
    EXPECT_EQ(std::get<2>(*f.v), 0);
    const QString turned = out + "/Trip_逆时针90/wide.mp4";
    // A loose file has no folder to take a name from, so it goes into a dated, numbered folder;
    // the export root is new, hence number 01.
    const QString single = out + "/单文件_逆时针90/" + QDate::currentDate().toString("yyyy-MM-dd") + "_01/single.mp4";
    ASSERT_TRUE(QFileInfo::exists(turned));
    ASSERT_TRUE(QFileInfo::exists(single));
    // A skipped clip is not copied to the export root either.
    EXPECT_FALSE(QFileInfo::exists(out + "/Trip_逆时针90/tall.mp4"));
    for (const QString& p : {turned, single}) {
        const auto info = probe(p, false, false);
        ASSERT_TRUE(info);
        // The 1280x720 source is landscape; a stored size of 1080x1920 shows the picture itself
        // was turned and scaled.
        EXPECT_EQ((*info)["w"], 1080);
        EXPECT_EQ((*info)["h"], 1920);
    }
    for (const auto& [p, h] : before)
        EXPECT_EQ(md5(p), h) << p.toStdString();
    EXPECT_TRUE(temp_products(d.path()).isEmpty());
}

TEST_F(BatchE2E, StopWhileClipsConvert)
{
    TempDir d;
    const QString folder = d.file("many");
    // Six clips of three seconds give the parallel phase enough work to still be busy when the
    // stop comes.
    const QString src = test::make_clip(small_clip(3.0));
    for (int i = 0; i < 6; ++i)
        put(src, folder + QStringLiteral("/c%1.mp4").arg(i));
    const auto before = hashes(folder);

    RunTh th({folder}, false, d.file("home"), true, 0, {}, false, nullptr, seams());
    Finished f;
    watch(th, f);
    th.start();
    // Wait until the parallel phase converts: the warm-up has reported its clip
    // (progress 3: scan, warm-up note, its result) and a job holds an encoder.
    bool converting = false;
    // Polls in steps of 10 ms, 6000 rounds at most, which is about a minute of sleeping.
    for (int i = 0; i < 60000 && !converting; i += 10) {
        {
            // The inner block releases the mutex before the sleep. Held across it, the lock would
            // stall the batch's own threads in the progress handler.
            std::lock_guard lock(f.mu);
            converting = f.progress >= 3 && th.running_jobs() > 0 && !th._preheating.load();
        }
        if (!converting)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (f.v)
            break;
    }
    ASSERT_TRUE(converting) << "the batch ended before its parallel phase converted";
    th.stop();
    // Once the batch has wound down no encoder or probe of it is left. Not
    // sooner: a job that had just passed its stop check starts its encoder
    // after Stop's kill and kills it itself on its next look at the flag,
    // which on a loaded machine can come seconds later.
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(120000)));
    EXPECT_EQ(media_children(), 0);
    ASSERT_TRUE(f.v);
    EXPECT_TRUE(std::get<3>(*f.v));
    // After a stop each clip must be either untouched or a complete product. Equal hashes settle
    // the first case; any changed file has to probe and meet the standard, which a half-written
    // one would not.
    for (const auto& [p, h] : before) {
        if (md5(p) == h)
            continue;
        const auto info = probe(p, false, false);
        ASSERT_TRUE(info) << p.toStdString();
        EXPECT_EQ(clip_reasons(*info, nullptr, nullptr, p), QStringList()) << p.toStdString();
    }
    EXPECT_TRUE(temp_products(folder).isEmpty());
}

TEST_F(BatchE2E, EncodesThatKeepFailingAbortTheBatch)
{
    TempDir d;
    const QString folder = d.file("cut");
    // A valid header (the index at the front) over a payload that is cut and
    // overwritten: the records read, the encodes fail.
    const QString whole = test::make_clip(test::clip_spec(3.0, [](ClipSpec& s) {
        s.width = 720;
        s.height = 1280;
        s.faststart = true;
    }));
    QByteArray bytes = test::read_all(whole);
    const qsizetype mdat = bytes.indexOf("mdat");
    // indexOf gives -1 when the tag is missing, and the loop below would then start at byte 3 and
    // destroy the header it is meant to keep.
    ASSERT_GT(mdat, 0);
    bytes.truncate(bytes.size() / 2);
    // Starts behind the four letters of the tag, so the index in front of it stays intact. The
    // filler is the low byte of i * 7919: position 1000 gives 7919000, low byte 152. As 7919 is
    // odd, 256 neighbouring positions get 256 different values, and every run writes the same
    // bytes.
    for (qsizetype i = mdat + 4; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) & 0xff);
    for (int i = 0; i < 10; ++i)
        d.write(QStringLiteral("cut/c%1.mp4").arg(i), bytes);
    const auto before = hashes(folder);

    RunTh th({folder}, false, d.file("home"), true, 0, {}, false, nullptr, seams());
    Finished f;
    watch(th, f);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(600000)));
    ASSERT_TRUE(f.v);
    EXPECT_TRUE(std::get<3>(*f.v));
    EXPECT_EQ(std::get<0>(*f.v), 0);
    EXPECT_GE(std::get<2>(*f.v), 9);
    // The abort flag alone would not tell which rule fired: with ten clips done, the rule for more
    // than half failed could stop the batch too. The log text pins it to the run of eight
    // failures.
    EXPECT_TRUE(QString::fromUtf8(test::read_all(base.file("ovx_ui.log"))).contains("整批自动中止：连续 8 条都失败"));
    for (const auto& [p, h] : before)
        EXPECT_EQ(md5(p), h) << p.toStdString();
    EXPECT_TRUE(temp_products(folder).isEmpty());
}

// What is no video keeps its bytes and is listed as such; a raw stream with
// no stated length converts once its product is as long as it decodes to; a
// name of 250 bytes converts in place under that name.
TEST_F(BatchE2E, NonVideosStayAndLongNamesConvert)
{
    TempDir d;
    const QString folder = d.file("odd");
    // ffmpeg does not create the folder of its output file, so it has to exist first.
    QDir().mkpath(folder);
    RunSpec rs;
    rs.timeout_ms = ovx::test::test_limit_ms(120000);
    // The explicit -f image2 is needed because ffmpeg would otherwise choose the MP4 format from
    // the file's extension.
    ASSERT_TRUE(run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1",
                                    "-f", "image2", "-c:v", "mjpeg", folder + "/picture.mp4"},
                         rs)
                    .ok());
    d.write("odd/notes.mp4", "a shopping list, not a clip\n");
    // An H.264 stream without a container: no stated length.
    ASSERT_TRUE(run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
                                    "-c:v", "libx264", "-preset", "veryfast", "-f", "h264", folder + "/raw.mp4"},
                         rs)
                    .ok());
    // 82 characters of three bytes and ".mp4": 250 bytes.
    const QString long_name = QString(82, QChar(0x957F)) + ".mp4";
    // Many Linux file systems limit a name to 255 bytes. Replacing .mp4 by .ovx_tmp.mp4 would give
    // 246 + 12 = 258, so a temporary name cannot simply be built from this one.
    ASSERT_EQ(QFile::encodeName(long_name).size(), 250);
    put(test::make_clip(small_clip()), folder + "/" + long_name);
    const auto before = hashes(folder);

    RunTh th({folder}, false, d.file("home"), true, 0, {}, false, nullptr, seams());
    Finished f;
    watch(th, f);
    std::map<QString, std::pair<QString, QString>> done;  // file name -> status, reason
    // Shares the mutex of Finished, since this handler also runs in the emitting thread.
    QObject::connect(&th, &RunTh::file_done, &th, [&](const QString& p, const QString& st, const QString& why) {
        std::lock_guard lock(f.mu);
        done[QFileInfo(p).fileName()] = {st, why};
    }, Qt::DirectConnection);
    th.start();
    ASSERT_TRUE(ovx::test::wait_thread(th, std::chrono::milliseconds(600000)));
    ASSERT_TRUE(f.v);
    const auto [ok, skip, fail, aborted, secs] = *f.v;
    EXPECT_EQ(ok, 2) << done[long_name].second.toStdString() << " / " << done["raw.mp4"].second.toStdString();
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(th.badskip.load(), 2);

    // The clip is announced as failed with its reason although the fail total is 0: an unusable
    // clip is listed for the operator but counted in badskip.
    EXPECT_EQ(done["picture.mp4"], std::make_pair(QString("failed"), QString("不是视频（jpeg 图片）")));
    EXPECT_EQ(done["notes.mp4"].first, "failed");
    for (const char* n : {"picture.mp4", "notes.mp4"})
        EXPECT_EQ(md5(folder + "/" + n), before.at(folder + "/" + n)) << n;
    // Only the start of the status is compared, as a conversion may carry a suffix, for instance
    // converted·CPU.
    for (const QString& n : {QString("raw.mp4"), long_name}) {
        EXPECT_TRUE(done[n].first.startsWith("converted")) << n.toStdString() << ": " << done[n].second.toStdString();
        const auto info = probe(folder + "/" + n, false, false);
        ASSERT_TRUE(info) << n.toStdString();
        EXPECT_EQ(clip_reasons(*info, nullptr, nullptr, folder + "/" + n), QStringList()) << n.toStdString();
    }
    // The source was generated as 2 seconds at 25 frames per second, 50 frames, so a product that
    // lost or repeated many of them would miss this range.
    EXPECT_NEAR((*probe(folder + "/raw.mp4", false, false))["dur"].get<double>(), 2.0, 0.1);
    EXPECT_TRUE(temp_products(folder).isEmpty());
}
