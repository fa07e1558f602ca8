/*
 * Checks what the request layer puts on the wire and how it reports trouble, against the fake HTTP
 * server of a GenService. A test registers a route on g.fake, calls _srv_call (a path that goes
 * under "/api") or _req (a full URL), then reads the recorded request back. Failures arrive as a
 * thrown GenError, which failure_of turns into a value so that kind and text can be compared. The
 * data URL test needs no server: it works on files in a temporary folder.
 */
#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/jsonl.h"
#include "modules/video_engine/remote.h"

#include "gen_fixture.h"

#include <chrono>

using namespace ovx;
using namespace ovx::test;
using ::testing::ElementsAre;
using ::testing::Pair;
using Kind = GenError::Kind;

namespace {

// The headers a request carried that this layer sets (the transport adds
// Host and its own Accept).
std::vector<std::pair<std::string, std::string>> own_headers(const FakeRequest& r)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : r.headers) {
        // The lower-case copy serves the comparison alone. The pair keeps the spelling that was
        // sent, so the ElementsAre checks below pin down the order and the letter case of the
        // names.
        const QByteArray l = k.toLower();
        if (l == "host" || l == "accept" || l == "content-length")
            continue;
        out.emplace_back(k.toStdString(), v.toStdString());
    }
    return out;
}

// Runs fn and hands back the GenError it threw, or nullopt when it returned normally. Exceptions
// of other types pass through, so a nullopt cannot hide one.
template <class F>
std::optional<GenError> failure_of(F&& fn)
{
    try {
        fn();
    } catch (const GenError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace

TEST(GenRemote, ServiceCallEnvelope)
{
    GenService g;
    g.fake.route("POST", "/api/echo", [](const FakeRequest&) { return FakeReply::json({{"ok", true}}); });
    const Json body{{"prompt", "海边的猫 🐱"}, {"task_ids", {"a", "b"}}, {"img_params", Json::object()}};
    EXPECT_EQ(_srv_call(g.ctx, QStringLiteral("/echo"), body, QStringLiteral("tok-1"), 5), (Json{{"ok", true}}));
    const FakeRequest r = g.fake.requests_to("/api/echo").at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_THAT(own_headers(r), ElementsAre(Pair("Authorization", "Bearer tok-1"),
                                            Pair("Content-Type", "application/json; charset=utf-8")));
    // Compared as bytes, so the JSON layout counts: a space after colons and commas, keys in the
    // order they were added ("task_ids" before "img_params"), Chinese text and emoji as plain
    // UTF-8 and not as escapes.
    EXPECT_EQ(r.body, QByteArray("{\"prompt\": \"海边的猫 🐱\", \"task_ids\": [\"a\", \"b\"], \"img_params\": {}}"));

    // An empty token still goes as "Bearer "; a base ending in "/" gives "//api".
    g.ctx.srv += QLatin1Char('/');
    g.fake.route("POST", "//api/echo", [](const FakeRequest&) { return FakeReply::json(Json::object()); });
    _srv_call(g.ctx, QStringLiteral("/echo"), Json::object(), QString(), 5);
    const FakeRequest r2 = g.fake.requests_to("//api/echo").at(0);
    // (the space after "Bearer" is white space at the end of a header value,
    // which an HTTP server does not keep)
    EXPECT_EQ(r2.header("Authorization").value_or("?").trimmed(), QByteArray("Bearer"));
}

TEST(GenRemote, LoneSurrogateGoesAsQuestionMark)
{
    QString s = QStringLiteral("a");
    // 0xD800 is the first half of a surrogate pair, and the "b" after it is no second half, so it
    // has no UTF-8 form. The cat is two UTF-16 units as well, but a proper pair, and must survive
    // next to the replaced one.
    s += QChar(0xD800);
    s += QStringLiteral("b🐱");
    EXPECT_EQ(gen_detail::utf8_text(s), std::string("a?b🐱"));
}

TEST(GenRemote, FailureKindsAndTexts)
{
    GenService g;
    FakeReply teapot = FakeReply::text("no", 403);
    teapot.reason = "Nope";
    // One reply, given to both callers. On an error status _srv_call reports Kind::service and
    // prefers the reply's "detail", falling back to the status line when there is none to read;
    // _req reports Kind::http_status and the status line whatever the body says. With both texts
    // empty, as in "2xx empty", the kind alone is compared.
    struct Case {
        const char* name;
        FakeReply reply;
        Kind srv_kind;
        QString srv_text;
        Kind req_kind;
        QString req_text;  // empty: the same as srv_text
    } cases[] = {
        {"detail text", FakeReply::error(402, QStringLiteral("积分不足")), Kind::service, QStringLiteral("积分不足"),
         Kind::http_status, QStringLiteral("HTTP Error 402: Payment Required")},
        {"detail not a text", FakeReply::json({{"detail", {{"loc", "x"}}}}, 422), Kind::service,
         QStringLiteral("{\"loc\": \"x\"}"), Kind::http_status, QStringLiteral("HTTP Error 422: Unprocessable Entity")},
        {"html", FakeReply::text("<html>gone</html>", 404), Kind::service, QStringLiteral("HTTP Error 404: Not Found"),
         Kind::http_status, {}},
        {"empty", FakeReply::text("", 500), Kind::service, QStringLiteral("HTTP Error 500: Internal Server Error"),
         Kind::http_status, {}},
        {"not UTF-8", FakeReply::text("{\"detail\": \"\xff\"}", 502), Kind::service,
         QStringLiteral("HTTP Error 502: Bad Gateway"), Kind::http_status, {}},
        {"an array", FakeReply::json({1, 2}, 400), Kind::service, QStringLiteral("HTTP Error 400: Bad Request"),
         Kind::http_status, {}},
        {"no detail", FakeReply::json({{"msg", "x"}}, 400), Kind::service,
         QStringLiteral("HTTP Error 400: Bad Request"), Kind::http_status, {}},
        {"the server's reason", teapot, Kind::service, QStringLiteral("HTTP Error 403: Nope"), Kind::http_status, {}},
        {"2xx not JSON", FakeReply::text("ok"), Kind::invalid_input, {}, Kind::invalid_input, {}},
        {"2xx empty", FakeReply::text(""), Kind::invalid_input, {}, Kind::invalid_input, {}},
        {"2xx not UTF-8", FakeReply::text("\"\xff\""), Kind::invalid_input,
         QStringLiteral("the reply is not valid UTF-8"), Kind::invalid_input, {}},
        {"dropped", FakeReply::dropped(), Kind::io, {}, Kind::io, {}},
    };
    // A reply that never ends is cut at the memory bound and named as such.
    FakeReply endless = FakeReply::text(QByteArray(64 * 1024, 'x'));
    endless.endless = true;
    for (const Case& c : cases) {
        // Registering the path again must replace the handler of the case before. The reply is
        // copied into the lambda because the handler stays registered after the loop has moved on.
        g.fake.route("*", "/api/x", [r = c.reply](const FakeRequest&) { return r; });
        g.fake.route("*", "/up/x", [r = c.reply](const FakeRequest&) { return r; });
        const auto srv = failure_of([&] { _srv_call(g.ctx, QStringLiteral("/x"), Json::object(), "tok-1", 5); });
        const auto req = failure_of([&] { _req(g.ctx, "up-key", g.fake.origin() + QStringLiteral("/up/x"), {}, "GET", 5); });
        ASSERT_TRUE(srv && req) << c.name;
        EXPECT_EQ(srv->kind(), c.srv_kind) << c.name;
        EXPECT_EQ(req->kind(), c.req_kind) << c.name;
        if (!c.srv_text.isEmpty()) {
            EXPECT_EQ(srv->text(), c.srv_text) << c.name;
        }
        const QString req_text = c.req_text.isEmpty() ? c.srv_text : c.req_text;
        if (!req_text.isEmpty()) {
            EXPECT_EQ(req->text(), req_text) << c.name;
        }
        EXPECT_FALSE(srv->text().contains(QStringLiteral("tok-1")) || req->text().contains(QStringLiteral("up-key")));
    }
    g.fake.route("*", "/api/x", [endless](const FakeRequest&) { return endless; });
    g.fake.route("*", "/up/x", [endless](const FakeRequest&) { return endless; });
    const auto srv = failure_of([&] { _srv_call(g.ctx, QStringLiteral("/x"), Json::object(), "tok-1", 30); });
    const auto req = failure_of([&] { _req(g.ctx, "up-key", g.fake.origin() + QStringLiteral("/up/x"), {}, "GET", 30); });
    for (const auto& e : {srv, req}) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), Kind::io);
        EXPECT_TRUE(e->text().startsWith(QStringLiteral("服务器回复过大（超过 8 MB，已停止接收）：reply too large"))) << e->text().toStdString();
    }
    // Headers past their bound are said as such, not as a large body.
    FakeReply heavy = FakeReply::json({{"ok", true}});
    // 2000 values of 200 bytes make 400,000 bytes of headers even without their names, over a body
    // of a few bytes, so the body cannot be what trips a bound.
    for (int i = 0; i < 2000; ++i)
        heavy.headers.push_back({"X-Pad-" + QByteArray::number(i), QByteArray(200, 'h')});
    g.fake.route("*", "/api/x", [heavy](const FakeRequest&) { return heavy; });
    const auto head = failure_of([&] { _srv_call(g.ctx, QStringLiteral("/x"), Json::object(), "tok-1", 30); });
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->text().startsWith(QStringLiteral("服务器的回复头过大（已停止接收）："))) << head->text().toStdString();
}

TEST(GenRemote, UpstreamRequestEnvelope)
{
    GenService g;
    g.fake.route("*", "/v1/any", [](const FakeRequest&) { return FakeReply::json({{"code", 200}}); });
    // Without a body and a method the defaults give a GET with an empty body, which still carries
    // the Content-Type header.
    _req(g.ctx, QStringLiteral("up-key"), g.fake.origin() + QStringLiteral("/v1/any"));
    _req(g.ctx, QStringLiteral("up-key"), g.fake.origin() + QStringLiteral("/v1/any"), QByteArray("{\"a\": 1}"),
         QStringLiteral("POST"));
    const auto reqs = g.fake.requests_to("/v1/any");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_TRUE(reqs[0].body.isEmpty());
    EXPECT_THAT(own_headers(reqs[0]), ElementsAre(Pair("Authorization", "Bearer up-key"),
                                                  Pair("Content-Type", "application/json; charset=utf-8")));
    EXPECT_EQ(reqs[1].body, QByteArray("{\"a\": 1}"));
}

TEST(GenRemote, DataUrls)
{
    TempDir t;
    const QString png = t.write(QStringLiteral("a.PNG"), "\x89PNG");
    const QString webp = t.write(QStringLiteral("b.WEBP"), "RIFF");
    const QString bmp = t.write(QStringLiteral("c.bmp"), "BM");
    const QString none = t.write(QStringLiteral("noext"), "x");
    const QString dot = t.write(QStringLiteral(".jpg"), "y");
    const QString gif = t.write(QStringLiteral("d.gif"), "GIF89a");
    // The type follows the suffix in either letter case, not the content: "noext", ".jpg" and
    // "c.bmp" all become image/jpeg. Results keep the order of the paths. The 4 bytes of a.PNG
    // fill two base64 groups, hence 8 characters ending in "==".
    EXPECT_THAT(images_to_dataurls({png, webp, bmp, none, dot, gif}),
                ElementsAre("data:image/png;base64,iVBORw==", "data:image/webp;base64,UklGRg==",
                            "data:image/jpeg;base64,Qk0=", "data:image/jpeg;base64,eA==",
                            "data:image/jpeg;base64,eQ==", "data:image/gif;base64,R0lGODlh"));
    EXPECT_TRUE(images_to_dataurls({}).isEmpty());

    const QString exact = t.write(QStringLiteral("exact.jpg"), QByteArray(MAX_IMAGE_BYTES, 'z'));
    // 23 is the length of "data:image/jpeg;base64,". The rest is evaluated from left to right,
    // which equals the padded base64 length when the limit leaves 1 after division by 3, as 10 *
    // 1024 * 1024 does; 4 bytes give 4 * 6 / 3 = 8. A limit with another remainder needs 4 * ((n +
    // 2) / 3).
    EXPECT_EQ(images_to_dataurls({exact}).at(0).size(), 23 + 4 * (MAX_IMAGE_BYTES + 2) / 3);
    const QString over = t.write(QStringLiteral("大图.jpg"), QByteArray(MAX_IMAGE_BYTES + 1, 'z'));
    // One file over the limit fails the whole list, even after a good one. The text gives the bare
    // file name, not the path.
    const auto e = failure_of([&] { images_to_dataurls({png, over}); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), Kind::invalid_input);
    EXPECT_EQ(e->text(), QStringLiteral("大图.jpg 超 10MB（base64 限制），请压缩后再加"));

    // The size comes from the file system: a 64 GiB sparse file is refused at once.
    const QString huge = t.file(QStringLiteral("huge.jpg"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The cast comes before the shift because 64 << 30 does not fit a 32-bit int.
        ASSERT_TRUE(f.resize(qint64(64) << 30));
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of([&] { images_to_dataurls({huge}); })->kind(), Kind::invalid_input);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));

    const auto missing = failure_of([&] { images_to_dataurls({t.file(QStringLiteral("gone.jpg"))}); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind(), Kind::io);
}
