// The run queue's widget-free part: the line of timed batches that wait for
// a busy run, the batch in hand, the workers and Stop, the outputs line's
// counts and the run clock.
#include "session/run/run_queue.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "support/json_text.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {


}  // namespace

TEST(PendingBatches, ScopeFallsBackToTheTimedPlansMode)
{
    const PendingBatch mine = pending_batch_of(QStringLiteral("qing"), std::nullopt, QStringLiteral("mix"));
    EXPECT_EQ(pending_scope(mine), QStringLiteral("qing"));
    EXPECT_EQ(pending_value(mine, "group"), std::nullopt);
    EXPECT_EQ(pending_value(mine, "block"), QStringLiteral("mix"));
    // A timed plan's entry carries `mode`, not `scope`; an empty mode runs every mode.
    EXPECT_EQ(pending_scope(J(R"({"time": "08:00", "mode": "final", "group": "G", "block": ""})")),
              QStringLiteral("final"));
    EXPECT_EQ(pending_scope(J(R"({"time": "08:00", "mode": ""})")), std::nullopt);
    EXPECT_EQ(pending_scope(J(R"({"scope": null, "mode": "qing"})")), std::nullopt);
}

TEST(RunQueue, TimedBatchesWaitInOrderAndASixthIsDropped)
{
    RunQueue q;
    EXPECT_FALSE(q.take_timed());
    for (int i = 0; i < PENDING_MAX; ++i)
        EXPECT_EQ(q.offer_timed(QStringLiteral("qing"), QStringLiteral("G%1").arg(i), std::nullopt), i + 1);
    // The line is full: the newest request goes, the waiting ones stay as they were.
    EXPECT_EQ(q.offer_timed(std::nullopt, QStringLiteral("late"), QStringLiteral("mix")), std::nullopt);
    ASSERT_EQ(q.timed().size(), PENDING_MAX);
    EXPECT_EQ(q.timed()[0].dump(), R"({"scope":"qing","group":"G0","block":null})");

    const std::optional<PendingBatch> first = q.take_timed();
    ASSERT_TRUE(first);
    EXPECT_EQ(pending_value(*first, "group"), QStringLiteral("G0"));
    EXPECT_EQ(q.timed().size(), PENDING_MAX - 1);
    // Room again: a new request queues behind the others.
    EXPECT_EQ(q.offer_timed(std::nullopt, QStringLiteral("late"), std::nullopt), PENDING_MAX);
    EXPECT_EQ(pending_value(q.timed().back(), "group"), QStringLiteral("late"));

    q.cancel_timed();
    EXPECT_FALSE(q.has_timed());
    EXPECT_FALSE(q.take_timed());
    q.cancel_timed();  // nothing waits: nothing to do
}

TEST(RunQueue, CountsAndClock)
{
    RunQueue q;
    q.count_ok(3);
    q.count_failure();
    q.count_ok(0);
    q.count_failure();
    EXPECT_EQ(q.ok_count(), 3);
    EXPECT_EQ(q.failure_count(), 2);
    q.reset_counts();
    EXPECT_EQ(q.ok_count(), 0);
    EXPECT_EQ(q.failure_count(), 0);

    EXPECT_EQ(q.clock_text(100.0), std::nullopt);
    ASSERT_TRUE(q.start_clock(1000.0));
    EXPECT_EQ(q.clock_text(1000.0 + 61), QStringLiteral("⏳ 运行中 01:01"));
    q.set_clock_status(QStringLiteral("合成 3/10"));
    // A second start (the next card of a batch) keeps the first start and the status.
    EXPECT_FALSE(q.start_clock(2000.0));
    EXPECT_EQ(q.clock_text(1000.0 + 61), QStringLiteral("⏳ 运行中 01:01 · 合成 3/10"));
    q.stop_clock();
    EXPECT_FALSE(q.clock_running());
    EXPECT_EQ(q.clock_text(1000.0 + 61), std::nullopt);
    // A new run starts from its own moment without the last run's status.
    ASSERT_TRUE(q.start_clock(5000.0));
    EXPECT_EQ(q.clock_text(5005.0), QStringLiteral("⏳ 运行中 00:05"));
}

TEST(RunQueue, TheBatchInHand)
{
    RunQueue q;
    auto a = std::make_shared<QueuedCard>(Json("a"), nullptr, QString());
    auto b = std::make_shared<QueuedCard>(Json("a"), nullptr, QString());
    EXPECT_FALSE(q.take_next_card());
    q.set_queued_cards({a, b});
    EXPECT_EQ(q.take_next_card(), a);
    ASSERT_TRUE(q.has_queued_cards());
    q.clear_queued_cards();  // the running card finishes, no further card starts
    EXPECT_FALSE(q.take_next_card());

    // A timed request makes a silent batch; the failure flag outlives its end
    // (the batch's last line reads it), the silence does not.
    q.set_auto_silent(true);
    q.begin_batch(true);
    EXPECT_TRUE(q.batch_mode());
    EXPECT_TRUE(q.batch_silent());
    q.set_auto_silent(false);
    q.end_batch();
    EXPECT_FALSE(q.batch_mode());
    EXPECT_FALSE(q.batch_silent());
    EXPECT_TRUE(q.batch_had_failure());
    q.begin_batch(false);
    EXPECT_FALSE(q.batch_silent());
    EXPECT_FALSE(q.batch_had_failure());

    // The running card is compared by identity: two cards of one record are two.
    q.set_running_card(a);
    EXPECT_EQ(q.running_card().get(), a.get());
    EXPECT_FALSE(q.running_card() == b);
    EXPECT_FALSE(q.running_on(nullptr));
    q.clear_running_card();
    EXPECT_FALSE(q.running_card());
}

TEST(RunQueue, WhatFollowsACardsEnd)
{
    RunQueue q;
    int next = 0, over = 0, counts = 0;
    QObject::connect(&q, &RunQueue::next_card_due, [&] { ++next; });
    QObject::connect(&q, &RunQueue::run_over, [&] { ++over; });
    QObject::connect(&q, &RunQueue::counts_changed, [&] { ++counts; });

    // Only the card that ended is released: one that runs meanwhile stays.
    auto a = std::make_shared<QueuedCard>(Json("a"), nullptr, QString());
    auto b = std::make_shared<QueuedCard>(Json("b"), nullptr, QString());
    q.set_running_card(b);
    q.release(a);
    EXPECT_EQ(q.running_card(), b);
    q.release(b);
    EXPECT_FALSE(q.running_card());

    // A worker's end is filed once.
    QObject w1, w2;
    q.add_worker(&w1);
    EXPECT_TRUE(q.worker_live(&w1));
    EXPECT_TRUE(q.drop_worker(&w1));
    EXPECT_FALSE(q.drop_worker(&w1));
    EXPECT_FALSE(q.worker_live(&w1));
    EXPECT_FALSE(q.busy());

    q.begin_batch(false);
    q.add_worker(&w1);
    q.card_end_filed();  // in a batch the next card is due, workers or not
    q.drop_worker(&w1);
    q.card_end_filed();
    EXPECT_EQ(next, 2);
    EXPECT_EQ(over, 0);
    q.end_batch();
    q.add_worker(&w2);
    EXPECT_TRUE(q.busy());
    q.card_end_filed();  // a worker still runs: the run is not over
    EXPECT_EQ(over, 0);
    q.drop_worker(&w2);
    q.card_end_filed();
    EXPECT_EQ(over, 1);
    EXPECT_EQ(next, 2);

    q.count_ok(2);
    q.count_failure(0);
    q.reset_counts();
    EXPECT_EQ(counts, 3);
}

namespace {

// A queued card that shows on the given editor.
struct ShownCard : QueuedCard {
    explicit ShownCard(QObject* on) : QueuedCard(Json::object(), nullptr, QString()), on_(on) {}
    QObject* view_object() const override { return on_; }
    QObject* on_;
};

}  // namespace

TEST(RunQueue, AnEditorIsHeldByTheRunningCardOrOneStillToStart)
{
    QObject running_editor, queued_editor, idle_editor;
    RunQueue q;
    EXPECT_FALSE(q.holds(nullptr));
    q.set_queued_cards({std::make_shared<ShownCard>(&queued_editor), std::make_shared<ShownCard>(nullptr)});
    EXPECT_TRUE(q.holds(&queued_editor));
    EXPECT_FALSE(q.holds(nullptr));  // a card without a view holds nothing
    EXPECT_FALSE(q.holds(&idle_editor));
    // A one-card run holds its editor; a running batch card holds its view.
    q.set_running_card(std::make_shared<ShownCard>(&running_editor));
    EXPECT_TRUE(q.holds(&running_editor));
    q.set_running_card(QueuedCardPtr(std::make_shared<ShownCard>(&idle_editor)));
    EXPECT_TRUE(q.holds(&idle_editor));
    EXPECT_FALSE(q.holds(&running_editor));
}

TEST(RunQueue, StopTakesEverythingInHandButFilesEachWorkersEnd)
{
    RunQueue q;
    auto a = std::make_shared<QueuedCard>(Json("a"), nullptr, QString());
    auto b = std::make_shared<QueuedCard>(Json("b"), nullptr, QString());
    auto c = std::make_shared<QueuedCard>(Json("c"), nullptr, QString());
    q.set_auto_silent(true);
    q.begin_batch(false);
    q.set_queued_cards({b, c});
    q.set_running_card(a);
    QObject worker;
    q.add_worker(&worker);
    ASSERT_TRUE(q.offer_timed(QStringLiteral("qing"), std::nullopt, std::nullopt));

    const RunQueue::Stopped s = q.stop();
    EXPECT_EQ(s.queued, (QList<QueuedCardPtr>{b, c}));
    EXPECT_EQ(s.running, a);
    EXPECT_FALSE(q.has_queued_cards());
    EXPECT_FALSE(q.running_card());
    EXPECT_FALSE(q.batch_mode());
    EXPECT_FALSE(q.auto_silent());
    EXPECT_FALSE(q.has_timed());
    // The worker was told to stop; its end is still to be filed.
    EXPECT_TRUE(q.worker_live(&worker));
    EXPECT_TRUE(q.busy());
    EXPECT_TRUE(q.drop_worker(&worker));
    EXPECT_FALSE(q.busy());
}

TEST(RunQueue, AWatchedWorkersReportsReachItsCardOnlyWhileItRuns)
{
    RunQueue q;
    QStringList seen;
    QObject::connect(&q, &RunQueue::worker_progress, [&](const QueuedCardPtr& c, long long done, long long target) {
        seen << QStringLiteral("%1 %2/%3").arg(c->data.get<std::string>().c_str()).arg(done).arg(target);
    });
    QObject::connect(&q, &RunQueue::worker_status, [&](const QueuedCardPtr&, const QString& line) { seen << line; });
    QObject::connect(&q, &RunQueue::worker_outputs_failed, [&](const QueuedCardPtr&, const mix::OutputTally& t) {
        seen << QStringLiteral("failed %1").arg(t.failed);
    });
    WorkerRunPtr ended;
    QObject::connect(&q, &RunQueue::worker_ended, [&](const WorkerRunPtr& r) { ended = r; });

    auto a = std::make_shared<QueuedCard>(Json("a"), nullptr, QString());
    test::TempDir out;
    mix::MixWorker worker(Json::array(), 5, out.file("out"));
    q.set_running_card(a);
    const WorkerRunPtr run = q.watch_worker(a, &worker, J(R"({"k": 1})"));
    EXPECT_TRUE(q.worker_live(&worker));
    Q_EMIT worker.progress(1, 5);
    Q_EMIT worker.status(QStringLiteral("合成中"));
    Q_EMIT worker.outputs_failed(mix::OutputTally{1, 0, 0});
    // The first result counts.
    Q_EMIT worker.error(QStringLiteral("first"));
    Q_EMIT worker.batch_finished({QStringLiteral("late.mp4")});
    // Its card no longer runs (Stop took it): what the worker still says goes nowhere.
    q.clear_running_card();
    Q_EMIT worker.progress(2, 5);
    Q_EMIT worker.status(QStringLiteral("after Stop"));
    EXPECT_EQ(seen, (QStringList{"a 1/5", QStringLiteral("合成中"), "failed 1"}));
    EXPECT_TRUE(run->has_result);
    EXPECT_EQ(run->error, QStringLiteral("first"));
    EXPECT_TRUE(run->results.isEmpty());
    EXPECT_EQ(run->launched_cache, J(R"({"k": 1})"));

    // The thread's end is passed on after everything it emitted; the queue
    // keeps the worker listed until the end is filed.
    worker.start();
    QDeadlineTimer until(test_limit_ms(120000));  // a generous limit: the run takes about a second on an idle machine
    while (!ended && !until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(ended, run);
    EXPECT_TRUE(q.worker_live(&worker));
    EXPECT_TRUE(q.drop_worker(&worker));
    EXPECT_FALSE(q.busy());
}
