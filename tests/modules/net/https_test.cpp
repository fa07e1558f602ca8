/*
 * Sends real exchanges through https_request to a FakeService on this machine and checks both the
 * result and what the service received. A test sets up its routes, takes a request from get(),
 * changes the fields it is after and reads the HttpsResult: an HTTP error status such as 404 still
 * counts as ok(), while a broken exchange gives a failure kind and a tagged text. Slow, cut and
 * endless servers are played by fields of the fake replies. The later tests hold replies to bounds
 * of size, time and header length, and read memory use from /proc.
 */
#include "modules/net/https.h"

#include "support/fake_service.h"
#include "support/temp_dirs.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstring>

using namespace ovx;
using namespace ovx::net;
using namespace ovx::test;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// The fake's certificate has to be named in extra_ca_file, or the handshake fails as in the first
// block of FailureTextsAreTagged. The 10 s are a wait for data, not a limit on the whole exchange:
// the trickling replies below keep within it for as long as they run.
HttpsRequest get(const FakeService& fake, const QString& path)
{
    HttpsRequest r;
    r.url = fake.origin() + path;
    r.extra_ca_file = fake.ca_file();
    r.timeout_s = 10;
    return r;
}

// A port on 127.0.0.1 that nothing listens on.
quint16 dead_port()
{
    // Port 0 lets the system choose a free port; closing the socket again makes a connection there
    // refused at once, with no wait. The number is not reserved, so ask for it shortly before use.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

}  // namespace

TEST(Https, SendsHeadersInOrderAndReadsTheReply)
{
    FakeService fake;
    fake.route("POST", "/echo", [](const FakeRequest&) {
        FakeReply r = FakeReply::text("hello", 201);
        // Not the standard phrase for 201, so the check below shows that the reason is read from
        // the status line and not looked up by code.
        r.reason = "Made It";
        r.headers.emplace_back("X-Reply", "1");
        return r;
    });
    HttpsRequest r = get(fake, QStringLiteral("/echo"));
    r.method = "POST";
    // X-B stands before X-A on purpose: a client that sorted its headers would fail the ordered
    // comparison at the end.
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Authorization", "Bearer t"}, {"X-B", "2"}, {"X-A", "1"}};
    r.has_body = true;
    r.body = "{\"a\": 1}";
    const HttpsResult res = https_request(r);
    ASSERT_TRUE(res.ok()) << res.error.toStdString();
    EXPECT_EQ(res.response.status, 201);
    EXPECT_EQ(res.response.reason, "Made It");
    EXPECT_EQ(res.response.body, "hello");
    // Sent as X-Reply and asked for as x-reply: the lookup ignores letter case.
    EXPECT_EQ(res.response.header("x-reply"), "1");

    const auto reqs = fake.requests_to("/echo");
    // Must be an ASSERT, since the lines below index the first request and an empty list has none.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "{\"a\": 1}");
    // The host line first, then ours in our order, then only the length.
    std::vector<QByteArray> names;
    for (const auto& [k, v] : reqs[0].headers)
        names.push_back(k);
    EXPECT_THAT(names, ::testing::ElementsAre("Host", "Content-Type", "Authorization", "X-B", "X-A", "Content-Length"));
}

TEST(Https, PostWithoutBodyAndStandardReason)
{
    FakeService fake;
    FakeReply unauthorized = FakeReply::text("{}", 401);
    // The status line comes without a phrase, and the client is expected to fill in the standard
    // one for 401.
    unauthorized.no_reason = true;
    fake.script("POST", "/p", {unauthorized});
    HttpsRequest r = get(fake, QStringLiteral("/p"));
    r.method = "POST";
    const HttpsResult res = https_request(r);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.response.status, 401);
    EXPECT_EQ(res.response.reason, "Unauthorized");
    const auto reqs = fake.requests_to("/p");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // A POST without has_body still announces a length of zero. The "?" keeps a missing header
    // apart from an empty one in the failure message.
    EXPECT_EQ(reqs[0].header("Content-Length").value_or("?"), "0");
    EXPECT_FALSE(reqs[0].header("Content-Type"));  // nothing of curl's own
    EXPECT_FALSE(reqs[0].header("Accept"));
}

// The three tagged kinds of failure, and the proxy that must not be used.
TEST(Https, FailureTextsAreTagged)
{
    FakeService fake;
    fake.script("GET", "/silent", {FakeReply::silence()});
    fake.route("GET", "/ok", [](const FakeRequest&) { return FakeReply::text("ok"); });

    {
        HttpsRequest r = get(fake, QStringLiteral("/ok"));
        r.extra_ca_file.clear();  // the test certificate is in no system store
        const HttpsResult res = https_request(r);
        EXPECT_EQ(res.failure, HttpsFailure::network);
        EXPECT_THAT(res.error.toStdString(), StartsWith("ssl: "));
    }
    {
        HttpsRequest r;
        // No certificate file is needed, because the connection is refused before any handshake
        // starts.
        r.url = QStringLiteral("https://127.0.0.1:%1/x").arg(dead_port());
        const HttpsResult res = https_request(r);
        EXPECT_EQ(res.failure, HttpsFailure::network);
        EXPECT_THAT(res.error.toStdString(), StartsWith("connection refused: "));
    }
    {
        HttpsRequest r = get(fake, QStringLiteral("/silent"));
        r.timeout_s = 0.5;
        const auto t0 = std::chrono::steady_clock::now();
        const HttpsResult res = https_request(r);
        EXPECT_EQ(res.failure, HttpsFailure::network);
        EXPECT_THAT(res.error.toStdString(), StartsWith("timed out: "));
        // Only the lower bound is checked: the client must not give up before its half second is
        // over, while a loaded machine may take longer.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 500ms);
    }
    {
        // Nothing listens at the proxy's address, so a client that took any of these variables
        // into account would fail to connect. The good reply shows that it went straight to the
        // service.
        const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(dead_port());
        test::ScopedEnv a("HTTPS_PROXY", proxy), b("https_proxy", proxy), c("ALL_PROXY", proxy), d("all_proxy", proxy);
        const HttpsResult res = https_request(get(fake, QStringLiteral("/ok")));
        ASSERT_TRUE(res.ok()) << res.error.toStdString();
        EXPECT_EQ(res.response.body, "ok");
    }
}

TEST(Https, PreparationFailuresSendNothing)
{
    FakeService fake;
    const QString plain = QStringLiteral("http://127.0.0.1:%1/x").arg(fake.port());
    const struct {
        const char* name;
        QString url;
        QByteArray header;
    } cases[] = {
        {"empty", QString(), "X"},
        {"no host", QStringLiteral("/api/login"), "X"},
        {"plain http", plain, "X"},
        {"header with a line break", fake.origin() + "/x", "X\r\nY"},
    };
    for (const auto& c : cases) {
        // No certificate file is set, so a request that got as far as connecting would come back
        // as network. The kind prepare therefore shows that it was turned down earlier.
        HttpsRequest r;
        r.url = c.url;
        // A line break inside a name would end the header line on the wire and begin another one,
        // so it has to be refused before sending.
        r.headers = {{c.header, "v"}};
        const HttpsResult res = https_request(r);
        EXPECT_EQ(res.failure, HttpsFailure::prepare) << c.name;
    }
    EXPECT_EQ(fake.requests().size(), 0u);
}

TEST(Https, RedirectsOnlyWhenAsked)
{
    FakeService tls;
    FakeService plain(FakeService::Options{false, {}});
    plain.route("GET", "/file", [](const FakeRequest&) { return FakeReply::text("payload"); });
    // The redirect leads to the other service, so the count for /file there tells whether the
    // client followed it.
    tls.route("GET", "/go", [&](const FakeRequest&) {
        FakeReply r = FakeReply::text("moved", 302);
        r.headers.emplace_back("Location", (plain.origin() + "/file").toUtf8());
        return r;
    });
    // Answers with its own address, so the chain has no end and only the client's limit stops it.
    tls.route("GET", "/loop", [&](const FakeRequest&) {
        FakeReply r = FakeReply::text("", 302);
        r.headers.emplace_back("Location", (tls.origin() + "/loop").toUtf8());
        return r;
    });

    HttpsRequest api = get(tls, QStringLiteral("/go"));
    HttpsResult res = https_request(api);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.response.status, 302);  // an API call sees the redirect itself
    EXPECT_EQ(plain.count("/file"), 0);

    HttpsRequest dl = api;
    dl.follow_redirects = true;
    res = https_request(dl);
    ASSERT_TRUE(res.ok()) << res.error.toStdString();
    EXPECT_EQ(res.response.status, 200);
    EXPECT_EQ(res.response.body, "payload");
    // The address reported is that of the last hop, not the one that was asked for.
    EXPECT_EQ(res.response.final_url, plain.origin() + "/file");

    HttpsRequest loop = get(tls, QStringLiteral("/loop"));
    loop.follow_redirects = true;
    res = https_request(loop);
    // Running out of redirects is a network failure, not an ok() result with the last 302 in it.
    EXPECT_EQ(res.failure, HttpsFailure::network);
    EXPECT_EQ(tls.count("/loop"), 6);  // the first request and five redirects
}

TEST(Https, DownloadsToFileWithRangeCutsAndCancel)
{
    FakeService fake;
    // The repeating alphabet makes a shifted join visible. Byte 40000 is an 'm', as 40000 % 26 =
    // 12; a resumed part that began one byte off would not compare equal.
    QByteArray content;
    for (int i = 0; i < 100000; ++i)
        content.append(char('a' + i % 26));
    fake.serve_file("/f", content);
    fake.serve_file("/whole", content, {.ignore_range = true});
    fake.serve_file("/cut", content, {.cut_after = 1000});
    fake.serve_file("/nolen", content, {.no_content_length = true});
    fake.serve_file("/slow", content, {.chunk_bytes = 1000, .chunk_delay_ms = 20});
    TempDir dir;

    // A resumed download: the first 40000 bytes are there, the rest is asked for.
    const QString part = dir.write(QStringLiteral("setup.part"), content.left(40000));
    HttpsRequest r = get(fake, QStringLiteral("/f"));
    r.range_from = 40000;
    // Without sink_truncate the reply is added behind what the file holds: 40000 bytes present and
    // 60000 received make the 100000 compared below.
    r.sink_path = part;
    // Atomic, so the count holds whichever thread calls the hook.
    std::atomic<qint64> seen{0};
    r.progress = [&](qint64 got, qint64) { seen = got; };
    HttpsResult res = https_request(r);
    ASSERT_TRUE(res.ok()) << res.error.toStdString();
    EXPECT_EQ(res.response.status, 206);
    EXPECT_EQ(res.response.header("Content-Range"), "bytes 40000-99999/100000");
    EXPECT_TRUE(res.response.body.isEmpty());
    // body_bytes and the progress count cover this reply alone, without the 40000 bytes that were
    // in the file before; body stays empty because the bytes went to the sink.
    EXPECT_EQ(res.response.body_bytes, 60000);
    EXPECT_EQ(seen.load(), 60000);
    EXPECT_EQ(read_all(part), content);
    EXPECT_EQ(fake.requests_to("/f")[0].header("Range").value_or(""), "bytes=40000-");

    // A server that ignores the range: 200 with everything; the caller sees it.
    r.url = fake.origin() + "/whole";
    r.sink_path = dir.file(QStringLiteral("whole"));
    // r still asks from byte 40000, but the 200 carries the content from byte 0. Added to a
    // partial file it would double the start, so a caller has to look at the status before it
    // keeps an old part.
    r.sink_truncate = true;
    res = https_request(r);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.response.status, 200);
    EXPECT_EQ(read_all(r.sink_path), content);

    HttpsRequest cut = get(fake, QStringLiteral("/cut"));
    res = https_request(cut);
    EXPECT_EQ(res.failure, HttpsFailure::network);
    // The bytes that came before the cut are still counted, although the exchange failed.
    EXPECT_EQ(res.response.body_bytes, 1000);

    // Without a Content-Length there is no number the body could fall short of, so its end makes a
    // whole reply.
    HttpsRequest nolen = get(fake, QStringLiteral("/nolen"));
    res = https_request(nolen);
    ASSERT_TRUE(res.ok()) << res.error.toStdString();
    EXPECT_EQ(res.response.body, content);

    // A 404 keeps its body in memory and leaves the sink alone.
    HttpsRequest missing = get(fake, QStringLiteral("/none"));
    missing.sink_path = dir.file(QStringLiteral("none"));
    res = https_request(missing);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res.response.status, 404);
    EXPECT_FALSE(res.response.body.isEmpty());
    EXPECT_FALSE(QFile::exists(missing.sink_path));

    HttpsRequest slow = get(fake, QStringLiteral("/slow"));
    slow.sink_path = dir.file(QStringLiteral("slow"));
    // The progress hook stores the count and the cancel hook reads it, so the call is cancelled
    // once 3000 bytes are in. The service sends 1000 bytes every 20 ms, about 2 s for the whole
    // file, which leaves ample time before the end.
    std::atomic<qint64> got{0};
    slow.progress = [&](qint64 n, qint64) { got = n; };
    slow.cancelled = [&] { return got.load() >= 3000; };
    res = https_request(slow);
    EXPECT_EQ(res.failure, HttpsFailure::cancelled);
    EXPECT_LT(res.response.body_bytes, content.size());

    // An unwritable sink is its own kind of failure.
    HttpsRequest bad = get(fake, QStringLiteral("/f"));
    // The parent folders do not exist, and the client does not create them.
    bad.sink_path = dir.file(QStringLiteral("no/such/folder/file"));
    res = https_request(bad);
    EXPECT_EQ(res.failure, HttpsFailure::sink);
}

TEST(Https, HeadAndBodyHooks)
{
    FakeService fake;
    QByteArray content;
    // 300000 bytes do not fit in one block of 65536: at least five calls of on_body are needed, so
    // joining the blocks is tested too.
    for (int i = 0; i < 300000; ++i)
        content.append(char('a' + i % 26));
    fake.serve_file("/f", content);
    fake.serve_file("/cut", content, {.cut_after = 1000});
    fake.route("GET", "/moved", [&](const FakeRequest&) {
        FakeReply r;
        r.status = 302;
        r.headers.emplace_back("Location", (fake.origin() + QStringLiteral("/f")).toUtf8());
        // The redirect has a body of its own. It must not reach on_body, or the comparison with
        // content would fail.
        r.body = "see there";
        return r;
    });

    // The head comes once, for the final reply, before any of the body; the
    // body comes in blocks, none kept in memory.
    HttpsRequest r = get(fake, QStringLiteral("/moved"));
    r.follow_redirects = true;
    std::vector<int> heads;
    QByteArray body;
    qint64 largest = 0;
    r.on_head = [&](const HttpsResponse& h) {
        heads.push_back(h.status);
        EXPECT_EQ(h.header("Content-Length"), "300000");
        EXPECT_TRUE(body.isEmpty());
        return true;
    };
    r.on_body = [&](const char* p, qint64 n) {
        body.append(p, n);
        largest = std::max(largest, n);
        return true;
    };
    HttpsResult res = https_request(r);
    ASSERT_TRUE(res.ok()) << res.error.toStdString();
    EXPECT_EQ(heads, std::vector<int>{200});
    EXPECT_EQ(body, content);
    EXPECT_LE(largest, 65536);
    EXPECT_TRUE(res.response.body.isEmpty());

    // Either hook may stop the exchange.
    HttpsRequest head_only = get(fake, QStringLiteral("/f"));
    // Returning false ends the exchange after the head: the status can still be read from the
    // result, and no body byte is counted.
    head_only.on_head = [](const HttpsResponse&) { return false; };
    res = https_request(head_only);
    EXPECT_EQ(res.failure, HttpsFailure::stopped);
    EXPECT_EQ(res.response.status, 200);
    EXPECT_EQ(res.response.body_bytes, 0);

    HttpsRequest some = get(fake, QStringLiteral("/f"));
    qint64 got = 0;
    // Asks to stop with the block that brings the count to 1000 or more. That block is counted too
    // and may be large, so the check below asks only for less than the whole.
    some.on_body = [&](const char*, qint64 n) { return (got += n) < 1000; };
    res = https_request(some);
    EXPECT_EQ(res.failure, HttpsFailure::stopped);
    EXPECT_LT(got, content.size());

    // A body that ends before its announced length is told apart.
    HttpsRequest cut = get(fake, QStringLiteral("/cut"));
    // The hook has to return true to go on; false would turn the failure into stopped and hide the
    // cut.
    cut.on_body = [](const char*, qint64) { return true; };
    res = https_request(cut);
    EXPECT_EQ(res.failure, HttpsFailure::network);
    EXPECT_TRUE(res.body_cut);
    // A complete 404 is no cut: body_cut belongs to a body that ends early, not to an unwelcome
    // status.
    res = https_request(get(fake, QStringLiteral("/nothing-here")));
    EXPECT_FALSE(res.body_cut);
}

namespace {

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in MiB.
double status_mib(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Such a line has the key, blanks, a number and "kB". Cutting the key and taking the first
    // word gives the number: 20480 kB becomes 20.0. A file that cannot be opened, or a key that is
    // not found, gives 0.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Forgets the peak resident size, so that VmHWM is the peak from now on.
void reset_peak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // If the file cannot be opened, the old peak stays, so the growth measured later can come out
    // too high but not too low.
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

}  // namespace

// A reply kept in memory has a bound: an announced length above it is refused
// before the body, a body that keeps coming is cut there; memory stays low.
// Bodies that stream to a file or a hook have none.
TEST(Https, RepliesInMemoryAreBounded)
{
    FakeService fake;
    fake.route("GET", "/announced", [](const FakeRequest&) {
        FakeReply r = FakeReply::text("{}");
        // Announces 2 GiB over a body of two bytes, so the refusal can only come from the header.
        r.headers.emplace_back("Content-Length", "2147483648");
        return r;
    });
    fake.route("GET", "/endless", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(QByteArray(65536, 'x'));
        // The 64 KiB block is sent over and over. The default bound of 8388608 bytes is reached
        // after 128 of them.
        r.endless = true;
        return r;
    });
    fake.route("GET", "/endless-404", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(QByteArray(65536, 'y'), 404);
        r.endless = true;
        return r;
    });
    const struct {
        const char* path;
        const char* text;
    } rows[] = {
        {"/announced", "announced 2147483648 bytes"},
        {"/endless", "sent more than 8388608 bytes"},
        {"/endless-404", "sent more than 8388608 bytes"},  // an error's body too, also beside a sink
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Read before the peak is reset and the request made, so that the difference below is the
        // growth during this exchange. The route handlers run in this process, so the service's
        // own use is part of it; 100 MiB leaves room for that and is still far below 2 GiB.
        const double start = status_mib("VmRSS:");
        reset_peak();
        HttpsRequest r = get(fake, QString::fromLatin1(row.path));
        TempDir dir;
        if (QByteArray(row.path).endsWith("404"))
            r.sink_path = dir.file(QStringLiteral("sink"));
        const HttpsResult res = https_request(r);
        EXPECT_EQ(res.failure, HttpsFailure::too_large);
        EXPECT_THAT(res.error.toStdString(), StartsWith("reply too large: 127.0.0.1 "));
        EXPECT_THAT(res.error.toStdString(), ::testing::HasSubstr(row.text));
        // What had been gathered before the refusal is not handed to the caller.
        EXPECT_TRUE(res.response.body.isEmpty());
        EXPECT_LT(status_mib("VmHWM:") - start, 100.0);
    }

    // The bound is the request's; a body over it that goes to a file or to
    // on_body streams on.
    QByteArray content(300000, 'z');
    fake.serve_file("/f", content);
    HttpsRequest small = get(fake, QStringLiteral("/f"));
    small.max_memory_body = 1000;
    EXPECT_EQ(https_request(small).failure, HttpsFailure::too_large);
    // The bound is inclusive: exactly 300000 bytes pass under a bound of 300000.
    small.max_memory_body = content.size();
    EXPECT_TRUE(https_request(small).ok());
    TempDir dir;
    HttpsRequest to_file = get(fake, QStringLiteral("/f"));
    to_file.max_memory_body = 1000;
    to_file.sink_path = dir.file(QStringLiteral("f"));
    ASSERT_TRUE(https_request(to_file).ok());
    EXPECT_EQ(QFileInfo(to_file.sink_path).size(), content.size());
    HttpsRequest to_hook = get(fake, QStringLiteral("/f"));
    to_hook.max_memory_body = 1000;
    qint64 got = 0;
    // got is above zero from the first block on, so this hook lets the whole body through.
    to_hook.on_body = [&](const char*, qint64 n) { return (got += n) > 0; };
    ASSERT_TRUE(https_request(to_hook).ok());
    EXPECT_EQ(got, content.size());
}

// Every exchange ends: a reply kept in memory within its deadline, a body
// that streams while it keeps above its rate floor; a stream that keeps up
// runs as long as it takes.
TEST(Https, ATricklingServerCannotHoldAnExchange)
{
    FakeService fake;
    // 200 bytes at one a second would take over three minutes. Each gap of 1 s is well under the
    // 10 s wait for data, so only the deadline or the rate floor can end this reply.
    auto one_byte_a_second = [] {
        FakeReply r = FakeReply::text(QByteArray(200, 't'));
        r.chunk_bytes = 1;
        r.chunk_delay_ms = 1000;
        return r;
    };
    fake.route("GET", "/trickle", [&](const FakeRequest&) { return one_byte_a_second(); });
    fake.route("GET", "/steady", [](const FakeRequest&) {
        // Ten pieces, 100 ms apart: about 40000 bytes a second, far above the floor of 1000 set
        // below.
        FakeReply r = FakeReply::text(QByteArray(40000, 's'));
        r.chunk_bytes = 4000;
        r.chunk_delay_ms = 100;
        return r;
    });

    HttpsRequest api = get(fake, QStringLiteral("/trickle"));
    api.deadline_s = 2;
    HttpsResult res = https_request(api);
    EXPECT_EQ(res.failure, HttpsFailure::too_slow);
    EXPECT_THAT(res.error.toStdString(), StartsWith("too slow: 127.0.0.1 did not finish its reply within 2 s"));
    // Bytes did arrive and are counted in received, yet the unfinished body is not handed on.
    EXPECT_GT(res.received, 0);
    EXPECT_TRUE(res.response.body.isEmpty());

    TempDir dir;
    HttpsRequest stream = get(fake, QStringLiteral("/trickle"));
    stream.sink_path = dir.file(QStringLiteral("t"));
    // Over the window of 2 s the floor asks for 200 bytes, while the trickle brings about two.
    stream.min_rate = 100;
    stream.rate_window_s = 2;
    res = https_request(stream);
    EXPECT_EQ(res.failure, HttpsFailure::too_slow);
    EXPECT_THAT(res.error.toStdString(), StartsWith("too slow: 127.0.0.1 sent "));
    EXPECT_THAT(res.error.toStdString(), ::testing::HasSubstr("under the floor of 100 bytes a second"));

    // Without a deadline of its own a streamed body has none: 4 s of a
    // steady stream well above the floor come whole.
    HttpsRequest steady = get(fake, QStringLiteral("/steady"));
    steady.sink_path = dir.file(QStringLiteral("s"));
    steady.min_rate = 1000;
    steady.rate_window_s = 1;
    res = https_request(steady);
    ASSERT_TRUE(res.ok()) << res.error.toStdString();
    EXPECT_EQ(QFileInfo(steady.sink_path).size(), 40000);
}

// Header blocks and lines past what the client takes are refused as what
// they are, not as a failed connection (the transport's own words for the
// second were "Out of memory").
TEST(Https, RepliesThatAreNoReadableHttpSayWhatTheyAre)
{
    FakeService fake;
    // No single line is long here; the sum is. The 30000 headers with five-digit numbers take 12
    // bytes each, line end included, which makes 360000 bytes and passes the limit of 262144.
    fake.route("GET", "/many", [](const FakeRequest&) {
        FakeReply r = FakeReply::text("{}");
        for (int i = 0; i < 40000; ++i)
            r.headers.emplace_back("X-" + QByteArray::number(i), "v");
        return r;
    });
    fake.route("GET", "/long", [](const FakeRequest&) {
        FakeReply r = FakeReply::text("{}");
        // One line of 300000 bytes is over both limits; the text expected is the one for the line.
        r.headers.emplace_back("X-Long", QByteArray(300000, 'a'));
        return r;
    });
    const struct {
        const char* path;
        HttpsFailure failure;
        const char* text;
    } rows[] = {
        {"/many", HttpsFailure::too_large, "reply too large: the headers from 127.0.0.1 exceed 262144 bytes"},
        {"/long", HttpsFailure::too_large, "reply too large: a header line from 127.0.0.1 is longer than 102400 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const HttpsResult res = https_request(get(fake, QString::fromLatin1(row.path)));
        EXPECT_EQ(res.failure, row.failure);
        EXPECT_EQ(res.error.toStdString(), row.text);
    }
}
