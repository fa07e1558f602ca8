// A watch pass cut dead at each of its durable steps, then a plain start of
// the page (not shown, nothing clicked): every task that ended has its one
// ledger row, every refund is sent (again, once its wait is over, when the
// crash left it unanswered) or confirmed, and the local credits match
// the service's balance once those refunds are in.

#include "modules/account/session.h"
#include "modules/video_engine/ledger.h"
#include "modules/video_gen/feed_rules.h"

#include "page_fixture.h"

using namespace ovx;
using namespace ovx::test;

namespace {

struct PageRepair : PageTest, ::testing::WithParamInterface<PassKill> {
    void SetUp() override
    {
        PageTest::SetUp();
        set_credits_sync([](const Json& target) { credits_sync(target); });
    }
    void TearDown() override
    {
        set_credits_sync({});
        PageTest::TearDown();
    }
};

}  // namespace

TEST_P(PageRepair, APlainStartCompletesTheLedgerAndTheCredits)
{
    const PassKill k = GetParam();
    queue_two_good_two_bad(*g);
    ASSERT_EQ(run_gen_pass(*g, k.step, k.task), 9) << "the helper did not reach " << k.step;
    const size_t rows_before = ledger_rows(g->ctx).size();

    // The start comes once the wait of a refund the crash left sent is over.
    g->ctx.now = [] { return QDateTime::currentDateTime().addSecs(31 * 60); };
    set_gen_context(g->ctx);
    VideoGenPage& p = make();
    ASSERT_TRUE(pump_until([&] { return !p._restore_w; }, std::chrono::seconds(90)));
    EXPECT_FALSE(p._watch_th);  // the repair alone: no watch, no click

    std::map<std::string, int> rows;
    for (const Json& r : ledger_rows(g->ctx))
        ++rows[r["task_id"].get<std::string>() + "/" + r["status"].get<std::string>()];
    size_t ended = 0;
    for (const Json& r : load_queue(g->ctx)) {
        const std::string id = r["task_id"];
        const std::string status = r["status"];
        if (status == "pending") {
            EXPECT_EQ(rows.count(id + "/done") + rows.count(id + "/failed"), 0u) << id;
            continue;
        }
        ++ended;
        EXPECT_EQ(rows[id + "/" + status], 1) << id;
        if (status == "failed") {
            EXPECT_EQ(g->gen.refunds[QString::fromStdString(id)], 1) << id;
            EXPECT_EQ(feed::card_state(r, false, false).area, feed::CoverArea::failed_refunded) << id;
        }
    }
    EXPECT_EQ(ledger_rows(g->ctx).size(), ended);
    EXPECT_GE(ended, rows_before);
    double service = 0;
    {
        std::lock_guard lk(g->gen.mu);
        service = g->gen.balances[QStringLiteral("tok-1")];
    }
    EXPECT_DOUBLE_EQ(credits_balance(g->ctx), service);
}

INSTANTIATE_TEST_SUITE_P(Steps, PageRepair, ::testing::ValuesIn(kPassKills), pass_kill_name);

// A refund that fell due while nobody was logged in goes out at the login
// (any login path ends in the page's account refresh), not only at the next
// start.
TEST_F(PageTest, ARefundDueWhileLoggedOutIsSentAtTheLogin)
{
    Json due = pending_record(QStringLiteral("bad1"));
    due["status"] = "failed";
    due["refund_req"] = "due";
    save_queue(g->ctx, {due});
    {
        std::lock_guard lk(g->gen.mu);
        g->gen.charges[QStringLiteral("bad1")] = 1.08;
    }
    QFile::remove(g->ctx.paths.token_file());
    VideoGenPage& p = make();
    ASSERT_TRUE(pump_until([&] { return !p._restore_w; }, std::chrono::seconds(90)));
    EXPECT_EQ(g->gen.refunds[QStringLiteral("bad1")], 0);

    g->set_token(QStringLiteral("tok-1"));  // as the login dialog stores it
    p._refresh_auth_ui();
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard lk(g->gen.mu);
        return g->gen.refunds[QStringLiteral("bad1")] == 1 && !p._repair_w;
    }, std::chrono::seconds(90)));
    const Json r = load_queue(g->ctx).at(0);
    EXPECT_EQ(feed::card_state(r, false, false).area, feed::CoverArea::failed_refunded);

    // The same login seen again sends nothing more.
    p._refresh_auth_ui(false);
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(p._repair_w);
    EXPECT_EQ(g->gen.refunds[QStringLiteral("bad1")], 1);
}
