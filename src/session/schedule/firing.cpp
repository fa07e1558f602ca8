/*
 * Turns a plan's "HH:MM" text into real instants of the current local day and decides whether that
 * plan is unreadable, still to come, on time or missed. A tick walks the plans either through
 * decide_tick, which reports indexes and changes nothing, or through queue_on_time, which also
 * writes to the plans and the queue. Both rest on judge, and judge on occurrences. Both pass over
 * a plan whose `last` or `skipped` equals today's stamp; without that stamp a plan would run
 * again, since it stays on time for several ticks in a row.
 */
#include "session/schedule/firing.h"

#include "common/values.h"
#include "session/schedule/plans.h"

#include <algorithm>

namespace ovx::schedule {

namespace {

constexpr qint64 DAY_S = 86400;

int offset_at(const QTimeZone& zone, qint64 secs)
{
    return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC));
}

// The wall clock of `zone` at an instant, as a UTC-labelled date and time.
QDateTime wall_at(const QTimeZone& zone, qint64 secs)
{
    // Labelling the shifted seconds as UTC lets occurrences compare the result directly with
    // `wanted`, which carries the same label.
    return QDateTime::fromSecsSinceEpoch(secs + offset_at(zone, secs), Qt::UTC);
}

}  // namespace

QTimeZone zone_of(const QDateTime& now)
{
    // A fixed offset becomes a zone of its own, without clock changes. An invalid zone falls
    // through to the system's, with UTC as the last resort.
    switch (now.timeSpec()) {
    case Qt::TimeZone:
        if (now.timeZone().isValid())
            return now.timeZone();
        break;
    case Qt::UTC:
        return QTimeZone::utc();
    case Qt::OffsetFromUTC:
        return QTimeZone(now.offsetFromUtc());
    case Qt::LocalTime:
        break;
    }
    const QTimeZone sys = QTimeZone::systemTimeZone();
    return sys.isValid() ? sys : QTimeZone::utc();
}

QDate day_of(const QDateTime& now)
{
    return now.toTimeZone(zone_of(now)).date();
}

QList<QDateTime> occurrences(const QDate& day, const QTime& t, const QTimeZone& zone)
{
    QList<QDateTime> out;
    if (!day.isValid() || !t.isValid() || !zone.isValid())
        return out;
    // The wanted wall clock is read as if it were UTC, so subtracting a zone offset from u gives a
    // candidate instant. wall_at must confirm it, because an offset taken a day away need not hold
    // at that instant.
    const QDateTime wanted(day, t, Qt::UTC);
    const qint64 u = wanted.toSecsSinceEpoch();
    // The offsets a day before and a day after: they differ exactly when the
    // clocks change near this time.
    const int before = offset_at(zone, u - DAY_S);
    const int after = offset_at(zone, u + DAY_S);
    QList<qint64> found;
    // When 01:30 comes twice as the offset goes from -4 h to -5 h, the candidates are 05:30 and
    // 06:30 UTC; both read 01:30 and both stay. On an ordinary day the offsets agree and the
    // duplicate is dropped.
    for (int off : {before, after}) {
        const qint64 c = u - off;
        if (!found.contains(c) && wall_at(zone, c) == wanted)
            found << c;
    }
    if (found.isEmpty() && before != after) {
        // Skipped by the clocks: the instant the skip ends lies between the
        // two readings; find it to the second.
        qint64 lo = std::min(u - before, u - after), hi = std::max(u - before, u - after);
        const int hi_off = offset_at(zone, hi);
        // hi stays past the change and lo before it. With 02:30 skipped as the offset goes from -5
        // h to -4 h, lo starts at 06:30 and hi at 07:30 UTC, and hi closes in on 07:00 UTC, which
        // reads 03:00.
        while (hi - lo > 1) {
            const qint64 mid = lo + (hi - lo) / 2;
            (offset_at(zone, mid) == hi_off ? hi : lo) = mid;
        }
        found << hi;
    }
    std::sort(found.begin(), found.end());
    for (qint64 s : found)
        out << QDateTime::fromSecsSinceEpoch(s, zone);
    return out;
}

Due judge(const QString& time, const QDateTime& now)
{
    Due due;
    const std::optional<QTime> clock = plan_clock(time);
    if (!clock)
        return due;
    const QList<QDateTime> occ = occurrences(day_of(now), *clock, zone_of(now));
    if (occ.isEmpty())
        return due;
    const qint64 now_ms = now.toMSecsSinceEpoch();
    // Both ends count: an 08:00 plan is on time from 08:00:00.000 to 08:03:00.000. Each pass of a
    // repeated hour is tried, so a plan not run on the first can still be on time on the second.
    for (const QDateTime& o : occ) {
        const qint64 diff = now_ms - o.toMSecsSinceEpoch();
        if (diff >= 0 && diff <= qint64(ON_TIME_SEC) * 1000) {
            due.kind = Due::OnTime;
            return due;
        }
    }
    if (now_ms < occ.first().toMSecsSinceEpoch()) {
        due.kind = Due::NotYet;
        return due;
    }
    // The first occurrence has certainly passed here, because the NotYet case has already
    // returned.
    qint64 latest = occ.first().toMSecsSinceEpoch();
    for (const QDateTime& o : occ)
        if (o.toMSecsSinceEpoch() <= now_ms)
            latest = o.toMSecsSinceEpoch();
    due.kind = Due::Missed;
    due.late_sec = (now_ms - latest) / 1000;
    return due;
}

namespace {

// Handled today: fired, queued or declined for today's occurrence.
bool done_today(const Json& plan, const QString& stamp)
{
    return plan_text(plan, "last") == stamp || plan_text(plan, "skipped") == stamp;
}

}  // namespace

TickDecision decide_tick(const Json& sorted_plans, const QDateTime& now)
{
    TickDecision d;
    if (!sorted_plans.is_array())
        return d;
    const QDate today = day_of(now);
    for (int i = 0; i < int(sorted_plans.size()); ++i) {
        const Json& p = sorted_plans[std::size_t(i)];
        if (!bool_or(p, "enabled", true))
            continue;
        const QString t = plan_text(p, "time");
        if (done_today(p, plan_stamp(today, t)))
            continue;
        const Due due = judge(t, now);
        // An on-time plan ends the walk even after a missed one was noted, so both indexes can be
        // set and hit has to be looked at first.
        if (due.kind == Due::OnTime) {
            d.hit = i;
            return d;
        }
        if (due.kind == Due::Missed && d.missed < 0) {
            d.missed = i;
            d.missed_sec = due.late_sec;
        }
    }
    return d;
}

Json pending_batch(const Json& plan)
{
    const QString mode = plan_text(plan, "mode");
    const QString block = plan_block(plan);
    Json e = Json::object();
    e["scope"] = mode.isEmpty() ? Json(nullptr) : Json(u8(mode));
    e["group"] = u8(plan_text(plan, "group"));
    e["block"] = block.isEmpty() ? Json(nullptr) : Json(u8(block));
    e["time"] = u8(plan_text(plan, "time"));
    e["mode"] = u8(mode);
    return e;
}

QueueResult queue_on_time(Json& sorted_plans, QList<Json>& queue, const QDateTime& now)
{
    QueueResult r;
    if (!sorted_plans.is_array())
        return r;
    const QDate today = day_of(now);
    for (Json& p : sorted_plans) {
        if (!bool_or(p, "enabled", true))
            continue;
        const QString t = plan_text(p, "time");
        if (t.isEmpty())
            continue;
        const QString stamp = plan_stamp(today, t);
        if (done_today(p, stamp) || judge(t, now).kind != Due::OnTime)
            continue;
        // A full queue does not end the loop, so later on-time plans are listed as dropped too.
        // Being unstamped, they can still be queued by a later tick within their 180 seconds.
        if (queue.size() >= QUEUE_MAX) {
            r.dropped << t;
            continue;
        }
        queue << pending_batch(p);
        // Stamped together with the queueing, or the next tick inside the window would queue the
        // plan again.
        p["last"] = u8(stamp);
        p.erase("skipped");
        r.queued << t;
    }
    return r;
}

QString list_text(const QStringList& items)
{
    QStringList quoted;
    for (const QString& s : items)
        quoted << QLatin1Char('\'') + s + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace ovx::schedule
