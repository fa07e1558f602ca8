// The whole download against the local stand-in service: segments, resume
// after a server that went away, cancel, and every way the joined file is
// refused (which must leave nothing behind that a later start would run).

#include "updater_fixture.h"
#include "common/app_files.h"
#include "platform/disks.h"
#include "support/memory_disk.h"
#include "support/test_time.h"

#include <QFileInfo>

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

using namespace ovx;
using namespace ovx::test;
using ::testing::DoubleEq;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

const QString SIZE_MSG = QStringLiteral("文件大小不符，已删除，请重试");

// The first byte each "Range" header asks for.
std::vector<qint64> range_starts(const std::vector<QByteArray>& ranges)
{
    std::vector<qint64> out;
    for (const QByteArray& r : ranges)
        out.push_back(r.mid(6, r.indexOf('-') - 6).toLongLong());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST_F(UpdaterTest, FiveMegabytesInSixSegments)
{
    const QByteArray content = file_bytes(5 * 1000 * 1000);
    fake->serve_file("/setup.exe", content);
    const QString dest = setup_path(QStringLiteral("9.9.9"));
    std::atomic<qint64> last{0}, total_seen{-1};
    std::atomic<int> calls{0};
    const DownloadResult r = download(url("/setup.exe"), dest, content.size(), sha_of(content).toUpper(), THREADS,
                                      [&](qint64 d, qint64 t, double) {
                                          ++calls;
                                          if (d > last)
                                              last = d;
                                          total_seen = t;
                                      });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("下载完成"));
    EXPECT_EQ(read_all(dest), content);
    const auto segs = plan_segments(content.size(), THREADS);
    ASSERT_EQ(segs.size(), 6u);
    std::vector<QByteArray> want;
    for (const Segment& s : segs)
        want.push_back("bytes=" + QByteArray::number(s.start) + '-' + QByteArray::number(s.end));
    std::vector<QByteArray> got = fake->ranges("/setup.exe");
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(last.load(), content.size());
    EXPECT_EQ(total_seen.load(), content.size());
    EXPECT_GE(calls.load(), int(content.size() / CHUNK));
    // The installer and its record, nothing else.
    EXPECT_EQ(names(), QStringList({"Setup-Orlavex-v9.9.9.exe", "Setup-Orlavex-v9.9.9.exe.sha256"}));
    EXPECT_EQ(read_all(dest + ".sha256"), sha_of(content).toLatin1() + " 5000000\n");
    EXPECT_TRUE(installer_verified(dest));

    // Again: complete already, no request.
    fake->clear_log();
    const DownloadResult again = download(url("/setup.exe"), dest, content.size(), sha_of(content));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.message, QStringLiteral("已存在完整安装包"));
    EXPECT_EQ(fake->count("/setup.exe"), 0);
}

TEST_F(UpdaterTest, ServerGoneHalfwayThenOnlyTheMissingRangesAreAsked)
{
    const QByteArray content = file_bytes(5 * 1000 * 1000, 11);
    fake->serve_file("/setup.exe", content, {.chunk_bytes = 16384, .chunk_delay_ms = 30});
    const QString dest = setup_path(QStringLiteral("9.9.9"));
    std::atomic<qint64> done{0};
    auto run = std::async(std::launch::async, [&] {
        return download(url("/setup.exe"), dest, content.size(), sha_of(content), THREADS,
                        [&](qint64 d, qint64, double) {
                            if (d > done)
                                done = d;
                        });
    });
    const auto until = std::chrono::steady_clock::now() + test_limit(std::chrono::seconds(60));
    while (done < content.size() / 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fake.reset();  // the server stops
    const DownloadResult first = run.get();
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.message, NET_MSG);
    EXPECT_FALSE(QFileInfo::exists(dest));

    // What the parts hold now is a prefix of each segment.
    const auto segs = plan_segments(content.size(), THREADS);
    std::vector<qint64> resume;
    qint64 kept = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const QByteArray part = read_all(dest + ".part" + QString::number(i));
        const qint64 len = segs[i].end - segs[i].start + 1;
        ASSERT_LE(part.size(), len);
        EXPECT_EQ(part, content.mid(segs[i].start, part.size())) << i;
        kept += part.size();
        if (part.size() < len)
            resume.push_back(segs[i].start + part.size());
    }
    EXPECT_GT(kept, 0);
    EXPECT_FALSE(resume.empty());

    fake = std::make_unique<FakeService>();
    fake->serve_file("/setup.exe", content);
    configure_service(ServiceConfig{fake->origin(), fake->ca_file()});
    std::atomic<qint64> first_report{-1};
    const DownloadResult second = download(url("/setup.exe"), dest, content.size(), sha_of(content), THREADS,
                                           [&](qint64 d, qint64, double) {
                                               qint64 none = -1;
                                               first_report.compare_exchange_strong(none, d);
                                           });
    EXPECT_TRUE(second.ok) << second.message.toStdString();
    EXPECT_EQ(range_starts(fake->ranges("/setup.exe")), resume);
    EXPECT_EQ(read_all(dest), content);
    EXPECT_EQ(names(), QStringList({"Setup-Orlavex-v9.9.9.exe", "Setup-Orlavex-v9.9.9.exe.sha256"}));
    EXPECT_GT(first_report.load(), 0);  // the resumed bytes are counted first
}

TEST_F(UpdaterTest, RefusedFilesLeaveAnEmptyFolder)
{
    const QByteArray content = file_bytes(1200000, 3);
    fake->serve_file("/good", content);
    fake->serve_file("/flipped", content, {.flip_byte_at = 700001});
    const struct {
        const char* name;
        const char* path;
        QString sha;
        QByteArray part0;  // left from an earlier run
        QString message;
    } rows[] = {
        {"a flipped byte", "/flipped", sha_of(content), {}, DIGEST_MSG},
        {"no digest", "/good", QString(), {}, DIGEST_MSG},
        {"a digest that is not 64 hex digits", "/good", sha_of(content).left(63), {}, DIGEST_MSG},
        {"a part longer than its segment", "/good", sha_of(content), QByteArray(300010, 'x'), SIZE_MSG},
    };
    for (const auto& r : rows) {
        const QString dest = setup_path(QStringLiteral("9.9.9"));
        if (!r.part0.isEmpty())
            home.write(QStringLiteral("Orlavex/update/Setup-Orlavex-v9.9.9.exe.part0"), r.part0);
        const DownloadResult res = download(url(r.path), dest, content.size(), r.sha);
        EXPECT_FALSE(res.ok) << r.name;
        EXPECT_EQ(res.message, r.message) << r.name;
        EXPECT_EQ(names(), QStringList()) << r.name;
        EXPECT_EQ(find_downloaded(QStringLiteral("1.0")), std::nullopt) << r.name;
    }
    // An old, wrong installer at the destination goes too.
    const QString dest = put_installer(QStringLiteral("9.9.9"), "stale", false);
    EXPECT_EQ(download(url("/flipped"), dest, content.size(), sha_of(content)).message, DIGEST_MSG);
    EXPECT_EQ(names(), QStringList());
}

TEST_F(UpdaterTest, UnknownSizeIsOneOpenSegmentAndTheDigestDecides)
{
    const QByteArray content = file_bytes(700000, 5);
    fake->serve_file("/nolen", content, {.no_content_length = true});
    const QString dest = setup_path(QStringLiteral("2.0"));
    std::vector<qint64> totals;
    std::mutex mu;
    const DownloadResult r = download(url("/nolen"), dest, 0, sha_of(content), THREADS, [&](qint64, qint64 t, double) {
        std::lock_guard lk(mu);
        totals.push_back(t);
    });
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(fake->ranges("/nolen"), (std::vector<QByteArray>{"", "bytes=0-4611686018427387904"}));
    EXPECT_EQ(read_all(dest), content);
    for (qint64 t : totals)
        EXPECT_EQ(t, 0);
}

TEST_F(UpdaterTest, CancelKeepsThePartsAndTheNextRunResumes)
{
    const QByteArray content = file_bytes(2000000, 9);
    fake->serve_file("/slow", content, {.chunk_bytes = 8192, .chunk_delay_ms = 20});
    const QString dest = setup_path(QStringLiteral("3.0"));
    CancelEvent cancel;
    std::atomic<qint64> done{0};
    const DownloadResult r = download(url("/slow"), dest, content.size(), sha_of(content), THREADS,
                                      [&](qint64 d, qint64, double) {
                                          if ((done = std::max(done.load(), d)) > 300000)
                                              cancel.set();
                                      },
                                      &cancel);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("已取消"));
    EXPECT_FALSE(QFileInfo::exists(dest));
    qint64 kept = 0;
    for (int i = 0; i < 6; ++i)
        kept += QFileInfo(dest + ".part" + QString::number(i)).size();
    EXPECT_GT(kept, 300000);

    fake->serve_file("/fast", content);
    const DownloadResult again = download(url("/fast"), dest, content.size(), sha_of(content));
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(read_all(dest), content);
    qint64 asked = 0;
    for (const QByteArray& h : fake->ranges("/fast")) {
        const qsizetype dash = h.indexOf('-');
        asked += h.mid(dash + 1).toLongLong() - h.mid(6, dash - 6).toLongLong() + 1;
    }
    EXPECT_EQ(asked, content.size() - kept);
}

TEST_F(UpdaterTest, OneSegmentFailingKeepsEveryPart)
{
    const QByteArray content = file_bytes(1572864, 13);
    // The fourth segment's range always fails; the others complete.
    fake->serve_file("/f", content, {.adjust = [](const FakeRequest& q, FakeReply& r) {
                         if (q.header("Range").value_or("").startsWith("bytes=786432-"))
                             r = FakeReply::text("busy", 503);
                     }});
    const QString dest = setup_path(QStringLiteral("4.0"));
    EXPECT_EQ(download(url("/f"), dest, content.size(), sha_of(content)).message, NET_MSG);
    EXPECT_THAT(paused(), ElementsAre(DoubleEq(1.2), DoubleEq(2.4), DoubleEq(3.6)));
    EXPECT_THAT(names(), ElementsAre("Setup-Orlavex-v4.0.exe.part0", "Setup-Orlavex-v4.0.exe.part1",
                                     "Setup-Orlavex-v4.0.exe.part2", "Setup-Orlavex-v4.0.exe.part4",
                                     "Setup-Orlavex-v4.0.exe.part5"));

    // An error that escapes a worker (here from its pause) counts as a failed
    // segment: the short part is never joined.
    updater::detail::pause_hook = [](double) { throw std::runtime_error("boom"); };
    QFile::remove(dest + ".part4");
    EXPECT_EQ(download(url("/f"), dest, content.size(), sha_of(content)).message, NET_MSG);
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_FALSE(QFileInfo::exists(dest + ".partjoin"));

    fake->serve_file("/f", content);
    fake->clear_log();
    EXPECT_TRUE(download(url("/f"), dest, content.size(), sha_of(content)).ok);
    EXPECT_EQ(fake->ranges("/f"), (std::vector<QByteArray>{"bytes=786432-1048575"}));
}

TEST_F(UpdaterTest, PlainHttpAndRedirects)
{
    const QByteArray content = file_bytes(300000, 17);
    fake->serve_file("/setup.exe", content);
    FakeService plain(FakeService::Options{.tls = false});
    plain.route("GET", "/go", [&](const FakeRequest&) {
        FakeReply r;
        r.status = 302;
        r.headers.emplace_back("Location", (fake->origin() + QStringLiteral("/setup.exe")).toUtf8());
        return r;
    });
    plain.serve_file("/plain.exe", content);
    const QString dest = setup_path(QStringLiteral("5.0"));
    EXPECT_TRUE(download(plain.origin() + QStringLiteral("/go"), dest, 0, sha_of(content)).ok);
    EXPECT_EQ(read_all(dest), content);
    QFile::remove(dest);
    EXPECT_TRUE(download(plain.origin() + QStringLiteral("/plain.exe"), dest, 0, sha_of(content)).ok);
    QFile::remove(dest);
    // Another scheme is nothing to download from: the probe finds no size, the
    // segment fails, and with nothing on disk the message says why.
    EXPECT_EQ(download(QStringLiteral("file:///etc/passwd"), dest, 0, sha_of(content)).message,
              QStringLiteral("没下到安装包：下载地址用不了（unknown url type: file:///etc/passwd）"));
}

// A manifest without a size leaves the download to what the server sends: a
// body without end is stopped at the bound and nothing over it is kept, a
// part a build without the bound left is removed, and a size announced over
// the bound is not downloaded at all.
TEST_F(UpdaterTest, NothingOverTheInstallerBoundIsDownloadedOrKept)
{
    const qint64 bound = qint64(1) << 20;
    fake->route("GET", "/endless", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(QByteArray(65536, 'j'));
        r.endless = true;
        return r;
    });
    const QString dest = setup_path(QStringLiteral("6.0"));
    const DownloadResult r = download(url("/endless"), dest, 0, sha_of("x"), THREADS, {}, nullptr, bound);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("下载服务器发来的超过了 1.0 MB 还没完，不像是安装包：已停止并删除下载的部分"));
    EXPECT_EQ(names(), QStringList());

    // Announced over the bound (by the manifest, or by the server when the
    // manifest says nothing): refused before a byte of the body.
    fake->route("GET", "/big", [](const FakeRequest&) {
        FakeReply r = FakeReply::text("x");
        r.headers.emplace_back("Content-Length", "3221225472");
        return r;
    });
    fake->clear_log();
    EXPECT_EQ(download(url("/big"), dest, 3 * bound, sha_of("x"), THREADS, {}, nullptr, bound).message,
              QStringLiteral("更新清单说安装包有 3.0 MB，超过了 1.0 MB 的上限，不像是安装包，没有下载"));
    EXPECT_EQ(fake->requests().size(), 0u);
    EXPECT_EQ(download(url("/big"), dest, 0, sha_of("x"), THREADS, {}, nullptr, bound).message,
              QStringLiteral("下载服务器说安装包有 3.0 GB，超过了 1.0 MB 的上限，不像是安装包，没有下载"));
    EXPECT_EQ(fake->count("/big"), 1);  // the probe alone
    EXPECT_EQ(names(), QStringList());

    // A part kept over the real bound (sparse: it takes no room) goes, and
    // the download starts afresh.
    const QByteArray content = file_bytes(400000, 21);
    fake->serve_file("/setup.exe", content);
    {
        QFile f(dest + ".part0");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(MAX_INSTALLER_BYTES + 1));
    }
    const DownloadResult fresh = download(url("/setup.exe"), dest, content.size(), sha_of(content));
    EXPECT_TRUE(fresh.ok) << fresh.message.toStdString();
    EXPECT_EQ(read_all(dest), content);
}

// A server that ignores "Range" answers every later segment with the whole
// file: the download takes the file in one stream from its start instead. A
// stream of such a server that breaks off cannot be resumed, and says so.
TEST_F(UpdaterTest, AServerThatDoesNotResumeGetsTheFileInOneStream)
{
    const QByteArray content = file_bytes(1500000, 23);
    fake->serve_file("/whole.exe", content, {.ignore_range = true});
    const QString dest = setup_path(QStringLiteral("7.0"));
    const DownloadResult r = download(url("/whole.exe"), dest, content.size(), sha_of(content));
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(read_all(dest), content);
    EXPECT_EQ(fake->ranges("/whole.exe").back(), "bytes=0-1499999");
    EXPECT_TRUE(paused().empty());

    fake->serve_file("/whole-cut.exe", content, {.ignore_range = true, .cut_after = 200000});
    QFile::remove(dest);
    QFile::remove(dest + ".sha256");
    const DownloadResult cut = download(url("/whole-cut.exe"), dest, content.size(), sha_of(content));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.message,
              QStringLiteral("下载中断了：下载服务器不支持断点续传，已下的部分接不上，重试会从头开始"));
    EXPECT_EQ(names(), QStringList());
}

// Each way a download server's answer is not the announced file says what
// it is, and leaves no part a retry could not use.
TEST_F(UpdaterTest, TextsSayWhatWasWrongWithTheServersAnswer)
{
    const QByteArray content = file_bytes(600000, 25);
    fake->serve_file("/gzip.exe", content, {.headers = {{"Content-Encoding", "gzip"}}});
    fake->serve_file("/short.exe", content.left(500000));
    FakeHeaders many;
    for (int i = 0; i < 40000; ++i)
        many.emplace_back("X-" + QByteArray::number(i), "v");
    fake->serve_file("/many.exe", content, {.headers = many});
    fake->serve_file("/long.exe", content, {.headers = {{"X-Long", QByteArray(300000, 'a')}}});
    const struct {
        const char* name;
        QByteArray path;
        const char* message;
    } rows[] = {
        {"an encoded body", "/gzip.exe",
         "没下到安装包：下载服务器把安装包编码后才发（Content-Encoding: gzip），收到的不是文件本身"},
        {"a file smaller than announced", "/short.exe",
         "文件大小不符：下载服务器上的安装包比更新清单说的小（500000 字节），更新清单说是 600000 字节，已删除下载的部分，请稍后再试"},
        {"40,000 headers", "/many.exe",
         "没下到安装包：下载服务器的回复格式不对或过大（reply too large: the headers from 127.0.0.1 exceed 262144 bytes）"},
        {"a 300 KB header line", "/long.exe",
         "没下到安装包：下载服务器的回复格式不对或过大（reply too large: a header line from 127.0.0.1 is longer than 102400 bytes）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dest = setup_path(QStringLiteral("8.0"));
        const DownloadResult r = download(url(row.path), dest, content.size(), sha_of(content));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, QString::fromUtf8(row.message));
        EXPECT_EQ(names(), QStringList());
        EXPECT_TRUE(paused().empty());
    }
}

// The update folder's disk fills (the installer's parts, or their joined
// copy beside them): a full disk with where and how much, not the network;
// what is whole is kept, and once there is room the download ends from there.
TEST_F(UpdaterTest, AFullDiskIsSaidAsAFullDiskWithWhereAndHowMuch)
{
    const QByteArray content = file_bytes(1572864, 29);  // six segments of 256 KiB
    fake->serve_file("/setup.exe", content);
    const struct {
        const char* name;
        qint64 room;          // bytes left free on the disk before the download
        bool parts_whole;     // every part fits, only the joined copy does not
    } rows[] = {
        {"the parts do not fit", 512 * 1024, false},
        {"the joined copy does not fit", 2 * 1024 * 1024, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MemoryDisk disk(folder(), {.kib = 4096, .mode = "0700"});
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a memory disk here (" << disk.why() << ")";
        const QString dest = setup_path(QStringLiteral("9.9.9"));
        {
            // Written, not sized: a memory disk holds no room for a hole.
            QFile filler(folder() + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const qint64 take = qint64(platform::disk_free(folder()).value_or(0)) - row.room;
            ASSERT_EQ(filler.write(QByteArray(take, 'x')), take);
        }
        const DownloadResult r = download(url("/setup.exe"), dest, content.size(), sha_of(content));
        EXPECT_FALSE(r.ok);
        const QString head = "安装包写不进去：下载文件夹 " + folder() + " 所在的磁盘满了（只剩 ";
        EXPECT_TRUE(r.message.startsWith(head)) << r.message.toStdString();
        const qint64 kept = kept_part_bytes(dest);
        const QString need = human_size(double(content.size() - kept + content.size()));
        EXPECT_TRUE(r.message.endsWith("，下完还需要 " + need + " 的空间） —— 腾出空间后点重试")) << r.message.toStdString();
        EXPECT_EQ(kept == content.size(), row.parts_whole) << kept;
        EXPECT_GT(kept, 0);
        EXPECT_FALSE(QFileInfo::exists(dest + ".partjoin"));
        EXPECT_TRUE(paused().empty());  // no try waits for room that does not come
        EXPECT_TRUE(QString::fromUtf8(read_all(UI_LOG_FILE())).contains("[WARN] 更新下载 | " + r.message));

        // Room made: only what is missing is asked for.
        QFile::remove(folder() + "/filler");
        fake->clear_log();
        const DownloadResult again = download(url("/setup.exe"), dest, content.size(), sha_of(content));
        EXPECT_TRUE(again.ok) << again.message.toStdString();
        if (row.parts_whole) {
            EXPECT_EQ(fake->count("/setup.exe"), 0);
        }
        EXPECT_EQ(read_all(dest), content);
        QFile::remove(dest);
        QFile::remove(dest + ".sha256");
    }
}
