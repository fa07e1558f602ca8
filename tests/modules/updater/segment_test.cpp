// The building blocks of the download: the plan, the size probe, one segment
// into its part file, the progress counter and the file digest.

#include "updater_fixture.h"

#include "support/test_time.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

using namespace ovx;
using namespace ovx::test;
using ::testing::ElementsAre;
using ::testing::DoubleEq;
using updater::_download_segment;

namespace {

quint16 dead_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

const SegmentResult OK{true, {}};
const SegmentResult NET{false, QStringLiteral("net")};
const SegmentResult CANCEL{false, QStringLiteral("cancel")};

}  // namespace

TEST(UpdaterPlan, Segments)
{
    using S = std::vector<Segment>;
    EXPECT_EQ(plan_segments(0, 6), (S{{0, -1}}));
    EXPECT_EQ(plan_segments(262143, 6), (S{{0, 262142}}));
    EXPECT_EQ(plan_segments(524288, 6), (S{{0, 262143}, {262144, 524287}}));
    EXPECT_EQ(plan_segments(1572864, 6).size(), 6u);
    EXPECT_EQ(plan_segments(1572864, 6).back(), (Segment{5 * 262144, 1572863}));
    // One byte less: five segments of floor(size / 5), the last three bytes longer.
    const S five = plan_segments(1572863, 6);
    ASSERT_EQ(five.size(), 5u);
    EXPECT_EQ(five[0], (Segment{0, 314571}));
    EXPECT_EQ(five[4], (Segment{4 * 314572, 1572862}));
    EXPECT_EQ(five[4].end - five[4].start + 1, 314572 + 3);
    const S ten = plan_segments(10485760, 6);
    ASSERT_EQ(ten.size(), 6u);
    EXPECT_EQ(ten[5].end - ten[5].start + 1, 10485760 / 6 + 4);
    for (std::size_t i = 1; i < ten.size(); ++i)
        EXPECT_EQ(ten[i].start, ten[i - 1].end + 1);
    EXPECT_EQ(plan_segments(10485760, 0), (S{{0, 10485759}}));
    EXPECT_EQ(plan_segments(10485760, -3), (S{{0, 10485759}}));
}

TEST_F(UpdaterTest, ProbeReadsContentLengthAndNeverFails)
{
    const QByteArray content = file_bytes(300000);
    fake->serve_file("/f", content);
    fake->serve_file("/nolen", content, {.no_content_length = true});
    fake->serve_file("/empty", content, {.headers = {{"Content-Length", ""}}});
    fake->script("GET", "/err", {FakeReply::text("no", 500)});
    fake->serve_file("/slow", content, {.stall_after = 10});
    EXPECT_EQ(probe_size(url("/f")), 300000);
    EXPECT_EQ(fake->ranges("/f"), std::vector<QByteArray>{""});  // a plain GET
    EXPECT_EQ(fake->requests_to("/f")[0].header("User-Agent"), "Orlavex-Updater/1.0");
    EXPECT_EQ(probe_size(url("/nolen")), 0);
    EXPECT_EQ(probe_size(url("/empty")), 0);
    EXPECT_EQ(probe_size(url("/err")), 0);
    EXPECT_EQ(probe_size(QStringLiteral("https://127.0.0.1:%1/f").arg(dead_port())), 0);
    EXPECT_EQ(probe_size(QStringLiteral("ftp://127.0.0.1/f")), 0);
    // Headers in, body stalled: the size is there without waiting for the body.
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(probe_size(url("/slow")), 300000);
    EXPECT_LT(t.elapsed(), 15000);
}

TEST_F(UpdaterTest, SegmentResumesFromItsPartFile)
{
    const QByteArray content = file_bytes(600000);
    fake->serve_file("/f", content);
    const QString part = home.write(QStringLiteral("p.part1"), content.mid(262144, 100000));
    std::vector<qint64> blocks;
    EXPECT_EQ(_download_segment(url("/f"), part, 262144, 524287, [&](qint64 k) { blocks.push_back(k); }, nullptr), OK);
    EXPECT_EQ(fake->ranges("/f"), std::vector<QByteArray>{"bytes=362144-524287"});
    EXPECT_EQ(read_all(part), content.mid(262144, 262144));
    qint64 sum = 0;
    for (qint64 k : blocks) {
        EXPECT_LE(k, CHUNK);
        sum += k;
    }
    EXPECT_EQ(sum, 162144);

    // A complete part (or a longer one) asks for nothing.
    fake->clear_log();
    EXPECT_EQ(_download_segment(url("/f"), part, 262144, 524287, {}, nullptr), OK);
    const QString longer = home.write(QStringLiteral("p.part2"), QByteArray(300000, 'x'));
    EXPECT_EQ(_download_segment(url("/f"), longer, 262144, 524287, {}, nullptr), OK);
    EXPECT_EQ(fake->count("/f"), 0);

    // A one-byte segment asks for that byte alone.
    const QString one = home.file(QStringLiteral("p.part3"));
    EXPECT_EQ(_download_segment(url("/f"), one, 5000, 5000, {}, nullptr), OK);
    EXPECT_EQ(fake->ranges("/f"), std::vector<QByteArray>{"bytes=5000-5000"});
    EXPECT_EQ(read_all(one), content.mid(5000, 1));
}

TEST_F(UpdaterTest, OpenSegmentEndsWithTheBody)
{
    const QByteArray content = file_bytes(100000);
    fake->serve_file("/nolen", content, {.no_content_length = true});
    const QString part = home.file(QStringLiteral("o.part0"));
    EXPECT_EQ(_download_segment(url("/nolen"), part, 0, OPEN_END, {}, nullptr), OK);
    EXPECT_EQ(fake->ranges("/nolen"), std::vector<QByteArray>{"bytes=0-4611686018427387904"});
    EXPECT_EQ(read_all(part), content);

    // One without end stops at the bound, with no more than it on disk.
    fake->route("GET", "/endless", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(QByteArray(65536, 'e'));
        r.endless = true;
        return r;
    });
    const QString endless = home.file(QStringLiteral("e.part0"));
    const SegmentResult r =
        _download_segment(url("/endless"), endless, 0, OPEN_END, {}, nullptr, 3, updater::SegmentLimits{0, 300000});
    EXPECT_EQ(r.kind, QStringLiteral("bound"));
    EXPECT_LE(QFileInfo(endless).size(), 300000);
    EXPECT_EQ(fake->count("/endless"), 1);
}

TEST_F(UpdaterTest, EarlyEndsRetryAtOnceAndFailuresPause)
{
    const QByteArray content = file_bytes(300000);
    // Every body closes early without an error: three attempts, no pause,
    // each resuming where the last stopped.
    fake->serve_file("/cut", content, {.cut_after = 1000});
    const QString part = home.file(QStringLiteral("c.part0"));
    EXPECT_EQ(_download_segment(url("/cut"), part, 0, 262143, {}, nullptr), NET);
    EXPECT_EQ(fake->ranges("/cut"),
              (std::vector<QByteArray>{"bytes=0-262143", "bytes=1000-262143", "bytes=2000-262143"}));
    EXPECT_TRUE(paused().empty());
    EXPECT_EQ(read_all(part), content.left(3000));

    // Refusals and error statuses: 1.2, 2.4 and 3.6 s, the last one before
    // the result; nothing appended.
    fake->serve_file("/500", content, {.adjust = [](const FakeRequest&, FakeReply& r) {
                         r = FakeReply::text("oops", 500);
                     }});
    const QString refused = QStringLiteral("https://127.0.0.1:%1/f").arg(dead_port());
    for (const auto& [name, u] : {std::pair{"refused", refused}, std::pair{"500", url("/500")}}) {
        pauses.clear();
        const QString p = home.write(QStringLiteral("r.part1"), content.mid(262144, 10));
        EXPECT_EQ(_download_segment(u, p, 262144, 299999, {}, nullptr), NET) << name;
        EXPECT_THAT(paused(), ElementsAre(DoubleEq(1.2), DoubleEq(2.4), DoubleEq(3.6))) << name;
        EXPECT_EQ(read_all(p), content.mid(262144, 10)) << name;
    }

    // What no second try changes ends the segment at once, with its kind and
    // the operator's words: a server that does not resume, a body that is
    // not the file itself, a file of another size than announced.
    fake->serve_file("/whole", content, {.ignore_range = true});
    fake->serve_file("/elsewhere", content, {.adjust = [](const FakeRequest&, FakeReply& r) {
                         r.headers.back().second = "bytes 0-262143/300000";
                     }});
    fake->serve_file("/gzip", content, {.headers = {{"Content-Encoding", "gzip"}}});
    fake->serve_file("/short", content.left(280000));
    const struct {
        const char* name;
        QByteArray path;
        const char* kind;
        const char* cause;
    } finals[] = {
        {"200 to a later range", "/whole", "range", "下载服务器不支持断点续传"},
        {"Content-Range elsewhere", "/elsewhere", "range", "下载服务器没有从要的位置续传"},
        {"an encoded body", "/gzip", "bad", "下载服务器把安装包编码后才发（Content-Encoding: gzip），收到的不是文件本身"},
        {"a file smaller than announced", "/short", "size",
         "下载服务器上的安装包比更新清单说的小（280000 字节），更新清单说是 300000 字节"},
    };
    for (const auto& f : finals) {
        pauses.clear();
        fake->clear_log();
        const QString p = home.write(QStringLiteral("r.part1"), content.mid(262144, 10));
        const SegmentResult r = _download_segment(url(f.path), p, 262144, 299999, {}, nullptr, 3,
                                                  updater::SegmentLimits{300000});
        EXPECT_FALSE(r.ok) << f.name;
        EXPECT_EQ(r.kind, QString::fromUtf8(f.kind)) << f.name;
        EXPECT_EQ(r.cause, QString::fromUtf8(f.cause)) << f.name;
        EXPECT_EQ(fake->count(f.path), 1) << f.name;
        EXPECT_TRUE(paused().empty()) << f.name;
        EXPECT_EQ(read_all(p), content.mid(262144, 10)) << f.name;
    }
    // A 200 is fine for a range that starts at 0: only the segment's bytes are kept.
    const QString first = home.file(QStringLiteral("w.part0"));
    EXPECT_EQ(_download_segment(url("/whole"), first, 0, 262143, {}, nullptr), OK);
    EXPECT_EQ(read_all(first), content.left(262144));
}

// A server that takes the connection and then sends nothing is no server out
// of reach: the words say which of the two it was.
TEST_F(UpdaterTest, ASilentServerIsNotSaidToBeOutOfReach)
{
    fake->route("GET", "/silent", [](const FakeRequest&) { return FakeReply::silence(); });
    updater::SegmentLimits quick;
    quick.idle_s = 1;
    const struct {
        const char* name;
        QString url;
        const char* cause;
    } rows[] = {
        {"reached, then silent", url("/silent"), "下载服务器连上了，却一直没有发来数据（timed out: "},
        {"nothing listening", QStringLiteral("https://127.0.0.1:%1/f").arg(dead_port()), "连不上下载服务器（"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SegmentResult r =
            _download_segment(row.url, home.file(QStringLiteral("q.part0")), 0, 999, {}, nullptr, 1, quick);
        EXPECT_EQ(r, NET);
        EXPECT_TRUE(r.cause.startsWith(QString::fromUtf8(row.cause))) << r.cause.toStdString();
    }
}

TEST_F(UpdaterTest, UnreadablePartFailsTheSegmentWithoutARequest)
{
    fake->serve_file("/f", file_bytes(1000));
    const QString part = home.file(QStringLiteral("d.part0"));
    QDir().mkpath(part);  // a folder where the part belongs
    EXPECT_EQ(_download_segment(url("/f"), part, 0, 999, {}, nullptr), NET);
    EXPECT_EQ(fake->count("/f"), 0);
}

TEST_F(UpdaterTest, CancelBeforeAndDuringASegment)
{
    const QByteArray content = file_bytes(400000);
    fake->serve_file("/slow", content, {.chunk_bytes = 8192, .chunk_delay_ms = 30});
    fake->serve_file("/stall", content, {.stall_after = 5000});

    CancelEvent before;
    before.set();
    const QString p0 = home.write(QStringLiteral("s.part0"), "abc");
    EXPECT_EQ(_download_segment(url("/slow"), p0, 0, 399999, {}, &before), CANCEL);
    EXPECT_EQ(fake->count("/slow"), 0);
    EXPECT_EQ(read_all(p0), "abc");

    // Set while data arrives: stops after the current block, keeps what it wrote.
    CancelEvent during;
    std::atomic<qint64> got{0};
    const QString p1 = home.file(QStringLiteral("s.part1"));
    const auto r = _download_segment(
        url("/slow"), p1, 0, 399999,
        [&](qint64 k) {
            if ((got += k) >= 20000)
                during.set();
        },
        &during);
    EXPECT_EQ(r, CANCEL);
    EXPECT_EQ(QFileInfo(p1).size(), got.load());
    EXPECT_EQ(read_all(p1), content.left(got.load()));
    EXPECT_LT(got.load(), 400000);

    // A server gone quiet mid-body does not hold a cancel for its 30 s.
    CancelEvent stalled;
    const QString p2 = home.file(QStringLiteral("s.part2"));
    QElapsedTimer t;
    std::thread setter([&] {
        fake->wait_for("/stall", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        t.start();
        stalled.set();
    });
    EXPECT_EQ(_download_segment(url("/stall"), p2, 0, 399999, {}, &stalled), CANCEL);
    setter.join();
    EXPECT_LT(t.elapsed(), test_limit_ms(2000));  // not its 30 s
    EXPECT_EQ(read_all(p2), content.left(5000));

    // A pause between attempts ends with the cancel too.
    updater::detail::pause_hook = nullptr;
    CancelEvent in_pause;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        in_pause.set();
    });
    t.restart();
    const QString refused = QStringLiteral("https://127.0.0.1:%1/f").arg(dead_port());
    EXPECT_EQ(_download_segment(refused, home.file(QStringLiteral("s.part3")), 0, 999, {}, &in_pause), CANCEL);
    later.join();
    EXPECT_LT(t.elapsed(), 1100);  // well before the first 1.2 s were over
}

TEST(UpdaterProgress, SpeedOverAThreeSecondWindow)
{
    double now = 100.0;
    std::vector<std::tuple<qint64, qint64, double>> seen;
    ProgressTicker t(5000000, [&](qint64 d, qint64 total, double sp) { seen.emplace_back(d, total, sp); },
                     [&] { return now; });
    now = 100.5;
    t.tick(1000);  // the first call: done over the time since the start
    EXPECT_EQ(seen.back(), std::make_tuple(qint64(1000), qint64(5000000), 2000.0));
    now = 101.5;
    t.tick(100000);  // one second and 100,000 bytes later
    EXPECT_EQ(std::get<2>(seen.back()), 100000.0);
    now = 101.5;
    t.tick(500);  // the same clock reading: the window's rate still
    EXPECT_EQ(std::get<2>(seen.back()), 100500.0);
    now = 105.0;
    t.tick(400);  // more than 3.0 s on: only this sample is left
    EXPECT_EQ(std::get<2>(seen.back()), 101900.0 / 5.0);
    now = 108.0;
    t.tick(100);  // exactly 3.0 s after the last sample: it stays
    EXPECT_DOUBLE_EQ(std::get<2>(seen.back()), 100.0 / 3.0);
    EXPECT_EQ(t.done(), 102000);

    // Ticks at the start's own clock reading divide by the 0.001 s floor.
    ProgressTicker same(0, [&](qint64 d, qint64 total, double sp) { seen.emplace_back(d, total, sp); },
                        [] { return 5.0; });
    same.tick(10);
    EXPECT_EQ(std::get<0>(seen.back()), 10);
    EXPECT_EQ(std::get<1>(seen.back()), 0);
    EXPECT_DOUBLE_EQ(std::get<2>(seen.back()), 10000.0);
    same.tick(10);
    EXPECT_DOUBLE_EQ(std::get<2>(seen.back()), 20000.0);

    // A progress function that throws changes nothing.
    ProgressTicker loud(1, [](qint64, qint64, double) { throw std::runtime_error("x"); });
    EXPECT_NO_THROW(loud.tick(1));
    EXPECT_EQ(loud.done(), 1);
}

TEST_F(UpdaterTest, FileDigest)
{
    EXPECT_EQ(updater::_sha256_file(home.write(QStringLiteral("empty"), {})),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QByteArray big = file_bytes(3 * 1048576 + 17);
    EXPECT_EQ(updater::_sha256_file(home.write(QStringLiteral("big"), big)), sha_of(big));
    EXPECT_THROW(updater::_sha256_file(home.file(QStringLiteral("missing"))), std::system_error);
}
