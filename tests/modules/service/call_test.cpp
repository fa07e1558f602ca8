/*
 * Runs call_in against a FakeService and checks what it adds to a single exchange: when a second
 * attempt is made, how long the pause before it is, and which kind of ServiceError a failure
 * becomes. A test scripts the replies of a path, calls through a CallContext from context() and
 * compares the outcome with the requests the service counted. Reads and changes differ in when
 * they may be sent again, and a deadline or a cancel flag ends a call early. Some errors go on
 * through failure_words or human_err, which fixes the sentences the operator reads.
 */
#include "modules/account/err_text.h"
#include "modules/service/call.h"

#include "support/fake_service.h"

#include <QTcpServer>

#include <gmock/gmock.h>

#include <chrono>

using namespace ovx;
using namespace ovx::test;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Leaves retry_pause at its default, so a call with two attempts takes at least 1.5 s. Tests that
// are not about the pause set it to 0.
CallContext context(const FakeService& fake)
{
    CallContext c;
    c.config = ServiceConfig{fake.origin(), fake.ca_file()};
    c.identity = DeviceIdentity{QStringLiteral("0a1b2c3d"), QStringLiteral("host")};
    c.version = QStringLiteral("0.1.4.7");
    return c;
}

quint16 dead_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    // The number is read before s is destroyed, so it is still that of the listening socket.
    return s.serverPort();  // closed when s goes
}

// After run() exactly one of the two is set: the reply when call_in returned, the error when it
// threw.
struct Outcome {
    std::optional<Json> reply;
    std::optional<ServiceError> error;
};

// Sends a GET without body or token. Only a ServiceError is turned into an outcome; another
// exception would end the test.
Outcome run(const CallContext& ctx, const QString& path, double timeout = 10)
{
    Outcome o;
    try {
        o.reply = call_in(ctx, path, std::nullopt, QStringLiteral("GET"), {}, timeout);
    } catch (const ServiceError& e) {
        // Copied, because the caught exception does not outlive the catch block.
        o.error = e;
    }
    return o;
}

}  // namespace

// How the two attempts go, one script per row.
TEST(ServiceCall, AttemptsAndFailures)
{
    FakeService fake;
    // The second reply would be a success. A client that tried again after a 401 would get it, and
    // the row, which expects a failure after one request, would show that.
    fake.script("GET", "/api/401", {FakeReply::error(401, QStringLiteral("no")), FakeReply::json({{"x", 1}})});
    fake.script("GET", "/api/slow-then-ok", {FakeReply::silence(), FakeReply::json({{"x", 2}})});
    // The last reply of a script goes on answering: this one is asked twice and gives the empty
    // text both times.
    fake.script("GET", "/api/empty", {FakeReply::text("")});
    fake.script("GET", "/api/notjson", {FakeReply::text("<html>"), FakeReply::json(Json::array({1, 2}))});
    fake.script("GET", "/api/cut", {[] {
                    FakeReply r = FakeReply::json({{"long", std::string(5000, 'x')}});
                    r.cut_after = 100;
                    return r;
                }()});
    // The quotes make this a JSON string but for its two bytes, which cannot occur in UTF-8. The
    // encoding alone makes the reply unreadable.
    fake.script("GET", "/api/badutf8", {FakeReply::text("\"\xff\xfe\"")});

    const struct {
        // The path is written as the service sees it, and run() gets it without its first four
        // characters: "/api/401" is called as "/401".
        const char* path;
        double timeout;
        int requests;
        std::optional<ServiceError::Kind> kind;  // none: success
        const char* text_starts;
    } rows[] = {
        {"/api/401", 10, 1, ServiceError::Kind::http, "HTTP Error 401: Unauthorized"},
        {"/api/slow-then-ok", 1, 2, std::nullopt, ""},
        {"/api/empty", 10, 2, ServiceError::Kind::reply, ""},
        {"/api/notjson", 10, 2, std::nullopt, ""},
        {"/api/cut", 10, 2, ServiceError::Kind::network, ""},
        {"/api/badutf8", 10, 2, ServiceError::Kind::reply, ""},
    };
    const CallContext ctx = context(fake);
    for (const auto& r : rows) {
        const auto t0 = steady_clock::now();
        const Outcome o = run(ctx, QString::fromLatin1(r.path).mid(4), r.timeout);  // _call adds "/api"
        const auto took = steady_clock::now() - t0;
        EXPECT_EQ(fake.count(r.path), r.requests) << r.path;
        if (!r.kind) {
            EXPECT_TRUE(o.reply.has_value()) << r.path << ": " << (o.error ? o.error->what() : "");
        } else {
            ASSERT_TRUE(o.error.has_value()) << r.path;
            EXPECT_EQ(o.error->kind(), *r.kind) << r.path;
            EXPECT_THAT(o.error->text().toStdString(), ::testing::StartsWith(r.text_starts)) << r.path;
        }
        if (r.requests == 2) {
            const auto reqs = fake.requests_to(r.path);
            // The default pause less 100 ms of slack, measured between the two arrivals at the
            // service.
            EXPECT_GE(reqs[1].at - reqs[0].at, 1400ms) << r.path;
        } else {
            EXPECT_LT(took, 1400ms) << r.path;  // no pause after an HTTP error
        }
    }
    // The HTTP error keeps what the caller reads.
    fake.script("GET", "/api/401", {FakeReply::error(401, QStringLiteral("no"))});
    // The 401 had to be scripted anew just above, because the reply left over from the first
    // script was the success.
    const Outcome o = run(ctx, QStringLiteral("/401"));
    EXPECT_EQ(o.error->status(), 401);
    EXPECT_EQ(o.error->reason(), "Unauthorized");
    EXPECT_EQ(o.error->body(), "{\"detail\":\"no\"}");
    // The caller can tell a refused token from other failures without looking at the number
    // itself.
    EXPECT_TRUE(o.error->refused_token());
    // The second reply of /api/notjson is a list: any JSON value is a result.
    EXPECT_EQ(run(ctx, QStringLiteral("/notjson")).reply, Json::array({1, 2}));
}

// A reply too large for any API call (announced, a body without end, a header
// line past the transport's limit) is refused and worded as such, with the
// transport's text as the detail.
TEST(ServiceCall, ATooLargeReplyFailsWithItsReason)
{
    FakeService fake;
    fake.route("GET", "/api/version", [](const FakeRequest&) {
        FakeReply r = FakeReply::json({{"version", "9.9"}});
        // Announces 2 GiB over a short body, so this call has to fail on the header alone. The
        // heartbeat route below announces nothing and has to be stopped while it is being
        // received.
        r.headers.emplace_back("Content-Length", "2147483648");
        return r;
    });
    fake.route("POST", "/api/heartbeat", [](const FakeRequest&) {
        FakeReply r = FakeReply::text(QByteArray(65536, ' '));
        r.endless = true;
        return r;
    });
    CallContext ctx = context(fake);
    // Keeps the test short should a call be tried again. The routes answer the same way every
    // time, so the number of attempts does not matter here.
    ctx.retry_pause = 0ms;
    // A header line of 300 KB read "网络异常，没能连上服务器 / 详情：Out of memory".
    fake.route("GET", "/api/captcha", [](const FakeRequest&) {
        FakeReply r = FakeReply::json({{"question", "1 + 1"}});
        r.headers.emplace_back("X-Long", QByteArray(300000, 'a'));
        return r;
    });
    try {
        call_in(ctx, QStringLiteral("/captcha"));
        // Reached only if call_in returned; without this line a missing exception would let the
        // test pass.
        ADD_FAILURE() << "a header line of 300 KB was taken";
    } catch (const ServiceError& e) {
        // The transport refused the reply, yet the kind is reply and not network, so the sentence
        // speaks of the server and not of the operator's connection.
        EXPECT_EQ(e.kind(), ServiceError::Kind::reply);
        const FailureWords w = failure_words(QStringLiteral("验证码加载失败"), e);
        EXPECT_EQ(w.sentence, QStringLiteral("验证码加载失败：服务器的回复头过大（已停止接收），多半是服务器出了问题，请稍后再试"));
        EXPECT_EQ(w.detail, QStringLiteral("reply too large: a header line from 127.0.0.1 is longer than 102400 bytes"));
    }
    for (const char* path : {"/version", "/heartbeat"}) {
        SCOPED_TRACE(path);
        std::optional<ServiceError> err;
        try {
            // The letter after the slash picks the call: "/heartbeat" has an 'h' there and goes as
            // a POST with {} as its body, "/version" as a GET with none.
            call_in(ctx, QString::fromLatin1(path), path[1] == 'h' ? std::optional<Json>(Json::object()) : std::nullopt,
                    path[1] == 'h' ? QStringLiteral("POST") : QStringLiteral("GET"));
        } catch (const ServiceError& e) {
            err = e;
        }
        ASSERT_TRUE(err);
        EXPECT_EQ(err->kind(), ServiceError::Kind::reply);
        const FailureWords w = failure_words(QStringLiteral("检查更新失败"), *err);
        EXPECT_EQ(w.sentence, QStringLiteral("检查更新失败：服务器回复过大（超过 8 MB，已停止接收），多半是服务器出了问题，请稍后再试"));
        // Only the start is compared, since the rest of the detail differs: one reply announced
        // its size, the other was measured.
        EXPECT_THAT(w.detail.toStdString(), ::testing::StartsWith("reply too large: 127.0.0.1 "));
    }
}

TEST(ServiceCall, RefusedTwiceAndUntrusted)
{
    FakeService fake;
    fake.route("GET", "/api/ok", [](const FakeRequest&) { return FakeReply::json({{"ok", true}}); });

    CallContext refused = context(fake);
    refused.config.base = QStringLiteral("https://127.0.0.1:%1").arg(dead_port());
    const auto t0 = steady_clock::now();
    Outcome o = run(refused, QStringLiteral("/ok"));
    // A refused connection fails at once, so nearly all of this time is the pause. It shows that a
    // second attempt was made, which no service can count here.
    EXPECT_GE(steady_clock::now() - t0, 1500ms);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind(), ServiceError::Kind::network);
    EXPECT_THAT(o.error->text().toStdString(), ::testing::StartsWith("connection refused: "));

    CallContext untrusted = context(fake);
    // Without the file the fake's certificate is unknown to the client, so the handshake fails.
    untrusted.config.ca_file.clear();
    untrusted.retry_pause = 0ms;
    o = run(untrusted, QStringLiteral("/ok"));
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind(), ServiceError::Kind::network);
    EXPECT_THAT(o.error->text().toStdString(), ::testing::StartsWith("ssl: "));
    EXPECT_EQ(human_err(*o.error), QStringLiteral("安全连接被拦截（多为梯子 / 代理 / 安全软件的网页防护，退出它们再试）"));
    EXPECT_EQ(fake.count("/api/ok"), 0);  // the handshake failed before any request

    // A proxy in the environment is not used.
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(dead_port());
    // These hold for the whole process, so they are taken back right after the call and before its
    // result is looked at.
    qputenv("HTTPS_PROXY", proxy);
    qputenv("https_proxy", proxy);
    o = run(context(fake), QStringLiteral("/ok"));
    qunsetenv("HTTPS_PROXY");
    qunsetenv("https_proxy");
    EXPECT_TRUE(o.reply) << (o.error ? o.error->what() : "");
}

// A call that changes something on the service is sent a second time only
// when the first surely never arrived; once it may have arrived, it fails
// saying the change may have happened. Reads keep their second attempt.
TEST(ServiceCall, AChangeIsSentAgainOnlyWhenItSurelyNeverArrived)
{
    FakeService fake;
    const FakeReply ok = FakeReply::json({{"ok", true}});
    // A reply of 500 with words is final for both kinds, but for a change it leaves open whether
    // the change was made, while a 400 says that it was not. Silence, a dropped connection and an
    // unreadable 2xx prove nothing either way: a read is sent again, a change is not.
    const struct {
        const char* name;
        FakeReply first;  // then `ok`
        CallKind kind;
        int requests;
        bool may_have_happened;  // of the failure; none when the second attempt answered
    } rows[] = {
        {"dropped", FakeReply::dropped(), CallKind::change, 1, true},
        {"dropped", FakeReply::dropped(), CallKind::read, 2, false},
        // No reply within the wait for data (15 s in the program).
        {"silent", FakeReply::silence(), CallKind::change, 1, true},
        {"silent", FakeReply::silence(), CallKind::read, 2, false},
        {"2xx not JSON", FakeReply::text("<html>ok</html>"), CallKind::change, 1, true},
        {"2xx not JSON", FakeReply::text("<html>ok</html>"), CallKind::read, 2, false},
        {"500 with words", FakeReply::error(500, QStringLiteral("数据库忙")), CallKind::change, 1, true},
        {"500 with words", FakeReply::error(500, QStringLiteral("数据库忙")), CallKind::read, 1, false},
        {"400 refusal", FakeReply::error(400, QStringLiteral("原密码不对")), CallKind::change, 1, false},
    };
    CallContext ctx = context(fake);
    ctx.retry_pause = 0ms;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + (r.kind == CallKind::change ? ", a change" : ", a read"));
        // The rows share one path, so the count has to start from zero for each of them.
        fake.clear_log();
        // The second reply is always good. So a row with two requests must succeed, and a row with
        // one must fail.
        fake.script("POST", "/api/c", {r.first, ok});
        std::optional<ServiceError> err;
        try {
            // The wait of 1 s keeps the silent rows short; the zero pause set above adds nothing
            // to it.
            call_in(ctx, QStringLiteral("/c"), Json{{"x", 1}}, QStringLiteral("POST"), {}, 1, r.kind);
        } catch (const ServiceError& e) {
            err = e;
        }
        EXPECT_EQ(fake.count("/api/c"), r.requests);
        const bool answered = r.requests == 2;
        EXPECT_EQ(!err, answered);
        if (err) {
            EXPECT_EQ(err->may_have_happened(), r.may_have_happened) << err->text().toStdString();
        }
    }

    // Nothing listening: surely never arrived, so a change gets its second
    // attempt after the pause, and its failure is no "may have happened".
    CallContext refused = context(fake);
    refused.config.base = QStringLiteral("https://127.0.0.1:%1").arg(dead_port());
    // Nobody counts requests at a closed port, so the time taken has to prove the second attempt:
    // without it the call would fail well before 300 ms.
    refused.retry_pause = 300ms;
    const auto t0 = steady_clock::now();
    try {
        call_in(refused, QStringLiteral("/x"), Json::object(), QStringLiteral("POST"), {}, 5, CallKind::change);
        ADD_FAILURE() << "no failure";
    } catch (const ServiceError& e) {
        EXPECT_GE(steady_clock::now() - t0, 300ms);
        EXPECT_EQ(e.kind(), ServiceError::Kind::network);
        EXPECT_FALSE(e.may_have_happened());
    }
}

TEST(ServiceCall, HeadersAndBody)
{
    FakeService fake;
    fake.route("*", "/api/h", [](const FakeRequest&) { return FakeReply::json(Json::object()); });
    const struct {
        const char* name;
        QString token;
        QString id;
        QString version;
        std::vector<QByteArray> expected;
    } rows[] = {
        {"all", QStringLiteral("tk"), QStringLiteral("0a1b2c3d"), QStringLiteral("0.1.4.7"),
         {"Content-Type", "Authorization", "X-Device-Id", "X-Device-Name", "X-Client-Version"}},
        {"no token", QString(), QStringLiteral("0a1b2c3d"), QStringLiteral("0.1.4.7"),
         {"Content-Type", "X-Device-Id", "X-Device-Name", "X-Client-Version"}},
        {"no id", QStringLiteral("tk"), QString(), QStringLiteral("0.1.4.7"),
         {"Content-Type", "Authorization", "X-Device-Name", "X-Client-Version"}},
        {"no version", QStringLiteral("tk"), QStringLiteral("0a1b2c3d"), QString(),
         {"Content-Type", "Authorization", "X-Device-Id", "X-Device-Name"}},
    };
    for (const auto& r : rows) {
        fake.clear_log();
        CallContext ctx = context(fake);
        // An empty id or version, like an empty token, must drop its header altogether and not
        // send it with an empty value.
        ctx.identity.id = r.id;
        ctx.version = r.version;
        call_in(ctx, QStringLiteral("/h"), std::nullopt, QStringLiteral("POST"), r.token);
        const auto reqs = fake.requests_to("/api/h");
        ASSERT_EQ(reqs.size(), 1u) << r.name;
        std::vector<QByteArray> ours;
        // Host and Content-Length are left out, so what remains is what the call itself sets. The
        // comparison is of lists, so the order counts as well.
        for (const auto& [k, v] : reqs[0].headers)
            if (k != "Host" && k != "Content-Length")
                ours.push_back(k);
        EXPECT_EQ(ours, r.expected) << r.name;
        EXPECT_EQ(reqs[0].method, "POST") << r.name;
        EXPECT_TRUE(reqs[0].body.isEmpty()) << r.name;
        // Sent even though this POST has no body.
        EXPECT_EQ(reqs[0].header("Content-Type").value_or(""), "application/json; charset=utf-8");
        if (!r.token.isEmpty()) {
            EXPECT_EQ(reqs[0].header("Authorization").value_or(""), "Bearer tk");
        }
        if (!r.version.isEmpty()) {
            EXPECT_EQ(reqs[0].header("X-Client-Version").value_or(""), "0.1.4.7");
        }
    }

    // A Chinese body goes as plain ASCII with lower-case escapes; {} stays.
    fake.clear_log();
    const Json data{{"feature", "客户端"}, {"n", 1}, {"m", Json::object()}, {"l", Json::array({1, "😀"})}};
    call_in(context(fake), QStringLiteral("/h"), data, QStringLiteral("POST"));
    EXPECT_EQ(fake.requests_to("/api/h").at(0).body,
              "{\"feature\": \"\\u5ba2\\u6237\\u7aef\", \"n\": 1, \"m\": {}, \"l\": [1, \"\\ud83d\\ude00\"]}");
}

TEST(ServiceCall, BaseAddressFromSettings)
{
    const QString def = QStringLiteral("https://default.example");
    const QString dir = QStringLiteral("/prog");
    const struct {
        const char* name;
        Json settings;
        bool release;
        // nullopt stands for a variable that is not set, an empty text for one set to nothing. In
        // a debug build the latter still wins and makes the base empty, where nullopt would leave
        // the setting or the default in force.
        std::optional<QString> env;
        QString base;
        QString ca;
    } rows[] = {
        {"nothing set", Json::object(), true, std::nullopt, def, QString()},
        {"setting", Json{{"service_base", "https://127.0.0.1:9/"}}, true, std::nullopt,
         QStringLiteral("https://127.0.0.1:9"), QString()},
        {"release ignores env", Json::object(), true, QStringLiteral("https://env"), def, QString()},
        {"debug takes env", Json{{"service_base", "https://s"}}, false, QStringLiteral("https://env"),
         QStringLiteral("https://env"), QString()},
        {"debug empty env", Json::object(), false, QString(), QString(), QString()},
        {"ca relative", Json{{"service_ca_file", "ca.pem"}}, true, std::nullopt, def, QStringLiteral("/prog/ca.pem")},
        {"ca absolute", Json{{"service_ca_file", "/etc/x.pem"}}, true, std::nullopt, def,
         QStringLiteral("/etc/x.pem")},
        {"not a text", Json{{"service_base", 5}}, true, std::nullopt, def, QString()},
    };
    for (const auto& r : rows) {
        // In a debug build the environment comes before the setting, and the setting before def; a
        // release build skips the first. The trailing slash of a setting is removed, so that
        // adding "/api" does not double it. A setting that is not a text counts as absent, and a
        // relative certificate path is taken from dir.
        const ServiceConfig c = service_config_from(r.settings, r.release, r.env, def, dir);
        EXPECT_EQ(c.base, r.base) << r.name;
        EXPECT_EQ(c.ca_file, r.ca) << r.name;
    }

    // An empty base: no absolute address, a preparation failure, nothing sent.
    CallContext ctx;
    try {
        call_in(ctx, QStringLiteral("/me"));
        ADD_FAILURE() << "no failure";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.kind(), ServiceError::Kind::prepare);
    }
}

namespace {

// A reply whose body comes one byte a second: every wait for data is short,
// the whole reply takes minutes.
FakeReply trickle()
{
    // The 300 letters alone take five minutes at this pace, so the reply cannot finish within any
    // limit used below.
    FakeReply r = FakeReply::json({{"version", std::string(300, 'x')}});
    r.chunk_bytes = 1;
    r.chunk_delay_ms = 1000;
    return r;
}

}  // namespace

// A call has a whole-call deadline: a server that trickles its reply (or says
// nothing at all) is given up when it passes, with no second attempt, and
// the operator reads why; a call whose caller stopped waiting ends at once,
// its pause between the attempts too.
TEST(ServiceCall, EveryCallEndsWithinItsDeadlineOrWhenCancelled)
{
    FakeService fake;
    fake.script("GET", "/api/trickle", {trickle()});
    fake.script("GET", "/api/silent", {FakeReply::silence()});
    CallContext ctx = context(fake);
    // Shorter than the wait for data of 15 s passed to run(), so it is this deadline that ends
    // both calls, and the texts name its 2 s.
    ctx.config.call_deadline_s = 2;
    const struct {
        const char* path;
        const char* text;
        const char* sentence;
    } rows[] = {
        {"/trickle", "too slow: no whole reply from 127.0.0.1 within 2 s", "检查更新失败：服务器回复太慢，已放弃等待，请稍后再试"},
        // Reached and then silent: no connection problem to send the operator after.
        {"/silent", "timed out: 127.0.0.1 went silent (no reply within 2 s)",
         "检查更新失败：服务器连上了，却一直没有回话（可能正忙或出了故障）"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto t0 = steady_clock::now();
        const Outcome o = run(ctx, QString::fromLatin1(row.path), 15);
        ASSERT_TRUE(o.error);
        // The deadline less 100 ms of slack: the call may not give up early.
        EXPECT_GE(steady_clock::now() - t0, 1900ms);
        EXPECT_EQ(o.error->kind(), ServiceError::Kind::network);
        EXPECT_EQ(o.error->text(), QString::fromUtf8(row.text));
        // A network failure of a read is otherwise tried again; once the deadline has passed it is
        // not.
        EXPECT_EQ(fake.count(QByteArray("/api") + row.path), 1);
        const FailureWords w = failure_words(QStringLiteral("检查更新失败"), *o.error);
        EXPECT_EQ(w.sentence, QString::fromUtf8(row.sentence));
        EXPECT_EQ(w.detail, QString::fromUtf8(row.text));
    }

    // Cancelled while the reply trickles, and while it pauses between the
    // attempts (a refused connection, with a long pause).
    fake.clear_log();
    // Moves the deadline out of the way, so that only the flag can end the next calls.
    ctx.config.call_deadline_s = 60;
    ctx.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread stopper([&] {
        // Waits until the request has arrived, then a little longer, so the flag falls while the
        // reply is trickling. The log was cleared above because the earlier request to this path
        // would have ended the wait at once.
        fake.wait_for("/api/trickle", 1);
        std::this_thread::sleep_for(300ms);
        ctx.cancel->store(true);
    });
    const Outcome trickled = run(ctx, QStringLiteral("/trickle"));
    // Joined before the first ASSERT: a failed one leaves the function, and destroying a thread
    // that was not joined ends the program.
    stopper.join();
    ASSERT_TRUE(trickled.error);
    EXPECT_EQ(trickled.error->kind(), ServiceError::Kind::cancelled);
    EXPECT_EQ(failure_words(QStringLiteral("检查更新失败"), *trickled.error).sentence,
              QStringLiteral("检查更新失败：已取消，没有等服务器的回复"));

    CallContext refused = ctx;
    refused.config.base = QStringLiteral("https://127.0.0.1:%1").arg(dead_port());
    // The refusal comes at once, so the flag set after 500 ms falls well inside this pause.
    refused.retry_pause = 20s;
    // The copy shares the flag of ctx, which is set by now and would cancel this call before it
    // began. The fresh one has to be in place before the thread that sets it starts.
    refused.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread pauser([&] {
        std::this_thread::sleep_for(500ms);
        refused.cancel->store(true);
    });
    const auto t0 = steady_clock::now();
    const Outcome paused = run(refused, QStringLiteral("/x"));
    pauser.join();
    ASSERT_TRUE(paused.error);
    EXPECT_EQ(paused.error->kind(), ServiceError::Kind::cancelled);
    EXPECT_LT(steady_clock::now() - t0, 15s);  // far from the pause of 20 s

    // A scope of the calling thread does the same for _call's callers.
    const CallCancel flag = std::make_shared<std::atomic<bool>>(true);
    {
        const CallCancelScope scope(flag);
        // The scope hands out the very same flag, not a copy of its value, so a later change to it
        // reaches the calls made inside. After the block the thread has none, as before.
        EXPECT_EQ(current_call_cancel(), flag);
    }
    EXPECT_EQ(current_call_cancel(), nullptr);
}
