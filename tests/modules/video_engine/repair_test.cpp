// The repair a start runs whatever the queue holds: what a crash left of a
// pass is finished without a single unfinished task being needed.

#include "modules/video_engine/ledger.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/watch.h"

#include "gen_fixture.h"

using namespace ovx;
using namespace ovx::test;

namespace {

Json ended(const char* id, const char* status, const char* refund_req = nullptr)
{
    Json r = pending_record(QString::fromLatin1(id));
    r["status"] = status;
    if (refund_req)
        r["refund_req"] = refund_req;
    return r;
}

Json rp_record(const GenService& g, const char* id)
{
    for (const Json& r : load_queue(g.ctx))
        if (r["task_id"] == id)
            return r;
    return nullptr;
}

}  // namespace

TEST(GenRepair, FinishesRefundsAndBooksWithoutTouchingUnfinishedTasks)
{
    struct Case {
        const char* name;
        const char* refund_req;     // as the crash left it
        bool service_refunded;      // the service made the refund before the crash
        int refunds_sent;           // "/refund" requests the repair sends
        bool confirmed;             // refunded_done afterwards
        const char* card_req;       // refund_req afterwards
    } cases[] = {
        {"due, never sent", "due", false, 1, true, "sent"},
        {"sent, reply lost, refunded", "sent", true, 0, true, "sent"},
        // Not refunded by the service's word: asked again, and only once.
        {"sent, never arrived", "sent", false, 1, true, "sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenService g;
        {
            std::lock_guard lk(g.gen.mu);
            g.gen.lives[QStringLiteral("bad")] = {FakeGeneration::failure(0.2)};
            g.gen.lives[QStringLiteral("run")] = {FakeGeneration::success_clip()};
            if (c.service_refunded)
                g.gen.refunded[QStringLiteral("bad")] = 1.08;
            else
                g.gen.charges[QStringLiteral("bad")] = 1.08;
        }
        save_queue(g.ctx, {ended("ok", "done"), ended("bad", "failed", c.refund_req), pending_record(QStringLiteral("run"))});

        const ScanResult r = repair_once(g.ctx, {});
        EXPECT_FALSE(r.all_done);
        EXPECT_EQ(g.fake.count("/api/refund"), c.refunds_sent);
        const Json bad = rp_record(g, "bad");
        EXPECT_EQ(bad.value("refunded_done", false), c.confirmed);
        EXPECT_EQ(bad["refund_req"], c.card_req);
        if (c.confirmed) {
            EXPECT_EQ(bad["refunded"], 1.08);
        }
        // The unfinished task is left for the watch: not polled, not downloaded.
        EXPECT_EQ(rp_record(g, "run")["status"], "pending");
        for (const FakeRequest& q : g.fake.requests_to("/api/task_poll"))
            EXPECT_EQ(q.json().value_or(Json())["task_ids"], Json::array({"bad"}));
        std::vector<std::string> rows;
        for (const Json& row : ledger_rows(g.ctx))
            rows.push_back(row["task_id"].get<std::string>() + "/" + row["status"].get<std::string>() + "/" +
                           (row["refunded"].is_null() ? "-" : "refunded"));
        EXPECT_THAT(rows, ::testing::ElementsAre("ok/done/-", std::string("bad/failed/") + (c.confirmed ? "refunded" : "-")));

        // A second start finds nothing left to do.
        g.fake.clear_log();
        repair_once(g.ctx, {});
        EXPECT_EQ(g.fake.count("/api/refund"), 0);
        EXPECT_EQ(ledger_rows(g.ctx).size(), 2u);
    }
}

TEST(GenRepair, WithoutALoginOnlyTheLedgerIsCompleted)
{
    GenService g;
    QFile::remove(g.ctx.paths.token_file());
    save_queue(g.ctx, {ended("bad", "failed", "due"), pending_record(QStringLiteral("run"))});
    const ScanResult r = repair_once(g.ctx, {});
    EXPECT_TRUE(r.errors.isEmpty());  // not a failure: nothing was asked
    EXPECT_TRUE(g.fake.requests().empty());
    EXPECT_EQ(rp_record(g, "bad")["refund_req"], "due");  // sent once the operator logs in
    EXPECT_EQ(ledger_rows(g.ctx).size(), 1u);

    // A pass says why it could not look at the unfinished task.
    const ScanResult pass = scan_once(g.ctx, {});
    EXPECT_EQ(pass.errors, QStringList{QStringLiteral("未登录，无法查询任务状态（登录后再扫描）")});
}

TEST(GenRepair, APassThatCannotReachTheServiceSaysSo)
{
    GenService g;
    g.gen.lives[QStringLiteral("run")] = {FakeGeneration::success_clip()};
    save_queue(g.ctx, {pending_record(QStringLiteral("run"))});
    g.fake.script("POST", "/api/task_poll", {FakeReply::dropped()});
    const ScanResult r = scan_once(g.ctx, {});
    EXPECT_TRUE(r.changed.isEmpty());
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith(QStringLiteral("查询任务状态失败：连接中途断开（"))) << r.errors[0].toStdString();

    // Owner mode: each status request that fails says so, once per kind of failure.
    GenService o;
    o.owner_mode();
    save_queue(o.ctx, {pending_record(QStringLiteral("u1")), pending_record(QStringLiteral("u2"))});
    o.fake.route("GET", "/v1/skills/task-status", [](const FakeRequest&) { return FakeReply::text("down", 503); });
    const ScanResult owner = scan_once(o.ctx, QStringLiteral("up-key"));
    EXPECT_EQ(owner.errors,
              QStringList{QStringLiteral("查询任务状态失败：服务器出错，请稍后再试（HTTP Error 503: Service Unavailable）")});
    // A refund request without an answer is said too; the card then reads "退款待确认".
    GenService f;
    f.gen.lives[QStringLiteral("bad")] = {FakeGeneration::failure(0.2)};
    save_queue(f.ctx, {pending_record(QStringLiteral("bad"))});
    f.fake.script("POST", "/api/refund", {FakeReply::dropped()});
    const ScanResult refund = scan_once(f.ctx, {});
    EXPECT_EQ(refund.changed, QStringList{QStringLiteral("bad")});
    ASSERT_EQ(refund.errors.size(), 1);
    EXPECT_TRUE(refund.errors[0].startsWith(QStringLiteral("退款请求失败：连接中途断开（"))) << refund.errors[0].toStdString();
    EXPECT_EQ(rp_record(f, "bad")["refund_req"], "sent");
}
