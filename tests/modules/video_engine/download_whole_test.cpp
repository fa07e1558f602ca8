// A result is saved only when the file that came is whole: as long as the
// server said, where it said, and reading whole as the file it is.

#include "modules/video_engine/fetch.h"

#include "gen_fixture.h"
#include "support/clip_fixtures.h"

using namespace ovx;
using namespace ovx::test;

namespace {

// 1×1 PNG: signature, IHDR, IDAT, IEND.
const QByteArray kPng = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63600000020000"
    "01e221bc330000000049454e44ae426082");

// A route that answers with a redirect to `where`.
auto moved_to(const QString& where)
{
    return [where](const FakeRequest&) {
        FakeReply r = FakeReply::text("", 302);
        r.headers.emplace_back("Location", where.toUtf8());
        return r;
    };
}

}  // namespace

TEST(GenDownload, OnlyAWholeFileIsSaved)
{
    GenService g;
    QDir().mkpath(g.results());
    const QByteArray clip = FakeGeneration::clip_bytes();
    // Moov first: a cut leaves the sample table whole and the samples short.
    const QByteArray faststart = read_all(make_clip(clip_spec(1.0, [](ClipSpec& s) {
        s.width = 160;
        s.height = 284;
        s.faststart = true;
        s.audio_tracks = 0;
    })));
    struct Case {
        const char* name;
        QByteArray body;
        FileRouteOptions serve;
        bool whole;
    } cases[] = {
        {"mp4, no length", clip, {.no_content_length = true}, true},
        {"mp4 cut, no length", clip, {.cut_after = 1000, .no_content_length = true}, false},
        {"mp4 cut, with length", clip, {.cut_after = 1000}, false},
        {"moov-first mp4 cut late, no length", faststart,
         {.cut_after = faststart.size() * 3 / 4, .no_content_length = true}, false},
        {"moov-first mp4, no length", faststart, {.no_content_length = true}, true},
        {"png, no length", kPng, {.no_content_length = true}, true},
        {"png cut, no length", kPng, {.cut_after = kPng.size() - 6, .no_content_length = true}, false},
        {"neither picture nor video", QByteArray(5000, 'm'), {.no_content_length = true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.fake.serve_file("/files/r", c.body, c.serve);
        const QString dest = QDir(g.results()).filePath(QStringLiteral("r.bin"));
        QFile::remove(dest);
        const DownloadOutcome o = download_result(g.ctx, g.fake.origin() + QStringLiteral("/files/r"), dest);
        EXPECT_EQ(o.ok, c.whole) << o.error.toStdString();
        EXPECT_EQ(QFileInfo::exists(dest), c.whole);
        EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral(".part")));
        if (!c.whole) {
            EXPECT_FALSE(o.error.isEmpty());
        }
    }
}


// A result asked for over https never comes over plain http, whatever the
// redirects say; https to https is followed, at most five hops.
TEST(GenDownload, RedirectsNeverDowngradeToPlainHttp)
{
    GenService g;
    QDir().mkpath(g.results());
    FakeService plain(FakeService::Options{false, {}});
    plain.serve_file("/files/r.mp4", FakeGeneration::clip_bytes());
    g.fake.serve_file("/files/r.mp4", FakeGeneration::clip_bytes());
    g.fake.route("GET", "/to-plain", moved_to(plain.origin() + "/files/r.mp4"));
    g.fake.route("GET", "/to-tls", moved_to(g.fake.origin() + "/files/r.mp4"));
    g.fake.route("GET", "/loop", moved_to(g.fake.origin() + "/loop"));
    const QString dest = QDir(g.results()).filePath(QStringLiteral("r.mp4"));

    DownloadOutcome o = download_result(g.ctx, g.fake.origin() + "/to-plain", dest);
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.error.isEmpty());
    EXPECT_EQ(plain.count("/files/r.mp4"), 0);
    EXPECT_THAT(o.error.toStdString(), testing::HasSubstr("不加密的 http"));
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral(".part")));

    o = download_result(g.ctx, g.fake.origin() + "/to-tls", dest);
    EXPECT_TRUE(o.ok) << o.error.toStdString();

    o = download_result(g.ctx, g.fake.origin() + "/loop", dest);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(g.fake.count("/loop"), 6);  // the first request and five redirects
    EXPECT_THAT(o.error.toStdString(), testing::HasSubstr("跳转次数太多"));
    plain.stop();
}

// A result's redirects stay on its own server (scheme, host and port): a
// same-box or outside address could hand over another task's file.
TEST(GenDownload, RedirectsStayOnTheResultsOwnServer)
{
    GenService g;
    QDir().mkpath(g.results());
    FakeService other;
    other.serve_file("/files/r.mp4", FakeGeneration::clip_bytes());
    g.fake.serve_file("/files/r.mp4", FakeGeneration::clip_bytes());
    const QString port = QString::number(g.fake.port());
    struct Case {
        const char* name;
        QString location;
        bool followed;
    } cases[] = {
        {"the same server, another path", QStringLiteral("/files/r.mp4"), true},
        {"another port of the same box", other.origin() + QStringLiteral("/files/r.mp4"), false},
        {"the same port under another name", QStringLiteral("https://localhost:") + port + QStringLiteral("/files/r.mp4"),
         false},
        {"an outside host", QStringLiteral("https://example.com/files/r.mp4"), false},
    };
    const QString dest = QDir(g.results()).filePath(QStringLiteral("r.mp4"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dest);
        g.fake.route("GET", "/jump", moved_to(c.location));
        const DownloadOutcome o = download_result(g.ctx, g.fake.origin() + "/jump", dest);
        EXPECT_EQ(o.ok, c.followed) << o.error.toStdString();
        EXPECT_EQ(QFileInfo::exists(dest), c.followed);
        EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral(".part")));
        if (!c.followed) {
            EXPECT_TRUE(o.error.startsWith(QStringLiteral("成片地址跳转到了别的服务器（"))) << o.error.toStdString();
        }
    }
    EXPECT_EQ(other.count("/files/r.mp4"), 0);
    other.stop();
}

// A result has a size: past the bound (announced, or a body without end) the
// download stops with its reason and leaves no file.
TEST(GenDownload, AResultPastItsBoundStopsAndLeavesNothing)
{
    GenService g;
    g.ctx.max_result_bytes = qint64(1) << 20;
    QDir().mkpath(g.results());
    g.fake.serve_file("/files/two-mb.mp4", QByteArray(2 << 20, 'x'));
    g.fake.route("GET", "/files/endless.mp4", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(FakeGeneration::clip_bytes());
        r.endless = true;
        return r;
    });
    const QString dest = QDir(g.results()).filePath(QStringLiteral("r.mp4"));
    DownloadOutcome o = download_result(g.ctx, g.fake.origin() + "/files/two-mb.mp4", dest);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, QStringLiteral("成片太大：服务器说有 2.0 MB，超过上限 1.0 MB，没有下载"));
    o = download_result(g.ctx, g.fake.origin() + "/files/endless.mp4", dest);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, QStringLiteral("成片超过上限 1.0 MB 还没传完，已停止下载，没下完的文件已删除"));
    EXPECT_TRUE(QDir(g.results()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Under the bound a result is taken as before.
    g.ctx.max_result_bytes = qint64(2) << 30;
    g.fake.serve_file("/files/ok.mp4", FakeGeneration::clip_bytes());
    EXPECT_TRUE(download_result(g.ctx, g.fake.origin() + "/files/ok.mp4", dest).ok);
}
