// Reading the combination history back: records of changed clips drop out,
// duplicates go, today's records of a card are counted, the legacy file is
// folded into the day files exactly once.
#include "combo_fixture.h"
#include "support/test_time.h"

#include <QElapsedTimer>
#include <QFile>

#include <sys/stat.h>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ComboHistoryTest;

namespace {

QByteArray q(const QString& s)
{
    return "\"" + s.toUtf8().replace("\\", "\\\\") + "\"";
}

}  // namespace

TEST_F(ComboHistoryTest, RecordsFollowTheClipsAsTheyAreNow)
{
    const QString a = clip(QStringLiteral("a.mp4"), 3, 1000.0);
    const QString b = clip(QStringLiteral("b.mp4"), 4, 2000.0);
    h.record_combo_batch({a, b}, true, 50, RecordMeta{QStringLiteral("/o"), QStringLiteral("x.mp4"), 1, QStringLiteral("k")});
    ASSERT_TRUE(h.wait_writers(ovx::test::test_limit_s(10.0)));
    ASSERT_EQ(h.load_combo_records(),
              (std::vector<ComboRecord>{{{a, b}, QStringLiteral("/o"), QStringLiteral("x.mp4"), QStringLiteral("k"), 1}}));
    EXPECT_EQ(h.today_combo_count(), 1);

    test::set_mtime(b, 2000.7);  // same second
    EXPECT_EQ(h.load_combo_records().size(), 1u);
    test::set_mtime(b, 2001.0);  // another second
    EXPECT_TRUE(h.load_combo_records().empty());
    EXPECT_EQ(h.today_combo_count(), 0);
    test::set_mtime(b, 2000.0);
    clips.write(QStringLiteral("a.mp4"), "longer");  // replaced by a file of another size
    test::set_mtime(a, 1000.0);
    EXPECT_TRUE(h.load_combo_records().empty());
    EXPECT_EQ(h.today_combo_count(), 0);
}

TEST_F(ComboHistoryTest, StoredFormsTable)
{
    const QString a = clip(QStringLiteral("a.mp4"), 3, 1000.0);
    const QString grown = clip(QStringLiteral("grown.mp4"), 9, 1000.0);  // stored with size 0 beside a time
    const QString gone = clips.file(QStringLiteral("gone.mp4"));
    struct Case {
        const char* name;
        QByteArray line;
        bool loaded;     // load_combo_records returns it
        bool counted;    // today_combo_count counts it
    };
    const std::vector<Case> cases = {
        {"full stamp", "{\"c\": [[" + q(a) + ", 3, 1000]]}", true, true},
        {"zeros only need the clip", "{\"c\": [[" + q(a) + ", 0, 0]]}", true, true},
        {"path only", "{\"c\": [[" + q(a) + "]]}", true, true},
        {"size 0 and time, clip grew", "{\"c\": [[" + q(grown) + ", 0, 1000]]}", true, false},
        {"deleted clip with zeros", "{\"c\": [[" + q(gone) + ", 0, 0]]}", false, false},
        {"list form", "[[" + q(a) + ", 3, 1000]]", true, false},
        {"empty c", "{\"c\": []}", false, false},
        {"c not a list", "{\"c\": \"abc\"}", false, false},
        {"entry not a list", "{\"c\": [" + q(a) + "]}", false, false},
        {"empty entry", "{\"c\": [[]]}", false, false},
        {"missing clip with a bad size", "{\"c\": [[" + q(gone) + ", \"abc\", 1]]}", false, false},
        {"not json", "{\"c\": [[", false, false},
    };
    for (const Case& c : cases) {
        QFile::remove(today_file());
        append_raw(today_file(), c.line + "\n");
        EXPECT_EQ(h.load_combo_records().size(), c.loaded ? 1u : 0u) << c.name;
        EXPECT_EQ(h.today_combo_count(), c.counted ? 1 : 0) << c.name;
    }

    // A stamp whose size is no number, of a clip that exists: load skips that
    // line only; today's count gives up on the whole file.
    QFile::remove(today_file());
    append_raw(today_file(), "{\"c\": [[" + q(a) + ", 3, 1000]]}\n{\"c\": [[" + q(a) + ", \"abc\", 1000]]}\n" +
                                 "{\"c\": [[" + q(a) + ", 3, 1000]], \"d\": \"/o\"}\n");
    EXPECT_EQ(h.load_combo_records().size(), 2u);
    EXPECT_EQ(h.today_combo_count(), 0);
}

TEST_F(ComboHistoryTest, MembersReadAsTextAndRound)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    struct Case {
        QByteArray members;
        QString d;
        std::optional<long long> r;
    };
    const std::vector<Case> cases = {
        {", \"r\": \"3\"", {}, 3},       {", \"r\": \"x\"", {}, std::nullopt}, {", \"r\": 2.9", {}, 2},
        {"", {}, std::nullopt},          {", \"r\": null", {}, std::nullopt},  {", \"d\": null", {}, std::nullopt},
        {", \"d\": \"\"", {}, std::nullopt}, {", \"d\": 5", QStringLiteral("5"), std::nullopt},
        {", \"d\": 0, \"r\": true", {}, 1},
    };
    for (const Case& c : cases) {
        QFile::remove(today_file());
        append_raw(today_file(), "{\"c\": [[" + q(a) + "]]" + c.members + "}\n");
        const std::vector<ComboRecord> recs = h.load_combo_records();
        ASSERT_EQ(recs.size(), 1u) << c.members.toStdString();
        EXPECT_EQ(recs[0].d, c.d) << c.members.toStdString();
        EXPECT_EQ(recs[0].r, c.r) << c.members.toStdString();
        EXPECT_EQ(recs[0].f, QString());
    }
}

TEST_F(ComboHistoryTest, DuplicatesAreOneCombinationFolderAndRound)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    const QString b = clip(QStringLiteral("b.mp4"));
    auto line = [&](const QString& first, const QString& second, const char* d, const char* f, int r) -> QByteArray {
        return "{\"c\": [[" + q(first) + "], [" + q(second) + "]], \"d\": \"" + d + "\", \"f\": \"" + f +
               "\", \"r\": " + QByteArray::number(r) + "}\n";
    };
    append_raw(day_file(2025, 3, 6), line(a, b, "/o", "b.mp4", 1));  // yesterday
    append_raw(today_file(), line(a, b, "/o", "a.mp4", 1) + line(a, b, "/o", "c.mp4", 1) + line(a, b, "/p", "a.mp4", 1) +
                                 line(a, b, "/o", "a.mp4", 2) + line(b, a, "/o", "a.mp4", 1));
    const std::vector<ComboRecord> recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].f, QStringLiteral("a.mp4"));  // today's earliest line wins
    EXPECT_EQ(recs[1].d, QStringLiteral("/p"));
    EXPECT_EQ(recs[2].r, 2);
    EXPECT_EQ(recs[3].c, (Combo{b, a}));  // another order, another combination
    EXPECT_EQ(h.today_combo_count(), 5);  // the count does not deduplicate
}

TEST_F(ComboHistoryTest, TodayCountTable)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    const QString b = clip(QStringLiteral("b.mp4"));
    const QString c = clip(QStringLiteral("c.mp4"));
    EXPECT_EQ(h.today_combo_count(), 0);  // no file today
    append_raw(today_file(), "{\"c\": [[" + q(a) + "], [" + q(b) + "]]}\n" +  // two of the card's clips
                                 "{\"c\": [[" + q(a) + "], [" + q(b) + "]]}\n" +  // the same again
                                 "{\"c\": [[" + q(a) + "], [" + q(b) + "], [" + q(a) + "]]}\n" +  // three stamps
                                 "{\"c\": [[" + q(a) + "], [" + q(c) + "]]}\n");  // c is not the card's
    const QSet<QString> card{a, b};
    struct Case {
        const char* name;
        std::optional<QSet<QString>> clips;
        long long k;
        long long want;
    };
    for (const Case& t : std::vector<Case>{{"all", std::nullopt, 0, 4},
                                          {"two clips each", std::nullopt, 2, 3},
                                          {"three clips each", std::nullopt, 3, 1},
                                          {"the card's clips", card, 0, 3},
                                          {"the card's clips, two each", card, 2, 2},
                                          {"no clip of the card", QSet<QString>{QStringLiteral("/z")}, 0, 0}})
        EXPECT_EQ(h.today_combo_count(t.clips, t.k), t.want) << t.name;
}

// A named pipe in place of today's day file (its open would wait for a
// writer): the readers find no records at once and leave it where it is.
TEST_F(ComboHistoryTest, APipeInPlaceOfADayFileReadsAsNoRecords)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(today_file()).constData(), 0600), 0);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(h.load_combo_records().empty());
    EXPECT_EQ(h.today_combo_count(), 0);
    EXPECT_LT(t.elapsed(), ovx::test::test_limit_ms(1000));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(today_file()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ComboHistoryTest, LegacyFileIsFoldedInOnce)
{
    const QString a = clip(QStringLiteral("a.mp4"), 3, 1000.0);
    const QString b = clip(QStringLiteral("b.mp4"), 4, 2000.0);
    const QString legacy = h.combo_file();
    dir.write(QStringLiteral("mix_combos.json"),
              "[[" + q(a) + ", " + q(b) + "], [" + q(clips.file(QStringLiteral("gone.mp4"))) + "], null]");
    // While it stands, the records reader sees no record in it (bare paths).
    EXPECT_TRUE(h.load_combo_records().empty());

    const ComboSet got = h.load_combos();
    EXPECT_EQ(got, (ComboSet{{a, b}}));
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_EQ(today_bytes(), "{\"c\": [[" + q(a) + ", 3, 1000], [" + q(b) + ", 4, 2000]]}\n");
    EXPECT_EQ(h.load_combos(), (ComboSet{{a, b}}));  // nothing left to fold
    EXPECT_EQ(today_lines().size(), 1);

    // Only gone clips, or an object: nothing appended, the file goes.
    dir.write(QStringLiteral("mix_combos.json"), "[[" + q(clips.file(QStringLiteral("gone.mp4"))) + "]]");
    h.load_combos();
    EXPECT_FALSE(QFile::exists(legacy));
    dir.write(QStringLiteral("mix_combos.json"), "{\"c\": 1}");
    h.load_combos();
    EXPECT_FALSE(QFile::exists(legacy));
    EXPECT_EQ(today_lines().size(), 1);

    // Not JSON: it stays, and the day files still answer.
    dir.write(QStringLiteral("mix_combos.json"), "[[");
    EXPECT_EQ(h.load_combos(), (ComboSet{{a, b}}));
    EXPECT_TRUE(QFile::exists(legacy));
}

TEST_F(ComboHistoryTest, LegacyFileStaysWhenTheAppendFails)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    const QByteArray doc = "[[" + q(a) + "]]";
    dir.write(QStringLiteral("mix_combos.json"), doc);
    ASSERT_TRUE(QDir().mkpath(today_file()));  // the day file cannot be opened
    EXPECT_TRUE(h.load_combos().isEmpty());
    EXPECT_EQ(test::read_all(h.combo_file()), doc);  // back in place for the next call

    QDir().rmdir(today_file());
    EXPECT_EQ(h.load_combos(), (ComboSet{{a}}));
    EXPECT_FALSE(QFile::exists(h.combo_file()));
    EXPECT_EQ(today_lines().size(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({QFileInfo(today_file()).fileName()}));
}

TEST_F(ComboHistoryTest, LegacyRecordsComeFirst)
{
    const QString a = clip(QStringLiteral("a.mp4"));
    append_raw(today_file(), "{\"c\": [[" + q(a) + "]], \"f\": \"day.mp4\"}\n");
    dir.write(QStringLiteral("mix_combos.json"),
              "[{\"c\": [[" + q(a) + "]], \"f\": \"old.mp4\"}, {\"c\": [[" + q(a) + ", \"bad\"]]}, {\"c\": [[" + q(a) +
                  "]], \"d\": \"/after-the-bad-one\"}]");
    const std::vector<ComboRecord> recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 1u);  // the bad stamp ends the legacy file's reading
    EXPECT_EQ(recs[0].f, QStringLiteral("old.mp4"));
}
