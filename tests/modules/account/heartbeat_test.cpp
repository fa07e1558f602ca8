#include "modules/account/heartbeat.h"

#include "common/threads.h"
#include "service_fixture.h"
#include "support/test_time.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace ovx;
using namespace ovx::test;
using namespace std::chrono_literals;

using Heartbeat = ServiceTest;

TEST_F(Heartbeat, BeatsAndNotices)
{
    const QString tok = state.add_user(QStringLiteral("bob"), QStringLiteral("pw"));
    (void)pop_notice();
    const Json notice{{"id", 7}, {"level", "warn"}, {"title", "t"}, {"text", "x"}, {"extra", 1}};
    const struct {
        const char* name;
        Json reply;
        Json pending;  // what pop_notice gives afterwards
    } rows[] = {
        {"object notice", Json{{"notice", notice}}, notice},
        {"null", Json{{"notice", nullptr}}, Json::object()},
        {"false", Json{{"notice", false}}, Json::object()},
        {"zero", Json{{"notice", 0}}, Json::object()},
        {"empty text", Json{{"notice", ""}}, Json::object()},
        {"empty object", Json{{"notice", Json::object()}}, Json::object()},
        {"no notice", Json{{"ok", true}}, Json::object()},
        {"text notice is dropped", Json{{"notice", "hi"}}, Json::object()},
        {"reply a list", Json::array({1}), Json::object()},
    };
    for (const auto& r : rows) {
        fake.script("POST", "/api/heartbeat", {FakeReply::json(r.reply)});
        heartbeat(QString(), tok);
        EXPECT_EQ(pop_notice(), r.pending) << r.name;
        EXPECT_EQ(pop_notice(), Json::object()) << r.name << " (taken once)";
    }
    // Two notices before anyone looks: the second wins.
    fake.script("POST", "/api/heartbeat", {FakeReply::json({{"notice", {{"id", 1}}}}), FakeReply::json({{"notice", {{"id", 2}}}})});
    heartbeat(QString(), tok);
    heartbeat(QString(), tok);
    EXPECT_EQ(pop_notice(), (Json{{"id", 2}}));

    // What went out: the feature ("使用中" when none), the passed token, the headers.
    const auto beats = fake.requests_to("/api/heartbeat");
    EXPECT_EQ(beats[0].body, "{\"feature\": \"\\u4f7f\\u7528\\u4e2d\"}");
    EXPECT_EQ(beats[0].bearer(), tok);
    EXPECT_FALSE(QFile::exists(token_path()));  // a passed token needs no file
}

TEST_F(Heartbeat, NoTokenSendsNothingAndFailuresAreQuiet)
{
    heartbeat(QStringLiteral("客户端"));
    EXPECT_EQ(fake.count("/api/heartbeat"), 0);

    const QString tok = state.add_user(QStringLiteral("bob"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(tok, QStringLiteral("bob"), true));
    fake.script("POST", "/api/heartbeat", {FakeReply::error(500, QStringLiteral("x"))});
    EXPECT_NO_THROW(heartbeat(QStringLiteral("客户端")));
    EXPECT_TRUE(is_logged_in());

    for (int status : {401, 403}) {
        ASSERT_TRUE(save_token(tok, QStringLiteral("bob"), true));
        fake.script("POST", "/api/heartbeat", {FakeReply::error(status, QStringLiteral("x"))});
        try {
            heartbeat(QStringLiteral("客户端"));
            ADD_FAILURE() << status;
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.status(), status);
        }
        EXPECT_EQ(read_all(token_path()), "{\"token\": \"\", \"username\": \"bob\", \"auto_login\": false}");
        ASSERT_TRUE(save_token(tok, QStringLiteral("bob"), true));
        EXPECT_NO_THROW(_hb_quiet(QStringLiteral("x"), QString()));
    }
}

// Eight beating threads store notices while the UI side takes them.
TEST(HeartbeatNotice, PopWhileEightThreadsStore)
{
    (void)pop_notice();
    FakeService fake;
    configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    std::atomic<int> n{0};
    fake.route("POST", "/api/heartbeat", [&](const FakeRequest&) {
        return FakeReply::json({{"notice", {{"id", ++n}}}});
    });
    std::atomic<int> finished{0};
    std::vector<std::thread> storers;
    for (int i = 0; i < 8; ++i)
        storers.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                heartbeat(QStringLiteral("x"), QStringLiteral("tok"));
            ++finished;
        });
    int taken = 0;
    while (finished.load() < 8) {
        const Json v = pop_notice();
        if (!v.empty()) {
            EXPECT_TRUE(v.contains("id"));
            ++taken;
        }
    }
    for (auto& t : storers)
        t.join();
    const Json last = pop_notice();
    EXPECT_EQ(fake.count("/api/heartbeat"), 40);
    EXPECT_GE(taken + (last.empty() ? 0 : 1), 1);
    EXPECT_EQ(pop_notice(), Json::object());
}

// The periodic loop with a short period, driven by the test's own sleep.
TEST_F(Heartbeat, LoopEndsOnRefusalAndPicksUpANewLogin)
{
    const QString old_tok = state.add_user(QStringLiteral("bob"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(old_tok, QStringLiteral("bob"), true));
    std::atomic<int> sleeps{0};
    std::atomic<bool> run_on{true};
    auto sleep = [&] {
        // The first period ends only once the immediate beat has been refused,
        // so the two never race for the old token.
        for (int i = 0; i < 3000 && sleeps.load() == 0 && is_logged_in(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        ++sleeps;
        return run_on.load();
    };

    // 403 on the immediate beat: swallowed, the token dropped; the loop goes on
    // without sending until a login stores a new token.
    fake.script("POST", "/api/heartbeat", {FakeReply::error(403, QStringLiteral("x")), FakeReply::json({{"ok", true}})});
    ASSERT_TRUE(start_heartbeat(QStringLiteral("客户端"), sleep));
    ASSERT_TRUE(fake.wait_for("/api/heartbeat", 1));
    const int before = sleeps.load();
    for (int i = 0; i < 600 && sleeps.load() < before + 3; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fake.count("/api/heartbeat"), 1);  // no token, nothing sent
    const QString new_tok = state.issue_token(QStringLiteral("bob"));
    ASSERT_TRUE(save_token(new_tok, QStringLiteral("bob"), true));
    ASSERT_TRUE(fake.wait_for("/api/heartbeat", 2));
    EXPECT_EQ(fake.requests_to("/api/heartbeat").at(1).bearer(), new_tok);
    EXPECT_EQ(fake.requests_to("/api/heartbeat").at(1).body, "{\"feature\": \"\\u5ba2\\u6237\\u7aef\"}");

    // 401 to a periodic beat ends the loop for good, also after a new login.
    std::atomic<int> refusals{0};
    fake.route("POST", "/api/heartbeat", [&](const FakeRequest&) {
        ++refusals;
        return FakeReply::error(401, QStringLiteral("x"));
    });
    for (int i = 0; i < 3000 && refusals.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(refusals.load(), 1);
    for (int i = 0; i < 3000 && is_logged_in(); ++i)  // the refusal has been handled
        std::this_thread::sleep_for(10ms);
    const int sent = fake.count("/api/heartbeat");
    ASSERT_TRUE(save_token(state.issue_token(QStringLiteral("bob")), QStringLiteral("bob"), true));
    std::this_thread::sleep_for(400ms);  // several periods
    EXPECT_EQ(fake.count("/api/heartbeat"), sent);
    EXPECT_EQ(refusals.load(), 1);
    run_on = false;
}

// The program's own loop sleeps its ten minutes; stopping wakes it at once,
// and a later start beats again.
TEST_F(Heartbeat, StopWakesTheProgramsLoop)
{
    const QString tok = state.add_user(QStringLiteral("bob"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(tok, QStringLiteral("bob"), true));
    const auto loops = [] {
        std::vector<LiveThread> v;
        for (const LiveThread& t : live_threads())
            if (t.name == QStringLiteral("heartbeat_loop") && t.running())
                v.push_back(t);
        return v;
    };
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(start_heartbeat(QStringLiteral("客户端")));
        ASSERT_TRUE(fake.wait_for("/api/heartbeat", round));  // the beat at once
        const std::vector<LiveThread> running = loops();
        ASSERT_EQ(running.size(), 1u) << round;
        stop_heartbeat();
        EXPECT_TRUE(running[0].wait(test_limit(60s))) << round;
    }
    EXPECT_TRUE(loops().empty());
    // The beat each start sends at once has its own thread: it ends before
    // the service and the data folder go.
    for (const LiveThread& t : live_threads())
        if (t.name == QStringLiteral("heartbeat_once")) {
            EXPECT_TRUE(t.wait(test_limit(60s)));
        }
}
