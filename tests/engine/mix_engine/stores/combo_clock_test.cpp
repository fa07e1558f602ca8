// The combination history under a wrong clock: set back, the later day's
// records still count and nothing is deleted; run ahead, no day file is
// deleted and the records before the jump still count, until the days of
// writing after it confirm the clock.
#include "combo_fixture.h"

#include "common/app_files.h"
#include "common/ui_log.h"

#include <QFile>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ComboHistoryTest;

namespace {

double noon_of(const QDate& d)
{
    return double(QDateTime(d, QTime(12, 0)).toSecsSinceEpoch());
}

}  // namespace

TEST_F(ComboHistoryTest, ClockSetBackADayKeepsTheLaterDaysRecords)
{
    test::ScopedBaseDir logs;  // the UI log goes here
    const QString a = clip(QStringLiteral("a.mp4")), b = clip(QStringLiteral("b.mp4"));
    const RecordMeta meta{QStringLiteral("/out"), QStringLiteral("1.mp4"), 1, QStringLiteral("k")};
    ASSERT_TRUE(h.record_published({a, b}, meta));  // 2025-03-07
    const QString later = today_file();

    now -= 86400;  // the clock goes back a day
    EXPECT_EQ(h.day_files(), QStringList({later})) << "a file dated after today is read";
    const std::vector<ComboRecord> recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].c, Combo({a, b}));
    EXPECT_EQ(h.today_combo_count(QSet<QString>{a, b}, 2), 1) << "the later day's outputs count as made today";
    EXPECT_TRUE(test::read_all(UI_LOG_FILE()).contains("电脑日期 2025-03-06 早于已有记录的日期 2025-03-07"));

    // Writing on the earlier day prunes nothing of the later one, and both
    // days' records are read.
    ASSERT_TRUE(h.record_published({b, a}, {QStringLiteral("/out"), QStringLiteral("2.mp4"), 1, QStringLiteral("k")}));
    EXPECT_TRUE(QFile::exists(later));
    EXPECT_EQ(h.day_files(), QStringList({later, day_file(2025, 3, 6)}));
    EXPECT_EQ(h.load_combo_records().size(), 2u);

    // A file far in the future is read for its combinations, but its day is
    // another day for today's count.
    append_raw(day_file(2025, 3, 20), "{\"c\": [[\"" + a.toUtf8() + "\"]]}\n");
    EXPECT_EQ(h.load_combo_records().size(), 3u);
    EXPECT_EQ(h.today_combo_count(), 2);
}

// A clock typed a year wrong for a few days, then put right: on none of those
// days is a real day file deleted or a real day's record left unread (so no
// combination of the real days is made again), nor is any of the operator's
// copies beside them touched, and once the clock is right the wrong days'
// records count as well.
TEST(ComboHistoryClock, AClockAYearAheadForDaysDeletesAndForgetsNothing)
{
    const struct {
        int ahead;
        int wrong_days;
    } cases[] = {{401, 2}, {401, 5}, {365, 2}, {365, 5}};
    for (const auto& c : cases) {
        // The last real day before the clock jumped (one per case: the jump is said once per process).
        const QDate real = QDate(2025, 3, 7).addDays(7 * int(&c - cases));
        SCOPED_TRACE(testing::Message() << "+" << c.ahead << " days for " << c.wrong_days << " days");
        test::ScopedBaseDir logs;
        test::TempDir folder;
        test::TempDir footage;
        const auto clip = [&footage](const QString& name) {
            const QString p = footage.write(name, "xyz");
            EXPECT_TRUE(test::set_mtime(p, 1700000000.0));
            return p;
        };
        double now = 0;
        ComboHistory h{folder.path(), [&now] { return now; }};
        const auto day_file = [&](const QDate& d) {
            return folder.file(QStringLiteral("mix_combos_%1.jsonl").arg(d.toString(Qt::ISODate)));
        };
        const auto names_read = [&h] {
            QStringList out;
            for (const ComboRecord& r : h.load_combo_records())
                out << r.f;
            out.sort();
            return out;
        };
        // The history as the real days left it, each file last written on its day.
        QStringList real_files, real_names;
        for (const int back : {0, 1, 30, 200, 390}) {
            const QDate d = real.addDays(-back);
            const QString name = QStringLiteral("real-%1.mp4").arg(back, 3, 10, QLatin1Char('0'));
            real_files << day_file(d);
            real_names << name;
            QFile f(real_files.last());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("{\"c\": [[\"" + clip(name).toUtf8() + "\", 3, 1700000000]], \"d\": \"/out\", \"f\": \"" +
                    name.toUtf8() + "\"}\n");
            f.close();
            ASSERT_TRUE(test::set_mtime(real_files.last(), noon_of(d)));
        }
        real_names.sort();
        // The operator's copies beside the day files, named like them but not
        // as this store names its own.
        const QDate oldest = real.addDays(-390);
        std::vector<std::pair<QString, QByteArray>> copies;
        for (const QString& name :
             {QStringLiteral("mix_combos_%1 (1).jsonl"), QStringLiteral("mix_combos_%1.sync-conflict-20250101-120000-ABCDEF1.jsonl"),
              QStringLiteral("mix_combos_%1-copy.jsonl"), QStringLiteral("mix_combos_%1.jsonl.bak.jsonl")}) {
            const QString path = folder.file(name.arg(oldest.toString(Qt::ISODate)));
            const QByteArray bytes = "{\"c\": [[\"/kept/by/hand.mp4\", 1, 2]]}\n" + path.toUtf8();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            ASSERT_TRUE(test::set_mtime(path, noon_of(oldest)));
            copies.emplace_back(path, bytes);
        }
        const auto copies_untouched = [&copies](const char* when) {
            for (const auto& [path, bytes] : copies)
                EXPECT_EQ(test::read_all(path), bytes) << when << ": " << path.toStdString();
        };
        QStringList wrong_names;
        const auto write_one = [&](const QString& name) {
            ASSERT_TRUE(h.write_combos_disk({PendingCombo{{clip(name)}, QStringLiteral("/out"), name, {}, {}}}));
            ASSERT_TRUE(test::set_mtime(h.day_path(), now));
        };

        // The wrong days: each writes a day file dated a year on.
        for (int w = 0; w < c.wrong_days; ++w) {
            now = noon_of(real.addDays(c.ahead + w));
            EXPECT_EQ(names_read(), (real_names + wrong_names)) << "before the batch of wrong day " << w;
            wrong_names << QStringLiteral("wrong-%1.mp4").arg(w);
            write_one(wrong_names.last());
            for (const QString& f : real_files)
                EXPECT_TRUE(QFile::exists(f)) << "wrong day " << w << ": " << f.toStdString();
            copies_untouched("a wrong day");
            QStringList all = real_names + wrong_names;
            all.sort();
            EXPECT_EQ(names_read(), all) << "after the batch of wrong day " << w;
        }
        EXPECT_TRUE(QString::fromUtf8(test::read_all(UI_LOG_FILE())).contains(QStringLiteral("晚了 %1 天").arg(c.ahead)))
            << "the jump is said";

        // The clock right again, on the real day after the wrong ones.
        now = noon_of(real.addDays(c.wrong_days + 1));
        write_one(QStringLiteral("right.mp4"));
        for (const QString& f : real_files)
            EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
        copies_untouched("the clock right again");
        QStringList all = real_names + wrong_names + QStringList{QStringLiteral("right.mp4")};
        all.sort();
        EXPECT_EQ(names_read(), all) << "every real day's records and the wrong days' count";
    }
}

// The readers' window and the pruning read the clock through the day files:
// a gap of more than a month that fewer than 31 days of writing follow counts
// as one day, and the pruning waits for 400 later days of writing.
TEST(ComboHistoryClock, TheDayTheWindowCountsFromTable)
{
    const QDate t(2025, 3, 7);
    const auto back = [&t](std::initializer_list<int> days) {
        std::vector<QDate> out;
        for (int d : days)
            out.push_back(t.addDays(-d));
        return out;
    };
    std::vector<QDate> monthly;  // a day of writing every 30 days: no gap a jump
    for (int i = 0; i < 20; ++i)
        monthly.push_back(t.addDays(-30 * i));
    std::vector<QDate> confirmed = back({});  // 31 days of writing after a year's gap
    for (int i = 0; i < 31; ++i)
        confirmed.push_back(t.addDays(-i));
    confirmed.push_back(t.addDays(-30 - 366));
    const struct {
        const char* name;
        std::vector<QDate> days;
        QDate want;
        QDate last;
    } cases[] = {
        {"no day file", {}, t, {}},
        {"every day", back({0, 1, 2, 3}), t, {}},
        {"a file a month old, none today", back({31, 32}), t, {}},
        {"two days after a jump of a year", back({0, 1, 367, 368}), t.addDays(-365), t.addDays(-367)},
        {"before the first write after the jump", back({365, 366}), t.addDays(-364), t.addDays(-365)},
        {"a later day's file marks no gap", {t.addDays(400), t, t.addDays(-1)}, t, {}},
        {"a month between writes", monthly, t, {}},
        {"a jump confirmed by 31 days of writing", confirmed, t, {}},
    };
    for (const auto& c : cases) {
        QDate last;
        EXPECT_EQ(credible_today(c.days, t, &last), c.want) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
    }
}
