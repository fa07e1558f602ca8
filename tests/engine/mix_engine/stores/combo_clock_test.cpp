// The combination history under a wrong clock: set back, the later day's
// records still count and nothing is deleted; run ahead, no day file is
// deleted on that reading alone and the records before the jump still count.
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

TEST_F(ComboHistoryTest, ClockAheadFourHundredAndOneDaysDeletesNoDayFile)
{
    test::ScopedBaseDir logs;
    // The history as the real days left it: today and earlier days, each file
    // last written on its own day.
    const QDate real(2025, 3, 7);
    const QString a = clip(QStringLiteral("a.mp4"));
    QStringList real_files;
    for (const int back : {0, 1, 30, 399}) {
        const QDate d = real.addDays(-back);
        const QString f = day_file(d.year(), d.month(), d.day());
        append_raw(f, "{\"c\": [[\"" + a.toUtf8() + "\", 3, 1700000000]], \"d\": \"/out\", \"f\": \"" +
                          QByteArray::number(back) + ".mp4\", \"r\": " + QByteArray::number(back + 1) + "}\n");
        ASSERT_TRUE(test::set_mtime(f, noon_of(d)));
        real_files << f;
    }

    // One batch with the clock 401 days ahead: its file is written with the
    // clock's time, and pruning runs after its append.
    now = noon_of(real.addDays(401));
    EXPECT_EQ(h.load_combo_records().size(), 4u) << "the records before the jump still count";
    ASSERT_TRUE(h.write_combos_disk({PendingCombo{{a}, QStringLiteral("/out"), QStringLiteral("x.mp4"), {}, 7}}));
    ASSERT_TRUE(test::set_mtime(today_file(), now));
    for (const QString& f : real_files)
        EXPECT_TRUE(QFile::exists(f)) << "deleted on one clock reading: " << f.toStdString();
    EXPECT_TRUE(test::read_all(UI_LOG_FILE()).contains("晚了 401 天")) << "the jump is said";

    // The clock back on the real next day: nothing is deleted either; the
    // file of the wrong day stays, read as a later day's.
    now = noon_of(real.addDays(1));
    ASSERT_TRUE(h.write_combos_disk({PendingCombo{{a}, QStringLiteral("/out"), QStringLiteral("y.mp4"), {}, 7}}));
    for (const QString& f : real_files)
        EXPECT_TRUE(QFile::exists(f)) << f.toStdString();
    EXPECT_TRUE(QFile::exists(day_file(2026, 4, 12)));
    // Three real days in the window (the 399th back is the 400th now), and
    // "x.mp4" and "y.mp4", one (clips, folder, round).
    EXPECT_EQ(h.load_combo_records().size(), 4u);

    // Days later, by a clock that agrees with the files, the oldest real day
    // passes its life span and goes as it always did.
    now = noon_of(real.addDays(2));
    ASSERT_TRUE(h.write_combos_disk({PendingCombo{{a}, {}, {}, {}, std::nullopt}}));
    EXPECT_FALSE(QFile::exists(real_files.last()));
    EXPECT_TRUE(QFile::exists(real_files[2]));
}
