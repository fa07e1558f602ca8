// The plan records of timed runs: reading the settings, stamps, finding the
// stored plan an answer belongs to, the dialog's stamp carry-over, the
// elapsed-time words and the schedule chip.
#include "session/schedule/plans.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::schedule;

namespace {

// A plan list as "time block group mode enabled last skipped" lines, for
// comparing whole reads at a glance.
QString brief(const Json& plans)
{
    QStringList out;
    // enabled is read with at() and get<bool>(), unlike the other fields, so a plan whose enabled
    // is missing or still a number would throw here. The helper therefore suits lists that
    // read_plans has already normalised, and the ReadTable rows also prove that a stored 0, null
    // or text has become a real boolean.
    for (const Json& p : plans)
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                   .arg(plan_text(p, "time"), plan_text(p, "block"), plan_text(p, "group"), plan_text(p, "mode"),
                        p.at("enabled").get<bool>() ? "on" : "off", plan_text(p, "last"), plan_text(p, "skipped"));
    return out.join(QLatin1Char('\n'));
}

}  // namespace

TEST(SchedulePlans, ReadTable)
{
    struct Case {
        const char* name;
        const char* settings;
        // Handed to read_plans as its second argument. The row with the older keys sets it, and
        // there "final" decides the block as well as the mode: 9:00|final||final|on.
        const char* legacy_mode;
        // The expected list in the form brief() gives, one line per plan; an empty text means that
        // no plan came back. For example 21:00|mix|||on|| is time 21:00, block mix, no group, no
        // mode, enabled, and neither stamp.
        const char* plans;
    };
    // The rows draw a line between two kinds of nothing. A missing, empty or wrongly typed list
    // falls back to the single older plan, 21:00 if no older time is stored. A list that has
    // entries but no usable one stays empty, so a damaged list does not bring the older plan back.
    // The older time also escapes the shape check: 9:00 is kept there, while 9:30 in a list is
    // dropped.
    const Case cases[] = {
        {"nothing stored: the older single time", R"({})", "", "21:00|mix|||on||"},
        {"empty list: the same", R"({"schedule_plans": []})", "", "21:00|mix|||on||"},
        {"not a list: the same", R"({"schedule_plans": {"time": "08:00"}})", "", "21:00|mix|||on||"},
        {"older keys, final mode", R"({"schedule_time": "9:00", "schedule_last_fired": "2025-03-01 9:00"})",
         "final", "9:00|final||final|on|2025-03-01 9:00|"},
        {"only a number and a four-character time: nothing, no older plan",
         R"({"schedule_plans": [7, {"time": "9:30"}]})", "", ""},
        {"blanks trimmed; bad shapes dropped; 25:00 and ab:cd pass the reader",
         R"({"schedule_plans": [{"time": " 08:30\t"}, {"time": "0930"}, {"time": "09-30"},
                                {"time": "25:00"}, {"time": "ab:cd"}]})",
         "", "08:30|mix|||on||\n25:00|mix|||on||\nab:cd|mix|||on||"},
        {"a time and mode final only", R"({"schedule_plans": [{"time": "07:00", "mode": "final"}]})", "",
         "07:00|final||final|on||"},
        {"enabled: 0 and null off, missing and any text on",
         R"({"schedule_plans": [{"time": "01:00", "enabled": 0}, {"time": "02:00", "enabled": null},
                                {"time": "03:00"}, {"time": "04:00", "enabled": "no"}]})",
         "", "01:00|mix|||off||\n02:00|mix|||off||\n03:00|mix|||on||\n04:00|mix|||on||"},
        {"false-like texts read empty; a number reads as its text",
         R"({"schedule_plans": [{"time": "05:00", "group": 0, "mode": "qing", "last": null, "skipped": 12}]})", "",
         "05:00|mix||qing|on||12"},
        // A plan saved for every block keeps its empty block; only a missing
        // block takes the older default.
        {"stored empty block is every block", R"({"schedule_plans": [{"time": "06:00", "block": "", "mode": "qing"}]})",
         "", "06:00|||qing|on||"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(brief(read_plans(Json::parse(c.settings), QString::fromUtf8(c.legacy_mode))),
                  QString::fromUtf8(c.plans))
            << c.name;
}

TEST(SchedulePlans, ReaderKeepsOnlyItsSevenKeysInOrder)
{
    // The input has an unknown key and puts enabled ahead of time, so the joined keys show that
    // the record is rebuilt and not copied. group, mode, last and skipped are absent from the
    // input and must still appear in the result.
    const Json s = Json::parse(R"({"schedule_plans": [{"extra": 1, "enabled": true, "time": "10:00", "block": "final"}]})");
    const Json p = read_plans(s, {})[0];
    QStringList keys;
    for (auto it = p.begin(); it != p.end(); ++it)
        keys << qs(it.key());
    EXPECT_EQ(keys.join(','), "time,block,group,mode,enabled,last,skipped");
}

TEST(SchedulePlans, TimesOfDay)
{
    struct Case {
        const char* text;
        // When h is -1 the value of m is not looked at.
        int h, m;  // -1: no time of day
    };
    // The reader lets 25:00 and ab:cd through, so this parse is where they turn out to be no time
    // of day. A blank before the colon is tolerated, but a third part is not: 1:2:3 is refused
    // although each number is in range.
    const Case cases[] = {{"21:00", 21, 0}, {"00:00", 0, 0}, {"23:59", 23, 59}, {"9 :05", 9, 5},
                          {"25:00", -1, 0}, {"07:60", -1, 0}, {"ab:cd", -1, 0}, {"1:2:3", -1, 0},
                          {"-1:00", -1, 0}, {"", -1, 0}};
    for (const Case& c : cases) {
        // The result is tested for presence first and compared as a value after that, so a text
        // that should parse but does not fails the comparison without being dereferenced.
        const auto t = plan_clock(QString::fromUtf8(c.text));
        if (c.h < 0)
            EXPECT_FALSE(t) << c.text;
        else
            EXPECT_EQ(t, QTime(c.h, c.m)) << c.text;
    }
    // A stamp is the ISO day, a blank and the plan's time text. The last and skipped fields in the
    // records of these tests hold the same form.
    EXPECT_EQ(plan_stamp(QDate(2024, 5, 1), "21:00"), "2024-05-01 21:00");
}

TEST(SchedulePlans, FindsTheFirstPlanOfTimeGroupAndBlock)
{
    // Plans 0 and 1 agree in time, group and block and differ in mode, which is not part of the
    // lookup. That is why find_plan can also be given a stamp field and a value to pass over.
    const Json plans = Json::parse(R"([
        {"time": "21:00", "block": "mix", "group": "A", "mode": "qing", "last": "2025-03-07 21:00"},
        {"time": "21:00", "block": "mix", "group": "A", "mode": "direct"},
        {"time": "21:00", "block": "final", "group": "A", "mode": ""},
        {"time": "21:00", "group": "", "mode": "final"},
        {"time": "21:00", "block": "", "group": ""}])");
    EXPECT_EQ(find_plan(plans, "21:00", "A", "mix"), 0);
    EXPECT_EQ(find_plan(plans, "21:00", "A", "final"), 2);
    EXPECT_EQ(find_plan(plans, "21:00", "", "final"), 3);  // a missing block reads from the mode
    EXPECT_EQ(find_plan(plans, "21:00", "", ""), 4);       // every block matches only every block
    EXPECT_EQ(find_plan(plans, "21:00", "", "mix"), -1);
    EXPECT_EQ(find_plan(plans, "22:00", "A", "mix"), -1);
    // Passing over a plan that already holds this stamp; all holding it: the first.
    EXPECT_EQ(find_plan(plans, "21:00", "A", "mix", "last", "2025-03-07 21:00"), 1);
    // Plan 2 has no last, which plan_text reads as empty text, and it is the sole plan that fits.
    // It is still returned: the stamp expresses a preference among the fitting plans and does not
    // turn a match into -1.
    EXPECT_EQ(find_plan(plans, "21:00", "A", "final", "last", ""), 2);
}

TEST(SchedulePlans, SortIsStableByTimeText)
{
    // The two 09:30 plans differ in group alone, so a before b shows that equal times keep their
    // stored order. The plan without a time comes first, ahead of 09:30.
    const Json plans = Json::parse(R"([{"time": "21:00", "group": "x"}, {"time": "09:30", "group": "a"},
                                       {"group": "none"}, {"time": "09:30", "group": "b"}])");
    QStringList order;
    for (const Json& p : sorted_by_time(plans))
        order << plan_text(p, "group");
    EXPECT_EQ(order.join(','), "none,a,b,x");
}

// The dialog works on a copy taken when it opened. Saving that copy as it is would put back the
// old stamps, and a plan that fired in the meantime could fall due again on the same day.
TEST(SchedulePlans, DialogSaveTakesStampsStoredSinceOpening)
{
    // Opened: two 21:00 mix plans and an 08:00 plan. Since then a firing
    // stamped the second 21:00 plan and saved the list sorted by time.
    const Json opened = Json::parse(R"([
        {"time": "21:00", "block": "mix", "group": "", "mode": "qing", "last": "", "skipped": ""},
        {"time": "21:00", "block": "mix", "group": "", "mode": "direct", "last": "", "skipped": ""},
        {"time": "08:00", "block": "final", "group": "", "mode": "", "last": "old", "skipped": "2025-03-06 08:00"}])");
    // The order differs from the opened list, so positions cannot be used to pair the plans. The
    // 08:00 plan has also lost its skipped key, and that removal has to be carried over too.
    const Json stored = Json::parse(R"([
        {"time": "08:00", "block": "final", "group": "", "mode": "", "last": "2025-03-07 08:00"},
        {"time": "21:00", "block": "mix", "group": "", "mode": "qing", "last": "2025-03-07 21:00"},
        {"time": "21:00", "block": "mix", "group": "", "mode": "direct", "last": "2025-03-07 21:00"}])");
    // The operator moved the 08:00 plan to 08:15 and added a plan.
    Json keep = Json::parse(R"([
        {"time": "08:15", "block": "final", "group": "", "mode": "", "last": "old", "skipped": "2025-03-06 08:00"},
        {"time": "21:00", "block": "mix", "group": "", "mode": "qing", "last": "", "skipped": ""},
        {"time": "21:00", "block": "mix", "group": "", "mode": "direct", "last": "", "skipped": ""},
        {"time": "22:00", "block": "mix", "group": "", "mode": "", "last": "mine"}])");
    // The second argument runs parallel to keep: for each row, the plan as it was when the dialog
    // opened, or null for a row added since. Row 0 is now 08:15, so it can be found in the stored
    // list just by its opened time, 08:00.
    take_stored_stamps(keep, {opened[2], opened[0], opened[1], Json()}, stored);
    EXPECT_EQ(keep[0]["last"], "2025-03-07 08:00");
    EXPECT_FALSE(keep[0].contains("skipped"));  // gone from the stored plan, gone here
    EXPECT_EQ(keep[1]["last"], "2025-03-07 21:00");
    EXPECT_EQ(keep[2]["last"], "2025-03-07 21:00");
    // A new row has no opened plan to look up, so its own stamp stays untouched.
    EXPECT_EQ(keep[3]["last"], "mine");
    // Stamps are all that is taken from the stored plan; the operator's edit of the time survives.
    EXPECT_EQ(keep[0]["time"], "08:15");
}

TEST(SchedulePlans, HumanAgo)
{
    struct Case {
        // Held as Json because human_ago also has to cope with values that are no number: a text
        // or null gives an empty text.
        Json sec;
        const char* text;
    };
    // Units are rounded down and change exactly at 60, 3600 and 86400 seconds: 3599 is still 59
    // minutes, 86399 still 23 hours, and 200.9 is 3 minutes. A negative age, as after a clock set
    // back, reads as just now.
    const Case cases[] = {{59, "刚刚"},           {60, "1 分钟前"},         {3599, "59 分钟前"},
                          {3600, "1 小时前"},      {86399, "23 小时前"},     {86400, "1 天前"},
                          {-30, "刚刚"},           {14400, "4 小时前"},      {200.9, "3 分钟前"},
                          {"abc", ""},            {Json(), ""}};
    for (const Case& c : cases)
        EXPECT_EQ(human_ago(c.sec), QString::fromUtf8(c.text)) << c.sec.dump();
}

TEST(SchedulePlans, ChipTable)
{
    struct Case {
        const char* name;
        bool on;
        const char* plans;
        bool green;
        const char* summary;
    };
    const char* legacy = R"([{"time": "21:00", "block": "mix", "group": "", "mode": "", "enabled": true}])";
    // Green needs both the switch and at least one enabled plan. The summary names the enabled
    // plan with the earliest time, wherever it is stored, and the count includes the named one:
    // 08:30 and 21:00 give 08:30 with a total of 2.
    const Case cases[] = {
        {"off, plans present", false, legacy, false, "未启用"},
        {"on, every plan disabled", true, R"([{"time": "08:00", "enabled": false}])", false, "没有启用的计划"},
        {"on, the plan of the older keys", true, legacy, true, "21:00 混剪 「全部卡」"},
        {"mode shown after the block", true,
         R"([{"time": "21:00", "block": "mix", "group": "", "mode": "direct", "enabled": true}])", true,
         "21:00 混剪 「全部卡」 · 直出"},
        {"earliest named whatever the hour; final block without mode; count", true,
         R"([{"time": "21:00", "block": "mix", "mode": "", "enabled": true},
             {"time": "08:30", "block": "final", "group": "X", "mode": "final", "enabled": true}])",
         true, "08:30 去重 「X」 等 2 条"},
        {"a disabled earlier plan is neither named nor counted", true,
         R"([{"time": "06:00", "enabled": false}, {"time": "21:00", "block": "mix", "group": "G", "enabled": true}])",
         true, "21:00 混剪 「G」"},
        {"every block has no block name", true, R"([{"time": "07:00", "block": "", "group": "", "enabled": true}])",
         true, "07:00 「全部卡」"},
    };
    for (const Case& c : cases) {
        const ChipLook look = chip_look(c.on, Json::parse(c.plans));
        EXPECT_EQ(look.green, c.green) << c.name;
        EXPECT_EQ(look.summary, QString::fromUtf8(c.summary)) << c.name;
        // The four colours move together with green, so the chip has two complete looks and no
        // mixture of them.
        EXPECT_EQ(look.dot, c.green ? "#2f8f5b" : "#c0392b") << c.name;
        EXPECT_EQ(look.frame_bg, c.green ? "#EAF3DE" : "#FAEEDA") << c.name;
        EXPECT_EQ(look.frame_border, c.green ? "#97C459" : "#EF9F27") << c.name;
        EXPECT_EQ(look.text, c.green ? "#27500A" : "#633806") << c.name;
    }
}
