/*
 * Reads the wall clock, turns a moment into a local day, and warns when the clock and the stored
 * days disagree. Both warnings pass through one process-wide set of keys, so a repeated finding is
 * logged once until the program restarts.
 */
#include "engine/mix_engine/stores/store_clock.h"

#include "common/ui_log.h"

#include <QDateTime>
#include <QSet>

#include <chrono>
#include <cmath>
#include <mutex>

namespace ovx::mix {

double wall_now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QDate local_day(double epoch_s)
{
    // Rounds down because a plain cast goes towards zero: -0.0005 s must become -1 ms, the day
    // before in UTC, not 0.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epoch_s * 1000.0))).date();
}

namespace {

// True the first time this process sees `key`.
bool clock_first_time(const QString& key)
{
    static std::mutex mu;
    static QSet<QString> seen;
    std::lock_guard lk(mu);
    if (seen.contains(key))
        return false;
    seen.insert(key);
    return true;
}

}  // namespace

void note_clock_behind(const QString& where, const QDate& today, const QDate& later, const QString& file)
{
    const QString t = today.toString(Qt::ISODate), l = later.toString(Qt::ISODate);
    // The file is not part of the key, so a second file with the same two days under the same name
    // stays silent.
    if (!clock_first_time(QStringLiteral("behind|%1|%2|%3").arg(where, t, l)))
        return;
    warn_log(where, QStringLiteral("电脑日期 %1 早于已有记录的日期 %2（时间被调回了？）：%2 的记录照常算数，不会重复出片、不会清掉：%3")
                        .arg(t, l, file));
}

void note_clock_ahead(const QString& where, const QDate& today, const QDate& last, const QString& what)
{
    const QString t = today.toString(Qt::ISODate), l = last.toString(Qt::ISODate);
    if (!clock_first_time(QStringLiteral("ahead|%1|%2|%3").arg(where, t, l)))
        return;
    // Each arg fills the lowest markers left, so the day count goes to %3 and the text to %4.
    warn_log(where, QStringLiteral("电脑日期 %1 比记录最后写入的日期 %2 晚了 %3 天：%4 先不删，等以后再判断（时间被调快了？）")
                        .arg(t, l)
                        .arg(last.daysTo(today))
                        .arg(what));
}

}  // namespace ovx::mix
