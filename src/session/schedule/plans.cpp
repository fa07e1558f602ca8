/*
 * Turns stored plans into uniform seven-key records, matches, sorts and stamps them, and words
 * them for display. Fields are read through plan_text and plan_block, so a missing key or an odd
 * value means the same in lookup, sorting and the chip. Records carry no id: find_plan and
 * take_stored_stamps recognise a plan by its time, group and block together, and list order
 * settles duplicates. A stamp is plain text made of day and time, compared character by character.
 */
#include "session/schedule/plans.h"

#include "common/values.h"
#include "session/settings_keys.h"

#include <QStringList>

#include <algorithm>
#include <numeric>
#include <vector>

namespace ovx::schedule {

QString plan_text(const Json& v)
{
    if (is_empty(v))
        return {};
    return v.is_string() ? qs(v.get<std::string>()) : str_of(v);
}

QString plan_text(const Json& obj, const char* key)
{
    return plan_text(member(obj, key));
}

QString plan_block(const Json& plan)
{
    const Json& b = member(plan, "block");
    // Only null takes the older rule; a stored "" goes on to plan_text and stays "", meaning every
    // block. A test for emptiness here would narrow such a plan to mix or final.
    if (b.is_null())
        return plan_text(plan, "mode") == QLatin1String("final") ? QStringLiteral("final") : QStringLiteral("mix");
    return plan_text(b);
}

namespace {

Json plan_record(const QString& time, const QString& block, const QString& group, const QString& mode, bool enabled,
                 const QString& last, const QString& skipped)
{
    Json p = Json::object();
    p["time"] = u8(time);
    p["block"] = u8(block);
    p["group"] = u8(group);
    p["mode"] = u8(mode);
    p["enabled"] = enabled;
    p["last"] = u8(last);
    p["skipped"] = u8(skipped);
    return p;
}

}  // namespace

Json read_plans(const Json& settings, const QString& legacy_mode)
{
    const Json& stored = member(settings, setting::schedule_plans.key);
    Json out = Json::array();
    // As soon as the stored list has entries, the older single time is out of play: if the loop
    // drops all of them, the result is an empty list.
    if (stored.is_array() && !stored.empty()) {
        for (const Json& e : stored) {
            if (!e.is_object())
                continue;
            const QString t = plan_text(e, "time").trimmed();
            // Length is counted in code points. " 21:00 " is trimmed and kept, "9:00" is dropped
            // as too short, and "25:00" passes here but is refused later by plan_clock.
            const QList<uint> cps = t.toUcs4();
            if (cps.size() != 5 || cps[2] != uint(':'))
                continue;
            out.push_back(plan_record(t, plan_block(e), plan_text(e, "group"), plan_text(e, "mode"),
                                      bool_or(e, "enabled", true), plan_text(e, "last"), plan_text(e, "skipped")));
        }
        return out;
    }
    QString t = plan_text(settings, setting::schedule_time.key);
    if (t.isEmpty())
        t = setting::schedule_time.def;
    const QString block = legacy_mode == QLatin1String("final") ? QStringLiteral("final") : QStringLiteral("mix");
    out.push_back(plan_record(t, block, {}, legacy_mode, true, plan_text(settings, setting::schedule_last_fired.key), {}));
    return out;
}

QString plan_stamp(const QDate& day, const QString& time)
{
    // The time goes in as written. A plan stamped at 08:00 and then moved to 21:00 no longer
    // matches its stamp, so it counts as not yet handled that day.
    return day.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time;
}

std::optional<QTime> plan_clock(const QString& time)
{
    const QStringList parts = time.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    const auto h = int_of(Json(u8(parts[0])));
    const auto m = int_of(Json(u8(parts[1])));
    // The missing-value tests stand first because the range tests read the values.
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59)
        return std::nullopt;
    return QTime(int(*h), int(*m));
}

int find_plan(const Json& plans, const QString& time, const QString& group, const QString& block, const char* key,
              const QString& unless_stamp)
{
    if (!plans.is_array())
        return -1;
    int first = -1;
    for (int i = 0; i < int(plans.size()); ++i) {
        const Json& p = plans[std::size_t(i)];
        if (plan_text(p, "time") != time || plan_text(p, "group") != group || plan_block(p) != block)
            continue;
        // With two identical plans of which the first already holds the stamp, the second is
        // returned; if both hold it, the first is. Without a key, the first match wins at once.
        if (!key || plan_text(p, key) != unless_stamp)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

Json sorted_by_time(const Json& plans)
{
    if (!plans.is_array())
        return Json::array();
    std::vector<std::size_t> idx(plans.size());
    std::iota(idx.begin(), idx.end(), std::size_t(0));
    // Text order is clock order because read_plans keeps only times with two characters before the
    // colon: "08:30" sorts before "21:00". A plain sort in place of the stable one could swap
    // plans of equal time.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
        return plan_text(plans[a], "time") < plan_text(plans[b], "time");
    });
    Json out = Json::array();
    for (std::size_t i : idx)
        out.push_back(plans[i]);
    return out;
}

void take_stored_stamps(Json& keep, const QList<Json>& opened_as, const Json& stored)
{
    if (!keep.is_array() || !stored.is_array())
        return;
    // Marks stored plans already used, so that two identical kept plans take the stamps of two
    // different stored ones rather than both those of the first.
    std::vector<bool> taken(stored.size(), false);
    for (std::size_t i = 0; i < keep.size() && int(i) < opened_as.size(); ++i) {
        const Json& was = opened_as[int(i)];
        if (!was.is_object())
            continue;
        // Matching uses the plan as opened, not as edited, so a row whose time was changed in the
        // dialog still finds its stored plan.
        const QString t = plan_text(was, "time"), g = plan_text(was, "group"), b = plan_block(was);
        for (std::size_t s = 0; s < stored.size(); ++s) {
            const Json& sp = stored[s];
            if (taken[s] || plan_text(sp, "time") != t || plan_text(sp, "group") != g || plan_block(sp) != b)
                continue;
            taken[s] = true;
            // Absence is carried over as well: queue_on_time erases `skipped` when it stamps
            // `last`, and an old `skipped` must not return with the save.
            for (const char* key : {"last", "skipped"}) {
                if (sp.contains(key))
                    keep[i][key] = sp[key];
                else
                    keep[i].erase(key);
            }
            break;
        }
    }
}

QString human_ago(const Json& sec)
{
    const std::optional<long long> s = int_of(sec);
    if (!s)
        return {};
    // Floor division, as for a negative number of seconds.
    const long long m = *s >= 0 ? *s / 60 : -((-*s + 59) / 60);
    // Units are cut, not rounded: 59 s gives 刚刚, 3599 s gives 59 分钟前, 86400 s gives 1 天前. Negative
    // input ends here too, as -30 s makes minute -1.
    if (m < 1)
        return QStringLiteral("刚刚");
    if (m < 60)
        return QStringLiteral("%1 分钟前").arg(m);
    const long long h = m / 60;
    if (h < 24)
        return QStringLiteral("%1 小时前").arg(h);
    return QStringLiteral("%1 天前").arg(h / 24);
}

QString mode_name(const QString& mode)
{
    if (mode == QLatin1String("direct"))
        return QStringLiteral("直出");
    if (mode == QLatin1String("qing"))
        return QStringLiteral("清水");
    if (mode == QLatin1String("final"))
        return QStringLiteral("去重");
    return {};
}

QString block_name(const QString& block)
{
    if (block == QLatin1String("mix"))
        return QStringLiteral("混剪");
    if (block == QLatin1String("final"))
        return QStringLiteral("去重");
    return {};
}

ChipLook chip_look(bool schedule_on, const Json& plans)
{
    Json on_plans = Json::array();
    if (schedule_on && plans.is_array())
        for (const Json& p : plans)
            if (bool_or(p, "enabled", true))
                on_plans.push_back(p);

    ChipLook look;
    // A switched-off schedule also arrives here with an empty list; it shares the colours of one
    // without enabled plans, and only the summary tells them apart.
    if (on_plans.empty()) {
        look.frame_bg = QStringLiteral("#FAEEDA");
        look.frame_border = QStringLiteral("#EF9F27");
        look.text = QStringLiteral("#633806");
        look.dot = QStringLiteral("#c0392b");
        look.summary = schedule_on ? QStringLiteral("没有启用的计划") : QStringLiteral("未启用");
        return look;
    }
    look.green = true;
    look.frame_bg = QStringLiteral("#EAF3DE");
    look.frame_border = QStringLiteral("#97C459");
    look.text = QStringLiteral("#27500A");
    look.dot = QStringLiteral("#2f8f5b");

    // Has to be a copy, since the sorted list is a temporary that is gone after this statement.
    // front() needs the non-empty list that the return above ensures.
    const Json next = sorted_by_time(on_plans).front();
    const QString cn = mode_name(plan_text(next, "mode"));
    const QString bcn = block_name(plan_block(next));
    QString s = plan_text(next, "time") + QLatin1Char(' ');
    if (!bcn.isEmpty())
        s += bcn + QLatin1Char(' ');
    const QString group = plan_text(next, "group");
    s += QStringLiteral("「%1」").arg(group.isEmpty() ? QStringLiteral("全部卡") : group);
    // The mode is left out where the block name already says 去重. Three plans, the earliest at
    // 21:00 for mix, all cards and direct, give "21:00 混剪 「全部卡」 · 直出 等 3 条".
    if (!cn.isEmpty() && bcn != QStringLiteral("去重"))
        s += QStringLiteral(" · ") + cn;
    if (on_plans.size() > 1)
        s += QStringLiteral(" 等 %1 条").arg(on_plans.size());
    look.summary = s;
    return look;
}

}  // namespace ovx::schedule
