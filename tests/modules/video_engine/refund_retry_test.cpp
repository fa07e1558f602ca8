// A failed task's refund is asked until it is settled, and only with the
// token of the account that submitted the task.

#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include "gen_fixture.h"

#include <atomic>

using namespace ovx;
using namespace ovx::test;
using Trouble = FakeGeneration::RefundTrouble;

namespace {

// A clock the test moves on.
struct MovingClock {
    std::shared_ptr<std::atomic<qint64>> secs = std::make_shared<std::atomic<qint64>>(0);
    std::function<QDateTime()> fn() const
    {
        return [s = secs] { return fixed_time().addSecs(s->load()); };
    }
    void pass(qint64 s) const { secs->fetch_add(s); }
};

// A task submitted through the service by the login stored now, to fail.
QString submit_failing(GenService& g)
{
    {
        std::lock_guard lk(g.gen.mu);
        g.gen.next_lives.push_back({FakeGeneration::failure(0.2)});
    }
    SubmitArgs a;
    a.prompt = QStringLiteral("p");
    a.res = QStringLiteral("768P");
    a.ratio = QStringLiteral("9:16");
    return api_submit(g.ctx, a).first;
}

Json refund_record(const GenService& g, const QString& id)
{
    for (const Json& r : load_queue(g.ctx))
        if (r["task_id"] == id.toStdString())
            return r;
    return nullptr;
}

}  // namespace

TEST(GenRefundRetry, ARefundWithoutItsOutcomeIsAskedAgainAfterItsWaitAndMadeOnce)
{
    struct Case {
        const char* name;
        Trouble first;           // what the first request meets
        const char* req_after;   // refund_req after the first pass
        bool poll_fails_later;   // the task's status cannot be read at the second try
        int requests;            // refund requests in all
    } cases[] = {
        {"the service is down (503)", Trouble::unavailable, "due", false, 2},
        {"the connection dropped before it was made", Trouble::dropped, "sent", false, 2},
        // The task's status says it was refunded: confirmed, not asked again.
        {"made, its answer lost", Trouble::reply_lost, "sent", false, 1},
        // Nothing says so: asked again, and "该任务已退款" settles it.
        {"made, its answer lost, the status unreadable", Trouble::reply_lost, "sent", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenService g;
        MovingClock clock;
        g.ctx.now = clock.fn();
        const QString id = submit_failing(g);
        {
            std::lock_guard lk(g.gen.mu);
            g.gen.refund_troubles.push_back(c.first);
        }
        ScanResult r = scan_once(g.ctx, {});
        EXPECT_TRUE(r.all_done);
        EXPECT_TRUE(r.waiting);  // the watch goes on for it
        Json rec = refund_record(g, id);
        EXPECT_EQ(rec["status"], "failed");
        EXPECT_EQ(rec["refund_req"], c.req_after);
        EXPECT_EQ(rec["refund_tries"], 1);
        EXPECT_EQ(rec["refund_next"], "2025-03-07 10:21:00");  // 30 s later
        EXPECT_EQ(g.fake.count("/api/refund"), 1);

        // Not before its time.
        clock.pass(10);
        scan_once(g.ctx, {});
        EXPECT_EQ(g.fake.count("/api/refund"), 1);

        clock.pass(25);
        if (c.poll_fails_later)
            g.fake.script("POST", "/api/task_poll", {FakeReply::text("busy", 503)});
        r = scan_once(g.ctx, {});
        EXPECT_FALSE(r.waiting);
        rec = refund_record(g, id);
        EXPECT_EQ(rec.value("refunded_done", false), true);
        EXPECT_EQ(rec["refunded"], 1.08);
        EXPECT_EQ(g.fake.count("/api/refund"), c.requests);
        {
            std::lock_guard lk(g.gen.mu);
            EXPECT_DOUBLE_EQ(g.gen.balances[QStringLiteral("tok-1")], 100);  // refunded once
        }

        // Settled: never asked again.
        clock.pass(3600);
        scan_once(g.ctx, {});
        EXPECT_EQ(g.fake.count("/api/refund"), c.requests);
    }
}

// A refund made whose answer came after the client's limit, asked again and
// answered "该任务已退款": the record and the ledger hold what was refunded
// (the charge), never the second answer's 0. The task's one ledger row waits
// for its refund to be settled.
TEST(GenRefundRetry, ARefundAnsweredPastItsLimitAndThenAlreadyMadeIsRecordedAsMade)
{
    for (const bool in_body : {false, true}) {
        SCOPED_TRACE(in_body ? "{\"ok\": false, \"refunded\": 0}" : "409");
        GenService g;
        MovingClock clock;
        g.ctx.now = clock.fn();
        g.ctx.refund_timeout_s = 1;
        const QString id = submit_failing(g);
        {
            std::lock_guard lk(g.gen.mu);
            g.gen.refund_troubles.push_back(Trouble::reply_late);
            g.gen.already_refunded_in_body = in_body;
        }
        scan_once(g.ctx, {});
        Json rec = refund_record(g, id);
        EXPECT_EQ(rec["refund_req"], "sent");
        EXPECT_TRUE(rec["refunded"].is_null());
        auto rows_of = [&] {
            std::vector<Json> out;
            for (const Json& r : ledger_rows(g.ctx))
                if (r["task_id"] == id.toStdString())
                    out.push_back(r);
            return out;
        };
        EXPECT_TRUE(rows_of().empty());

        clock.pass(35);
        g.fake.script("POST", "/api/task_poll", {FakeReply::text("busy", 503)});  // the status says nothing
        scan_once(g.ctx, {});
        EXPECT_EQ(g.fake.count("/api/refund"), 2);
        rec = refund_record(g, id);
        EXPECT_EQ(rec.value("refunded_done", false), true);
        EXPECT_EQ(rec["refunded"], 1.08);
        std::vector<Json> rows = rows_of();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["status"], "failed");
        EXPECT_EQ(rows[0]["refunded"], 1.08);
        EXPECT_EQ(rows[0]["charge"], 1.08);
        {
            std::lock_guard lk(g.gen.mu);
            EXPECT_DOUBLE_EQ(g.gen.balances[QStringLiteral("tok-1")], 100);  // refunded once
        }

        // Booked: later passes add nothing.
        clock.pass(3600);
        scan_once(g.ctx, {});
        repair_once(g.ctx, {});
        EXPECT_EQ(rows_of().size(), 1u);
        EXPECT_EQ(g.fake.count("/api/refund"), 2);
    }
}

TEST(GenRefundRetry, TheWaitDoublesUpToHalfAnHour)
{
    GenService g;
    MovingClock clock;
    g.ctx.now = clock.fn();
    const QString id = submit_failing(g);
    {
        std::lock_guard lk(g.gen.mu);
        for (int i = 0; i < 8; ++i)
            g.gen.refund_troubles.push_back(Trouble::unavailable);
    }
    std::vector<std::string> nexts;
    for (int i = 0; i < 8; ++i) {
        scan_once(g.ctx, {});
        const Json rec = refund_record(g, id);
        nexts.push_back(rec["refund_next"].get<std::string>());
        clock.pass(1800);
    }
    EXPECT_EQ(g.fake.count("/api/refund"), 8);
    // Tries 1..8 at 10:20:30 + k·30 min: waits of 30 s, 1, 2, 4, 8, 16 and then 30 min.
    EXPECT_THAT(nexts, testing::ElementsAre("2025-03-07 10:21:00", "2025-03-07 10:51:30", "2025-03-07 11:22:30",
                                            "2025-03-07 11:54:30", "2025-03-07 12:28:30", "2025-03-07 13:06:30",
                                            "2025-03-07 13:50:30", "2025-03-07 14:20:30"));
}

// The refund of alice's task while bob is logged in waits for alice: it is
// never sent with bob's token, and goes out when alice logs in again.
TEST(GenRefundRetry, ARefundGoesOnlyWithItsOwnersLogin)
{
    GenService g;
    MovingClock clock;
    g.ctx.now = clock.fn();
    g.gen.add_token(QStringLiteral("tok-a"), 50);
    g.gen.add_token(QStringLiteral("tok-b"), 70);
    g.set_token(QStringLiteral("tok-a"), QStringLiteral("alice"));
    const QString id = submit_failing(g);
    EXPECT_EQ(refund_record(g, id)["account"], "alice");
    {
        std::lock_guard lk(g.gen.mu);
        g.gen.refund_troubles.push_back(Trouble::unavailable);  // refused while alice was here
    }
    scan_once(g.ctx, {});
    EXPECT_EQ(refund_record(g, id)["refund_req"], "due");

    g.set_token(QStringLiteral("tok-b"), QStringLiteral("bob"));
    clock.pass(3600);
    ScanResult r = scan_once(g.ctx, {});
    EXPECT_FALSE(r.waiting);  // nothing this login can do: the watch may end
    EXPECT_TRUE(r.errors.contains(QStringLiteral("有 1 个任务是账号 alice 提交的，登录这个账号后才能查询、下载或退款")))
        << r.errors.join('\n').toStdString();
    r = repair_once(g.ctx, {});
    EXPECT_EQ(g.fake.count("/api/refund"), 1);
    EXPECT_EQ(refund_record(g, id)["refund_req"], "due");

    g.set_token(QStringLiteral("tok-a"), QStringLiteral("alice"));
    repair_once(g.ctx, {});  // the login's repair
    const Json rec = refund_record(g, id);
    EXPECT_EQ(rec.value("refunded_done", false), true);
    std::lock_guard lk(g.gen.mu);
    EXPECT_THAT(g.gen.refund_tokens[id], testing::ElementsAre(QStringLiteral("tok-a"), QStringLiteral("tok-a")));
    EXPECT_DOUBLE_EQ(g.gen.balances[QStringLiteral("tok-a")], 50);
    EXPECT_DOUBLE_EQ(g.gen.balances[QStringLiteral("tok-b")], 70);
}

// A record from before tasks named their account goes with whoever is
// logged in: another account's "任务不存在" keeps it due, and its owner's
// login refunds it later.
TEST(GenRefundRetry, ARecordWithoutItsAccountIsAskedAgainAfterAnotherAccountsRefusal)
{
    GenService g;
    MovingClock clock;
    g.ctx.now = clock.fn();
    g.gen.add_token(QStringLiteral("tok-a"), 50);
    g.gen.add_token(QStringLiteral("tok-b"), 70);
    g.set_token(QStringLiteral("tok-a"), QStringLiteral("alice"));
    const QString id = submit_failing(g);
    std::vector<Json> recs = load_queue(g.ctx);
    recs[0].erase("account");
    recs[0]["status"] = "failed";
    recs[0]["refund_req"] = "due";
    save_queue(g.ctx, recs);

    g.set_token(QStringLiteral("tok-b"), QStringLiteral("bob"));
    const ScanResult r = repair_once(g.ctx, {});
    ASSERT_EQ(g.fake.count("/api/refund"), 1);
    EXPECT_TRUE(r.errors.join(' ').contains(QStringLiteral("任务不存在"))) << r.errors.join(' ').toStdString();
    EXPECT_EQ(refund_record(g, id)["refund_req"], "due");

    g.set_token(QStringLiteral("tok-a"), QStringLiteral("alice"));
    clock.pass(31);
    repair_once(g.ctx, {});
    EXPECT_EQ(refund_record(g, id).value("refunded_done", false), true);
    std::lock_guard lk(g.gen.mu);
    EXPECT_EQ(g.gen.refunds[id], 2);
    EXPECT_DOUBLE_EQ(g.gen.balances[QStringLiteral("tok-a")], 50);
    EXPECT_DOUBLE_EQ(g.gen.balances[QStringLiteral("tok-b")], 70);
}
