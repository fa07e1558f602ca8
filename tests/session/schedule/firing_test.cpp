// When plans run: occurrences on real instants (Berlin, with its clock
// changes), the tick's choice of the plan to fire or to offer, and the queue
// of plans due while a run is busy.
#include "session/schedule/firing.h"
#include "session/schedule/plans.h"
#include "support/temp_dirs.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace ovx;
using namespace ovx::schedule;

namespace {

const QTimeZone& berlin()
{
    static const QTimeZone z("Europe/Berlin");
    return z;
}

// A wall-clock reading in Berlin (never inside a clock change).
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), berlin());
}

// An instant given in UTC, read in Berlin.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toTimeZone(berlin());
}

Json plan(const char* time, const char* extra = "{}")
{
    Json p = Json::parse(extra);
    p["time"] = time;
    return p;
}

// The fire times of one plan over a stretch of 20-second ticks, stamping it
// as the window does when it fires.
QStringList fire_times(Json plans, QDateTime from, const QDateTime& to)
{
    QStringList fired;
    for (QDateTime now = from; now <= to; now = now.addSecs(20)) {
        const TickDecision d = decide_tick(plans, now);
        if (d.hit < 0)
            continue;
        plans[std::size_t(d.hit)]["last"] = u8(plan_stamp(day_of(now), plan_text(plans[std::size_t(d.hit)], "time")));
        fired << now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
    }
    return fired;
}

}  // namespace

TEST(ScheduleFiring, ZoneIsThere)
{
    ASSERT_TRUE(berlin().isValid()) << "tzdata missing: scripts/install-deps.sh installs it";
}

TEST(ScheduleFiring, OccurrencesOnRealInstants)
{
    // An ordinary day: one instant.
    auto o = occurrences(QDate(2025, 6, 1), QTime(21, 0), berlin());
    ASSERT_EQ(o.size(), 1);
    EXPECT_EQ(o[0].toUTC(), QDateTime(QDate(2025, 6, 1), QTime(19, 0), Qt::UTC));
    // Spring: 02:30 does not exist; it falls due when the skip ends (03:00 summer time).
    o = occurrences(QDate(2025, 3, 30), QTime(2, 30), berlin());
    ASSERT_EQ(o.size(), 1);
    EXPECT_EQ(o[0].toUTC(), QDateTime(QDate(2025, 3, 30), QTime(1, 0), Qt::UTC));
    // Autumn: 02:30 comes twice, summer time first.
    o = occurrences(QDate(2025, 10, 26), QTime(2, 30), berlin());
    ASSERT_EQ(o.size(), 2);
    EXPECT_EQ(o[0].toUTC(), QDateTime(QDate(2025, 10, 26), QTime(0, 30), Qt::UTC));
    EXPECT_EQ(o[1].toUTC(), QDateTime(QDate(2025, 10, 26), QTime(1, 30), Qt::UTC));
    // Around the changes nothing moves.
    o = occurrences(QDate(2025, 3, 30), QTime(1, 59), berlin());
    ASSERT_EQ(o.size(), 1);
    EXPECT_EQ(o[0].toUTC().time(), QTime(0, 59));
    o = occurrences(QDate(2025, 10, 26), QTime(3, 0), berlin());
    ASSERT_EQ(o.size(), 1);
    EXPECT_EQ(o[0].toUTC().time(), QTime(2, 0));
}

TEST(ScheduleFiring, JudgeTableForA2100Plan)
{
    struct Case {
        QDateTime now;
        Due::Kind kind;
        long long late;
    };
    const Case cases[] = {
        {at(2025, 3, 7, 20, 59, 59), Due::NotYet, 0},
        {at(2025, 3, 7, 21, 0, 0), Due::OnTime, 0},
        {at(2025, 3, 7, 21, 3, 0), Due::OnTime, 0},
        {at(2025, 3, 7, 21, 3, 0, 500), Due::Missed, 180},
        {at(2025, 3, 7, 23, 0, 0), Due::Missed, 7200},
        {at(2025, 3, 8, 0, 1, 0), Due::NotYet, 0},  // yesterday's 21:00 is not today's
    };
    for (const Case& c : cases) {
        const Due d = judge("21:00", c.now);
        EXPECT_EQ(d.kind, c.kind) << c.now.toString().toStdString();
        EXPECT_EQ(d.late_sec, c.late) << c.now.toString().toStdString();
    }
    for (const char* t : {"25:00", "ab:cd", "07:60", ""})
        EXPECT_EQ(judge(QString::fromUtf8(t), at(2025, 3, 7, 12, 0)).kind, Due::Unreadable) << t;
}

TEST(ScheduleFiring, TickPicksTheHitElseTheEarliestMissed)
{
    const QDateTime noon = at(2025, 3, 7, 12, 0);
    Json plans = Json::parse(R"([{"time": "08:00", "enabled": true}, {"time": "09:00", "enabled": true},
                                 {"time": "13:00", "enabled": true}])");
    TickDecision d = decide_tick(plans, noon);
    EXPECT_EQ(d.hit, -1);
    EXPECT_EQ(d.missed, 0);
    EXPECT_EQ(d.missed_sec, 14400);
    // Skipped today: the next missed plan is offered.
    plans[0]["skipped"] = "2025-03-07 08:00";
    d = decide_tick(plans, noon);
    EXPECT_EQ(d.missed, 1);
    EXPECT_EQ(d.missed_sec, 10800);
    // A stamp of yesterday counts for nothing today.
    plans[1]["last"] = "2025-03-06 09:00";
    EXPECT_EQ(decide_tick(plans, noon).missed, 1);
    plans[1]["last"] = "2025-03-07 09:00";
    EXPECT_EQ(decide_tick(plans, noon).missed, -1);

    // An on-time plan wins over a missed one.
    const Json two = Json::parse(R"([{"time": "08:00"}, {"time": "12:01"}])");
    d = decide_tick(two, at(2025, 3, 7, 12, 2));
    EXPECT_EQ(d.hit, 1);

    // Disabled and unreadable plans are passed over, the plans after them handled.
    const Json odd = Json::parse(R"([{"time": "11:59", "enabled": false}, {"time": "25:00"},
                                     {"time": "ab:cd"}, {"time": "12:00"}])");
    d = decide_tick(odd, noon);
    EXPECT_EQ(d.hit, 3);
    EXPECT_EQ(d.missed, -1);
}

TEST(ScheduleFiring, StampedPlanWaitsForTheNextDay)
{
    const Json plans = Json::parse(R"([{"time": "21:00"}])");
    EXPECT_EQ(fire_times(plans, at(2025, 3, 7, 20, 59, 50), at(2025, 3, 8, 21, 5)),
              QStringList({"2025-03-07 21:00:10 CET", "2025-03-08 21:00:10 CET"}));
}

TEST(ScheduleFiring, MidnightPlanFiresOncePerDay)
{
    const Json plans = Json::parse(R"([{"time": "23:59"}])");
    EXPECT_EQ(fire_times(plans, at(2025, 3, 7, 23, 59, 40), at(2025, 3, 8, 23, 59, 40)),
              QStringList({"2025-03-07 23:59:40 CET", "2025-03-08 23:59:00 CET"}));
}

TEST(ScheduleFiring, ClockChangesRunA0230PlanOnce)
{
    const Json plans = Json::parse(R"([{"time": "02:30"}])");
    // Spring: the first tick after 02:00 winter time jumps to 03:00 summer time.
    EXPECT_EQ(fire_times(plans, utc(2025, 3, 29, 23, 50, 5), utc(2025, 3, 30, 3, 0)),
              QStringList({"2025-03-30 03:00:05 CEST"}));
    // Autumn: the first 02:30 (summer time) fires, the second passes.
    EXPECT_EQ(fire_times(plans, utc(2025, 10, 25, 23, 50, 5), utc(2025, 10, 26, 3, 0)),
              QStringList({"2025-10-26 02:30:05 CEST"}));
    // Program closed through the first 02:30: the second one fires it.
    const QDateTime second = utc(2025, 10, 26, 1, 30, 40);
    EXPECT_EQ(decide_tick(plans, utc(2025, 10, 26, 1, 10)).missed, 0);
    EXPECT_EQ(decide_tick(plans, second).hit, 0);
}

TEST(ScheduleFiring, QueueEntriesFromPlans)
{
    const Json e = pending_batch(plan("21:00", R"({"block": "final", "group": "G", "mode": ""})"));
    EXPECT_EQ(e.dump(), R"({"scope":null,"group":"G","block":"final","time":"21:00","mode":""})");
    EXPECT_EQ(pending_batch(plan("08:00", R"({"mode": "qing"})")).dump(),
              R"({"scope":"qing","group":"","block":"mix","time":"08:00","mode":"qing"})");
    // Every block: no block for the run.
    EXPECT_EQ(pending_batch(plan("08:00", R"({"block": "", "mode": ""})")).dump(),
              R"({"scope":null,"group":"","block":null,"time":"08:00","mode":""})");
}

TEST(ScheduleFiring, BusyQueueTakesOnTimePlansOnce)
{
    Json plans = Json::parse(R"([{"time": "21:00", "enabled": true, "skipped": "2025-03-06 21:00"},
                                 {"time": "21:05", "enabled": true}])");
    QList<Json> queue;
    // 21:04:50: the 21:05 plan is still to come.
    QueueResult r = queue_on_time(plans, queue, at(2025, 3, 7, 21, 4, 50));
    EXPECT_TRUE(r.queued.isEmpty());  // and 21:00 is past its window
    r = queue_on_time(plans, queue, at(2025, 3, 7, 21, 5, 0));
    EXPECT_EQ(r.queued, QStringList{"21:05"});
    r = queue_on_time(plans, queue, at(2025, 3, 7, 21, 5, 20));
    EXPECT_TRUE(r.queued.isEmpty());
    EXPECT_EQ(queue.size(), 1);
    EXPECT_EQ(plans[1]["last"], "2025-03-07 21:05");

    Json p = Json::parse(R"([{"time": "21:00", "skipped": "x"}])");
    QList<Json> q;
    EXPECT_EQ(queue_on_time(p, q, at(2025, 3, 7, 21, 3, 0)).queued, QStringList{"21:00"});
    EXPECT_FALSE(p[0].contains("skipped"));
    Json late = Json::parse(R"([{"time": "21:00"}])");
    EXPECT_TRUE(queue_on_time(late, q, at(2025, 3, 7, 21, 3, 1)).queued.isEmpty());
}

TEST(ScheduleFiring, BusyQueueHoldsFive)
{
    Json plans = Json::array();
    for (const char* t : {"08:00", "08:00", "08:01", "08:01", "08:02", "08:02"})
        plans.push_back(plan(t, R"({"mode": "direct"})"));
    plans.push_back(plan("08:01", R"({"enabled": false})"));
    plans.push_back(plan("25:00"));
    QList<Json> queue;
    const QueueResult r = queue_on_time(plans, queue, at(2025, 3, 7, 8, 2, 30));
    EXPECT_EQ(r.queued, QStringList({"08:00", "08:00", "08:01", "08:01", "08:02"}));
    EXPECT_EQ(r.dropped, QStringList{"08:02"});
    EXPECT_EQ(list_text(r.queued), "['08:00', '08:00', '08:01', '08:01', '08:02']");
    EXPECT_EQ(queue.size(), 5);
    EXPECT_EQ(plan_text(plans[5], "last"), "");  // turned away: tried again next tick
    // A full queue turns every due plan away.
    const QueueResult again = queue_on_time(plans, queue, at(2025, 3, 7, 8, 2, 50));
    EXPECT_TRUE(again.queued.isEmpty());
    EXPECT_EQ(again.dropped, QStringList{"08:02"});
}

TEST(ScheduleFiring, LocalClockReadingsUseTheSystemZone)
{
    // The window's real clock reads local time: with TZ set to Berlin, a
    // 02:30 plan falls due when the spring skip ends at 03:00.
    {
        test::ScopedEnv tz("TZ", "Europe/Berlin");
        tzset();
        const QDateTime now(QDate(2025, 3, 30), QTime(3, 0, 5));
        EXPECT_EQ(zone_of(now).id(), QByteArray("Europe/Berlin"));
        EXPECT_EQ(judge("02:30", now).kind, Due::OnTime);
        EXPECT_EQ(day_of(now), QDate(2025, 3, 30));
    }
    tzset();
}
