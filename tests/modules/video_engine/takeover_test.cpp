// Paid tasks submitted by a start that worked in another data folder (its
// program folder could not be written): the next start in its own folder
// takes the unsettled ones over and its watch brings each to its end once,
// whatever step a kill stopped the take-over at.

#include "modules/video_engine/ledger.h"
#include "modules/video_engine/submit.h"
#include "modules/video_engine/task_queue.h"
#include "modules/video_engine/task_takeover.h"
#include "modules/video_engine/watch.h"

#include "common/atomic_file.h"
#include "gen_fixture.h"

#include <QProcess>

#include <algorithm>
#include <map>

using namespace ovx;
using namespace ovx::test;

namespace {

// The data folder of the start that could not write its program folder:
// logged in with the same account, on the same service.
struct OtherStart : GenFolder {
    explicit OtherStart(const GenService& g)
    {
        ctx.srv = g.ctx.srv;
        ctx.ca_file = g.ctx.ca_file;
        set_token(QStringLiteral("tok-1"));
        Json cfg = json_parse(read_all(ctx.paths.config)).value_or(Json::object());
        cfg["out_dir"] = tmp.file(QStringLiteral("results")).toStdString();
        set_config(cfg);
    }
    QString app() const { return QFileInfo(ctx.paths.dir).absolutePath(); }
};

QString submit(const GenContext& ctx, GenService& g, std::vector<Json> life)
{
    {
        std::lock_guard lk(g.gen.mu);
        g.gen.next_lives.push_back(std::move(life));
    }
    SubmitArgs a;
    a.prompt = QStringLiteral("海边的猫");
    a.res = QStringLiteral("768P");
    a.ratio = QStringLiteral("9:16");
    return api_submit(ctx, a).first;
}

std::map<std::string, int> ledger_count(const GenContext& ctx)
{
    std::map<std::string, int> out;
    for (const Json& r : ledger_rows(ctx))
        ++out[r["task_id"].get<std::string>() + "/" + r["status"].get<std::string>()];
    return out;
}

std::vector<std::string> ids_of(const std::vector<Json>& recs)
{
    std::vector<std::string> out;
    for (const Json& r : recs)
        out.push_back(r.value("task_id", std::string()));
    return out;
}

// Passes until every task here has ended and nothing waits.
void watch_to_the_end(const GenContext& ctx)
{
    for (int i = 0; i < 6; ++i) {
        const ScanResult r = scan_once(ctx, {});
        if (r.all_done && !r.waiting)
            return;
    }
    ADD_FAILURE() << "the watch did not come to an end";
}

int fetches(const GenService& g, const QString& id)
{
    return int(g.fake.requests_to("/files/" + id.toUtf8() + ".mp4").size());
}

// The read-only start's day: a task still running when it quit ("run"), one
// that will fail ("bad"), one that failed there with its refund refused for
// now ("due"), one that ended there ("done"), and a submission answered just
// before it was killed, whose record only its journal holds ("late").
struct ReadOnlyDay {
    QString run, bad, due, done, late = QStringLiteral("late-1");
};

ReadOnlyDay a_read_only_day(GenService& g, const OtherStart& there)
{
    ReadOnlyDay d;
    d.run = submit(there.ctx, g, {FakeGeneration::running(QStringLiteral("排队中")), FakeGeneration::success_clip()});
    d.bad = submit(there.ctx, g, {FakeGeneration::running(QStringLiteral("排队中")), FakeGeneration::failure(0.3)});
    d.due = submit(there.ctx, g, {FakeGeneration::failure(0.3)});
    d.done = submit(there.ctx, g, {FakeGeneration::success_clip()});
    {
        std::lock_guard lk(g.gen.mu);
        g.gen.refund_troubles.push_back(FakeGeneration::RefundTrouble::unavailable);
        g.gen.lives[d.late] = {FakeGeneration::success_clip()};
        g.gen.owners[d.late] = QStringLiteral("tok-1");
        g.gen.charges[d.late] = 1.08;
    }
    const ScanResult r = scan_once(there.ctx, {});
    EXPECT_FALSE(r.all_done);
    Json late = pending_record(d.late);
    late["submit_id"] = "sid-late";
    late["account"] = "u";
    there.write(there.ctx.paths.submit_journal(),
                json_dump_bytes(Json{{"sid", "sid-late"}, {"stage", "answered"}, {"price", 1.08}, {"rec", late}},
                                JsonStyle::spaced()) +
                    QByteArray(512, ' ') + "\n");
    return d;
}

// Each paid task followed once: fetched once, refunded once (the one refused
// there asked once more), one ledger row in the ledger of the folder it ended in.
void each_once(GenService& g, const OtherStart& there, const ReadOnlyDay& d)
{
    EXPECT_EQ(fetches(g, d.run), 1);
    EXPECT_EQ(fetches(g, d.late), 1);
    EXPECT_EQ(fetches(g, d.done), 1);
    {
        std::lock_guard lk(g.gen.mu);
        EXPECT_EQ(g.gen.refunds[d.bad], 1);
        EXPECT_EQ(g.gen.refunds[d.due], 2) << "refused once there, made here";
        EXPECT_TRUE(g.gen.refunded.count(d.bad));
        EXPECT_TRUE(g.gen.refunded.count(d.due));
        EXPECT_EQ(g.gen.refunds.count(d.run), 0u);
    }
    const auto here_rows = ledger_count(g.ctx);
    const auto there_rows = ledger_count(there.ctx);
    EXPECT_EQ(here_rows, (std::map<std::string, int>{{d.run.toStdString() + "/done", 1},
                                                      {d.bad.toStdString() + "/failed", 1},
                                                      {d.due.toStdString() + "/failed", 1},
                                                      {d.late.toStdString() + "/done", 1}}));
    EXPECT_EQ(there_rows, (std::map<std::string, int>{{d.due.toStdString() + "/failed", 1},
                                                       {d.done.toStdString() + "/done", 1}}));
    for (const Json& r : load_queue(g.ctx))
        EXPECT_FALSE(task_unsettled(r)) << r.dump();
    EXPECT_EQ(ids_of(load_queue(there.ctx)), std::vector<std::string>{d.done.toStdString()});
    EXPECT_EQ(unsettled_tasks_in(there.ctx.paths), 0);
}

}  // namespace

TEST(TaskTakeOver, TheTasksOfAStartInAnotherFolderAreFollowedHereToTheirEnd)
{
    GenService g;
    OtherStart there(g);
    const ReadOnlyDay d = a_read_only_day(g, there);
    EXPECT_EQ(unsettled_tasks_in(there.ctx.paths), 4) << "three in the queue, one in the journal";
    const int polls_before = int(g.fake.requests_to("/api/task_poll").size());

    const TaskTakeOver t = take_over_tasks(g.ctx, there.ctx);
    EXPECT_EQ(t.taken, 4);
    EXPECT_EQ(t.left, 0);
    EXPECT_EQ(t.trouble, QString());
    EXPECT_EQ(ids_of(load_queue(g.ctx)), (std::vector<std::string>{d.run.toStdString(), d.bad.toStdString(),
                                                                   d.due.toStdString(), d.late.toStdString()}));
    // The failed one brought its row: the watch here does not book it again.
    EXPECT_EQ(ledger_count(g.ctx), (std::map<std::string, int>{{d.due.toStdString() + "/failed", 1}}));

    g.ctx.now = [] { return fixed_time().addSecs(3600); };  // the refused refund's wait is over
    watch_to_the_end(g.ctx);
    EXPECT_GT(int(g.fake.requests_to("/api/task_poll").size()), polls_before);
    each_once(g, there, d);

    // Taken once: a second start takes nothing and changes nothing.
    const QByteArray here_queue = read_all(g.ctx.paths.queue), there_queue = read_all(there.ctx.paths.queue);
    const TaskTakeOver again = take_over_tasks(g.ctx, there.ctx);
    EXPECT_EQ(again.taken, 0);
    EXPECT_EQ(read_all(g.ctx.paths.queue), here_queue);
    EXPECT_EQ(read_all(there.ctx.paths.queue), there_queue);
}

// A take-over killed at any of its durable steps, then the next start's:
// every task in this queue once, the queue over there without them, and the
// watch brings each to its end once.
TEST(TaskTakeOver, AKillAtAnyStepLosesNoTaskAndDoublesNothing)
{
    const std::pair<const char*, int> kills[] = {
        {"record_taken", 0}, {"record_taken", 2}, {"ledger_carried", 2}, {"records_dropped", -1}};
    for (const auto& [step, which] : kills) {
        GenService g;
        OtherStart there(g);
        const ReadOnlyDay d = a_read_only_day(g, there);
        const QString task = which < 0 ? QString() : (which == 0 ? d.run : d.due);
        SCOPED_TRACE(std::string(step) + "@" + task.toStdString());
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{"--app", QFileInfo(g.ctx.paths.dir).absolutePath(), "--srv", g.ctx.srv, "--ca", g.ctx.ca_file,
                         "--take-over-from", there.app(), "--crash-at", QString::fromLatin1(step)};
        if (!task.isEmpty())
            args << "--crash-task" << task;
        p.start(QStringLiteral(OVX_TEST_HELPER_BIN "/ovx_gen_pass"), args);
        ASSERT_TRUE(p.waitForFinished(test_limit_ms(180000)));
        EXPECT_EQ(p.exitCode(), 9) << "killed at its step";

        const TaskTakeOver t = take_over_tasks(g.ctx, there.ctx);
        EXPECT_EQ(t.left, 0);
        std::vector<std::string> ids = ids_of(load_queue(g.ctx));
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> want{d.run.toStdString(), d.bad.toStdString(), d.due.toStdString(), d.late.toStdString()};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ids, want);
        g.ctx.now = [] { return fixed_time().addSecs(3600); };
        watch_to_the_end(g.ctx);
        each_once(g, there, d);
    }
}

// What cannot be taken stays where it is, said; once it can, it is taken.
// A task that ended here already is not taken again.
TEST(TaskTakeOver, WhatCannotBeTakenStaysWhereItIs)
{
    GenService g;
    OtherStart there(g);
    const QString a = submit(there.ctx, g, {FakeGeneration::success_clip()});
    const QString b = submit(there.ctx, g, {FakeGeneration::success_clip()});
    const QByteArray there_queue = read_all(there.ctx.paths.queue);
    {
        // The queue over there cannot be rewritten: nothing is taken.
        ScopedSaveFault full(there.ctx.paths.queue);
        const TaskTakeOver t = take_over_tasks(g.ctx, there.ctx);
        EXPECT_EQ(t.taken, 0);
        EXPECT_EQ(t.left, 2);
        EXPECT_TRUE(t.trouble.contains("queue.jsonl")) << t.trouble.toStdString();
        EXPECT_TRUE(load_queue(g.ctx).empty()) << "what was written here went again";
        EXPECT_EQ(read_all(there.ctx.paths.queue), there_queue);
    }
    {
        // This queue cannot be written: nothing moves either.
        ScopedFolderFault full(g.ctx.paths.dir);
        const TaskTakeOver t = take_over_tasks(g.ctx, there.ctx);
        EXPECT_EQ(t.taken, 0);
        EXPECT_EQ(t.left, 2);
        EXPECT_FALSE(t.trouble.isEmpty());
        EXPECT_EQ(read_all(there.ctx.paths.queue), there_queue);
    }
    // One of them came here before and ended here (its record since cleared).
    Json done = pending_record(a);
    done["status"] = "done";
    _ledger_append(g.ctx, done);
    const TaskTakeOver t = take_over_tasks(g.ctx, there.ctx);
    EXPECT_EQ(t.taken, 1);
    EXPECT_EQ(ids_of(load_queue(g.ctx)), std::vector<std::string>{b.toStdString()});
    EXPECT_TRUE(load_queue(there.ctx).empty());
    // Logged in here as another account: the task waits for its own, said.
    g.set_token(QStringLiteral("tok-1"), QStringLiteral("v"));
    const ScanResult other_login = scan_once(g.ctx, {});
    EXPECT_TRUE(other_login.errors.contains(QStringLiteral("有 1 个任务是账号 u 提交的，登录这个账号后才能查询、下载或退款")))
        << other_login.errors.join('\n').toStdString();
    EXPECT_EQ(fetches(g, b), 0);
    g.set_token(QStringLiteral("tok-1"));
    watch_to_the_end(g.ctx);
    EXPECT_EQ(fetches(g, a), 0);
    EXPECT_EQ(fetches(g, b), 1);
}
