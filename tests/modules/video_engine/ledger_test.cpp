#include "modules/video_engine/gen_error.h"
#include "modules/video_engine/ledger.h"

#include "gen_fixture.h"

#include <atomic>
#include <thread>

using namespace ovx;
using namespace ovx::test;

TEST(GenCredits, SyncTable)
{
    struct Case {
        const char* name;
        std::vector<double> before;        // amounts already booked
        double target;
        std::optional<double> appended;    // the "sync" amount written, if any
        double result;
    } cases[] = {
        {"no file", {}, 25, 25.0, 25.0},
        {"0.0001 is not below the threshold", {10.0}, 10.0001, 0.0001, 10.0001},
        {"10.00004 rounds to no difference", {10.0}, 10.00004, std::nullopt, 10.0},
        {"10.00005 too (its double lies below the tie)", {10.0}, 10.00005, std::nullopt, 10.0},
        {"a lower target books a negative amount", {10.0, 2.5}, 7.25, -5.25, 7.25},
    };
    for (const Case& c : cases) {
        GenFolder g;
        for (double a : c.before)
            credits_append(g.ctx, QStringLiteral("recharge"), a);
        const size_t lines = file_lines(g.ctx.paths.credits).size();
        EXPECT_EQ(credits_sync(g.ctx, Json(c.target)), c.result) << c.name;
        const std::vector<Json> recs = file_records(g.ctx.paths.credits);
        ASSERT_EQ(recs.size(), lines + (c.appended ? 1 : 0)) << c.name;
        if (c.appended) {
            EXPECT_EQ(recs.back(), (Json{{"ts", "2025-03-07 10:20:30"}, {"type", "sync"}, {"amount", *c.appended},
                                         {"task_id", nullptr}, {"note", "登录同步服务端余额"}}))
                << c.name;
        }
        // The same target again books nothing.
        EXPECT_EQ(credits_sync(g.ctx, Json(c.target)), c.result) << c.name;
        EXPECT_EQ(file_records(g.ctx.paths.credits).size(), recs.size()) << c.name;
    }
    GenFolder g;
    EXPECT_THROW(credits_sync(g.ctx, Json("25")), GenError);
    EXPECT_FALSE(QFileInfo::exists(g.ctx.paths.credits));
}

TEST(GenCredits, BalanceCountsOnlyUsableAmounts)
{
    GenFolder g;
    EXPECT_EQ(credits_balance(g.ctx), 0.0);
    g.write(g.ctx.paths.credits,
            "not json\n{\"amount\": \"abc\"}\n{\"amount\": null}\n{\"type\": \"sync\"}\n{\"amount\": \"2.5\"}\n"
            "[1, 2]\n{\"amount\": [3]}\n\n{\"amount\": 0}\n");
    EXPECT_EQ(credits_balance(g.ctx), 2.5);
    g.write(g.ctx.paths.credits, "{\"amount\": 0.1}\n{\"amount\": 0.2}\n");
    EXPECT_EQ(credits_balance(g.ctx), 0.3);  // 0.30000000000000004 rounded
    // A line that is not UTF-8 is a damaged line; a file that cannot be read fails.
    g.write(g.ctx.paths.credits, "{\"amount\": 1}\n\xff\n");
    EXPECT_EQ(credits_balance(g.ctx), 1.0);
    QFile::remove(g.ctx.paths.credits);
    QDir().mkpath(g.ctx.paths.credits + "/inside");
    EXPECT_THROW(credits_balance(g.ctx), GenError);
}

TEST(GenCredits, EntryForm)
{
    GenFolder g;
    credits_append(g.ctx, QStringLiteral("recharge"), 1.23456, std::nullopt, QStringLiteral("站长入账"));
    credits_append(g.ctx, QStringLiteral("recharge"), 2.00005);  // exact double below the tie
    EXPECT_EQ(read_all(g.ctx.paths.credits),
              QByteArray("{\"ts\": \"2025-03-07 10:20:30\", \"type\": \"recharge\", \"amount\": 1.2346, \"task_id\": "
                         "null, \"note\": \"站长入账\"}\n"
                         "{\"ts\": \"2025-03-07 10:20:30\", \"type\": \"recharge\", \"amount\": 2.0, \"task_id\": "
                         "null, \"note\": \"\"}\n"));
}

TEST(GenCredits, SyncNeverInterleavesWithOtherMovements)
{
    GenFolder g;
    std::atomic<bool> go{true};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            while (go)
                credits_append(g.ctx, QStringLiteral("recharge"), 1.0);
        });
    // Each sync reads, books the difference and reads again under the credit
    // file's mutex: it always ends exactly at its target.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(credits_sync(g.ctx, Json(1000.0 + i)), 1000.0 + i);
    go = false;
    for (auto& w : writers)
        w.join();
}

TEST(GenLedger, RowsOfNineAndTheirReading)
{
    GenFolder g;
    Json done = pending_record(QStringLiteral("t1"));
    done["status"] = "done";
    done["cost"] = 0.8;
    Json upstream{{"task_id", "up-1"}, {"out", "出片.mp4"}, {"status", "failed"}};
    _ledger_append(g.ctx, done);
    _ledger_append(g.ctx, upstream);
    _ledger_append(g.ctx, upstream);  // the ledger keeps what it is given
    const std::vector<std::string> lines = file_lines(g.ctx.paths.ledger);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "{\"ts\": \"2025-03-07 10:20:30\", \"task_id\": \"t1\", \"out\": \"出片_t1.mp4\", \"dur\": 8, "
                        "\"res\": \"768P\", \"cost\": 0.8, \"refunded\": null, \"charge\": 1.08, \"status\": \"done\"}");
    EXPECT_EQ(lines[1], "{\"ts\": \"2025-03-07 10:20:30\", \"task_id\": \"up-1\", \"out\": \"出片.mp4\", \"dur\": null, "
                        "\"res\": null, \"cost\": null, \"refunded\": null, \"charge\": null, \"status\": \"failed\"}");

    g.write(g.ctx.paths.ledger, read_all(g.ctx.paths.ledger) + "\n{\"ts\": \"2025-03-07 1");
    const std::vector<Json> rows = ledger_rows(g.ctx);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2]["task_id"], "up-1");
    GenFolder none;
    EXPECT_TRUE(ledger_rows(none.ctx).empty());
}

TEST(GenLedger, RoundingIsHalfEvenOnTheExactDouble)
{
    struct Case {
        double in;
        double out;
    } cases[] = {{10.0001, 10.0001}, {10.00004, 10.0}, {0.1 + 0.2, 0.3}, {1.23456, 1.2346},
                 {0.00005, 0.0001},  // 0.00005 lies just above the tie
                 {2.00005, 2.0},     // and this one just below
                 {-5.25, -5.25}};
    for (const Case& c : cases)
        EXPECT_EQ(round4(c.in), c.out) << c.in;
}
