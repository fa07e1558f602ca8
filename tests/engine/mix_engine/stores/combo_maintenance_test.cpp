// Maintenance of the day files: records of given clips removed, all day files
// deleted, today's file rewritten.
#include "combo_fixture.h"
#include "common/atomic_file.h"

#include <QFile>

#include <stdexcept>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ComboHistoryTest;

TEST_F(ComboHistoryTest, ClearCombosDropsTheRecordsOfGivenClips)
{
    append_raw(today_file(), "{\"c\": [[\"/v/a.mp4\", 1, 2], [\"/v/b.mp4\", 1, 2]], \"f\": \"x\"}\n"
                             "\n"
                             "not json\n"
                             "{\"f\": \"no clips\"}\n"
                             "[[\"/v/a.mp4\"]]\n"
                             "{\"c\": [[\"/V/A.mp4\"]]}\n"  // another letter case stays
                             "{\"c\": [[\"/v/c.mp4\"], \"junk\"], \"r\": 2}\n");
    append_raw(day_file(2025, 3, 1), "{\"c\": [[\"/v/b.mp4\"]]}\n{\"c\": [[\"/v/d.mp4\"]]}\n");
    append_raw(day_file(2025, 2, 1), "{\"c\": 5}\n{\"c\": [[\"/v/a.mp4\"]]}\n");  // a clip list that is a number

    // The records of a or b go, the older list form's too.
    EXPECT_EQ(h.clear_combos(QSet<QString>{QStringLiteral("/v/a.mp4"), QStringLiteral("/v/b.mp4")}), 4);
    // A line that is not a record, as the readers judge it (their warning
    // says it is kept), stays as it is, in its place.
    EXPECT_EQ(today_bytes(), "not json\n{\"f\": \"no clips\"}\n{\"c\": [[\"/V/A.mp4\"]]}\n"
                             "{\"c\": [[\"/v/c.mp4\"], \"junk\"], \"r\": 2}\n");
    EXPECT_EQ(test::read_all(day_file(2025, 3, 1)), "{\"c\": [[\"/v/d.mp4\"]]}\n");
    EXPECT_EQ(test::read_all(day_file(2025, 2, 1)), "{\"c\": 5}\n");

    // An empty set removes nothing but still rewrites every file.
    append_raw(today_file(), "\nbroken\n");
    EXPECT_EQ(h.clear_combos(QSet<QString>{}), 0);
    EXPECT_EQ(today_bytes(), "not json\n{\"f\": \"no clips\"}\n{\"c\": [[\"/V/A.mp4\"]]}\n"
                             "{\"c\": [[\"/v/c.mp4\"], \"junk\"], \"r\": 2}\nbroken\n");
}

TEST_F(ComboHistoryTest, ClearAllDeletesEveryDayFileOnly)
{
    for (const char* name : {"mix_combos_2023-10-24.jsonl", "mix_combos_2025-03-07.jsonl", "mix_combos_x.jsonl",
                             "mix_combos_2025-03-07.jsonl.tmp", "mix_combos.json", "Mix_combos_2025-03-06.jsonl"})
        dir.write(QString::fromLatin1(name), "{}\n");
    EXPECT_EQ(h.clear_combos(), 3);  // without paths: files, not records
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              QStringList({"Mix_combos_2025-03-06.jsonl", "mix_combos.json", "mix_combos_2025-03-07.jsonl.tmp"}));
    EXPECT_EQ(h.clear_all_combos(), 0);
}

TEST_F(ComboHistoryTest, AtomicWriteReplacesTodaysFile)
{
    append_raw(today_file(), "{\"c\": [[\"/old\", 1, 1]]}\n");
    h.atomic_write_combos(Json::parse(R"([[["/v/a.mp4", 1, 2], ["/v/b.mp4", 3]], [["/v/c.mp4"]]])"));
    EXPECT_EQ(today_bytes(), "{\"c\": [[\"/v/a.mp4\", 1, 2], [\"/v/b.mp4\", 3]]}\n{\"c\": [[\"/v/c.mp4\"]]}\n");
    h.atomic_write_combos(Json::array());
    EXPECT_TRUE(QFile::exists(today_file()));
    EXPECT_EQ(today_bytes(), "");
    EXPECT_THROW(h.atomic_write_combos(Json::parse("[5]")), std::runtime_error);
    const ScopedSaveFault full(today_file());  // as on a full disk
    EXPECT_THROW(h.atomic_write_combos(Json::parse(R"([[["/v/a.mp4"]]])")), std::runtime_error);
    EXPECT_EQ(today_bytes(), "");
}

TEST_F(ComboHistoryTest, ClearCombosKeepsLinesByteForByteAndCopiesADamagedFileAside)
{
    test::ScopedBaseDir logs;
    // Lines as another program or a hand may have left them: CR LF ends,
    // blanks around, members in another order, a last line without its break.
    const QByteArray kept = "{\"c\": [[\"/v/c.mp4\", 1, 2]],  \"f\": \"x\"}\r\n"
                            "  {\"f\": \"y\", \"c\": [[\"/v/d.mp4\"]]}\n";
    const QByteArray damaged = "{\"c\": [[\"/v/e.mp4\"]], \"d\": \"cut sh\n";
    const QByteArray before = kept + "{\"c\": [[\"/v/a.mp4\"]]}\n" + damaged + "{\"c\": [[\"/v/f.mp4\"]]}";
    append_raw(today_file(), before);

    EXPECT_EQ(h.clear_combos(QSet<QString>{QStringLiteral("/v/a.mp4")}), 1);
    EXPECT_EQ(today_bytes(), kept + damaged + "{\"c\": [[\"/v/f.mp4\"]]}");
    // The file held a line that does not read: its bytes were copied aside first.
    const QStringList copies = QDir(dir.path()).entryList({QFileInfo(today_file()).fileName() + ".unreadable-*"});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(test::read_all(dir.file(copies.first())), before);

    // The same damaged line again: the copy is that copy.
    EXPECT_EQ(h.clear_combos(QSet<QString>{QStringLiteral("/v/none.mp4")}), 0);
    EXPECT_EQ(QDir(dir.path()).entryList({QFileInfo(today_file()).fileName() + ".unreadable-*"}).size(), 1);
    EXPECT_EQ(today_bytes(), kept + damaged + "{\"c\": [[\"/v/f.mp4\"]]}");
}
