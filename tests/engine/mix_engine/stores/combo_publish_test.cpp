// Publishing an output with its record: the journal line before the name, the
// record after it, the record kept while it cannot be written, and the
// outputs a killed program published without their record, recorded by the
// next one.
#include "combo_fixture.h"

#include "common/atomic_file.h"
#include "common/app_files.h"
#include "common/ui_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>

using namespace ovx;
using namespace ovx::mix;
using ovx::test::ComboHistoryTest;

namespace {

// A made output in its stage folder.
QString staged_output(const test::TempDir& out, const QString& name)
{
    return out.write(QStringLiteral(".stage/") + name, "made");
}

}  // namespace

TEST_F(ComboHistoryTest, KilledAfterPublicationTheNextProgramRecordsTheOutput)
{
    test::ScopedBaseDir logs;
    test::TempDir out, aside;
    const QString a = clip(QStringLiteral("a.mp4")), b = clip(QStringLiteral("b.mp4")), c = clip(QStringLiteral("c.mp4"));
    const auto meta = [&](const char* name) {
        return RecordMeta{out.path(), QString::fromLatin1(name), 3, QStringLiteral("key")};
    };

    // The program that is killed: publications at six moments.
    {
        ComboHistory killed{dir.path(), [this] { return now; }};
        // 1. Journalled, killed before the output took its name.
        ASSERT_TRUE(killed.begin_publication({a, b}, meta("1.mp4"), staged_output(out, "1.mp4")));
        // 2. Published, killed before its record.
        const QString s2 = staged_output(out, "2.mp4");
        ASSERT_TRUE(killed.begin_publication({b, a}, meta("2.mp4"), s2));
        ASSERT_TRUE(QFile::rename(s2, out.file("2.mp4")));
        // 3. Published and recorded, killed before the journal was emptied.
        const QString s3 = staged_output(out, "3.mp4");
        const auto t3 = killed.begin_publication({a, c}, meta("3.mp4"), s3);
        ASSERT_TRUE(t3);
        ASSERT_TRUE(QFile::rename(s3, out.file("3.mp4")));
        ASSERT_TRUE(killed.publication_done(*t3));
        // 4. Its name was taken meanwhile by another file: the output still
        //    stands in its stage folder.
        ASSERT_TRUE(killed.begin_publication({c, a}, meta("4.mp4"), staged_output(out, "4.mp4")));
        out.write(QStringLiteral("4.mp4"), "someone else's");
        // 5. Published, killed before its record, and moved out of the folder
        //    before the next batch.
        const QString s5 = staged_output(out, "5.mp4");
        ASSERT_TRUE(killed.begin_publication({b, c}, meta("5.mp4"), s5));
        ASSERT_TRUE(QFile::rename(s5, out.file("5.mp4")));
        ASSERT_TRUE(QFile::rename(out.file("5.mp4"), aside.file("5.mp4")));
        // 6. Journalled, killed before the output took its name, and its stage
        //    folder cleared since: nothing says it was not published.
        const QString s6 = staged_output(out, "6.mp4");
        ASSERT_TRUE(killed.begin_publication({c, b}, meta("6.mp4"), s6));
        ASSERT_TRUE(QFile::remove(s6));
        EXPECT_EQ(killed.open_publications(), 5u);
    }  // killed: nothing more of it runs

    ASSERT_EQ(h.load_combo_records().size(), 1u);
    int recorded = -1;
    ASSERT_TRUE(h.recover_publications(nullptr, &recorded));
    EXPECT_EQ(recorded, 3);
    std::map<QString, ComboRecord> by_name;
    for (const ComboRecord& r : h.load_combo_records())
        by_name[r.f] = r;
    EXPECT_EQ(by_name.size(), 4u);
    for (const char* name : {"2.mp4", "3.mp4", "5.mp4", "6.mp4"})
        EXPECT_TRUE(by_name.count(QString::fromLatin1(name))) << name;
    const ComboRecord& moved = by_name[QStringLiteral("5.mp4")];
    EXPECT_EQ(moved.c, Combo({b, c}));
    EXPECT_EQ(moved.d, out.path());
    EXPECT_EQ(moved.k, QStringLiteral("key"));
    EXPECT_EQ(moved.r, 3);
    EXPECT_EQ(test::read_all(h.journal_file()), "") << "the killed program's lines are done with";
    EXPECT_TRUE(test::read_all(UI_LOG_FILE()).contains("补记 3 条成片的组合记录"));
    // Once is enough.
    ASSERT_TRUE(h.recover_publications(nullptr, &recorded));
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(h.load_combo_records().size(), 4u);
}

// Something that is no file in the journal's place is named for what it is.
TEST_F(ComboHistoryTest, AFolderInThePlaceOfTheJournalIsSaidToBeOne)
{
    test::TempDir out;
    ASSERT_TRUE(QDir().mkpath(h.journal_file() + QStringLiteral("/inside")));
    RecordTrouble why;
    EXPECT_FALSE(h.recover_publications(&why));
    EXPECT_EQ(why.path, h.journal_file());
    EXPECT_EQ(record_trouble_cause(why), QStringLiteral("记录写不进去：不是普通文件（文件夹）"));
    RecordTrouble begin_why;
    EXPECT_FALSE(h.begin_publication({clip(QStringLiteral("a.mp4"))}, {out.path(), QStringLiteral("1.mp4"), {}, {}},
                                     staged_output(out, "1.mp4"), &begin_why));
    EXPECT_EQ(record_trouble_cause(begin_why), QStringLiteral("记录写不进去：不是普通文件（文件夹）"));
    EXPECT_TRUE(QFileInfo(h.journal_file() + QStringLiteral("/inside")).isDir()) << "left as it is";
}

TEST_F(ComboHistoryTest, ARecordThatCannotBeWrittenIsKeptAndWrittenLater)
{
    test::TempDir out;
    const QString a = clip(QStringLiteral("a.mp4"));
    ASSERT_TRUE(h.recover_publications());

    // The journal cannot be written: the output must not be published.
    {
        const ScopedFolderFault full(dir.path());
        RecordTrouble why;
        EXPECT_FALSE(h.begin_publication({a}, {out.path(), QStringLiteral("1.mp4"), {}, {}}, staged_output(out, "1.mp4"), &why));
        EXPECT_EQ(why.err, ENOSPC);
        EXPECT_EQ(why.path, h.journal_file());
        EXPECT_TRUE(record_trouble_text(why).startsWith("记录写不进去：程序文件夹所在的磁盘满了（"))
            << record_trouble_text(why).toStdString();
    }

    // Journalled and published, then the day file cannot take the record:
    // kept, and neither a retry nor the batch's end while the disk is full
    // loses it; the journal keeps it for the next start meanwhile.
    const QString s = staged_output(out, "2.mp4");
    const auto t = h.begin_publication({a}, {out.path(), QStringLiteral("2.mp4"), {}, {}}, s);
    ASSERT_TRUE(t);
    ASSERT_TRUE(QFile::rename(s, out.file("2.mp4")));
    {
        ScopedSaveFault full(today_file());
        RecordTrouble why;
        EXPECT_FALSE(h.publication_done(*t, &why));
        EXPECT_EQ(why.path, today_file());
        EXPECT_FALSE(h.retry_pending());
        EXPECT_FALSE(h.finish_batch());
        EXPECT_EQ(h.pending_count(), 1u);
        EXPECT_TRUE(test::read_all(h.journal_file()).contains("2.mp4"));
    }
    EXPECT_TRUE(h.finish_batch()) << "space came back";
    EXPECT_EQ(h.pending_count(), 0u);
    ASSERT_EQ(today_lines().size(), 1);
    EXPECT_TRUE(today_lines().first().contains("\"f\": \"2.mp4\""));
    EXPECT_EQ(test::read_all(h.journal_file()), "") << "emptied once every record is on the disk";

    // A publication whose name was taken: its line no longer counts.
    const auto t3 = h.begin_publication({a, a}, {out.path(), QStringLiteral("3.mp4"), {}, {}}, staged_output(out, "3.mp4"));
    ASSERT_TRUE(t3);
    h.publication_dropped(*t3);
    EXPECT_TRUE(h.finish_batch());
    EXPECT_EQ(test::read_all(h.journal_file()), "");
    EXPECT_EQ(today_lines().size(), 1);
}

// A publication the program itself gave up (its name was taken, so the made
// output went with its stage folder) was never published: a kill later in the
// batch, before the journal is emptied, must not make the next program record
// it as made.
TEST_F(ComboHistoryTest, APublicationGivenUpIsNotRecordedAfterAKillLaterInTheBatch)
{
    test::TempDir out;
    const QString a = clip(QStringLiteral("a.mp4")), b = clip(QStringLiteral("b.mp4"));
    {
        ComboHistory killed{dir.path(), [this] { return now; }};
        const QString staged = staged_output(out, "1.mp4");
        const auto ticket =
            killed.begin_publication({a, b}, RecordMeta{out.path(), QStringLiteral("1.mp4"), 3, QStringLiteral("key")},
                                     staged);
        ASSERT_TRUE(ticket);
        // The name is someone else's: the output is not published, and its
        // stage folder is cleared as the job ends.
        out.write(QStringLiteral("1.mp4"), "someone else's");
        killed.publication_dropped(*ticket);
        ASSERT_TRUE(QFile::remove(staged));
        EXPECT_EQ(killed.open_publications(), 0u);
    }  // killed while the batch went on with other outputs

    int recorded = -1;
    ASSERT_TRUE(h.recover_publications(nullptr, &recorded));
    EXPECT_EQ(recorded, 0);
    EXPECT_TRUE(h.load_combo_records().empty()) << "a combination never made is recorded as made";
}

// A writer whose append fails says what became of the records: a
// publication's stays in the journal (and the next start records it), any
// other is lost; what stands in the day file's place is named for what it is.
TEST_F(ComboHistoryTest, AFailedWriterSaysWhatBecameOfItsRecords)
{
    test::TempDir out;
    const QString a = clip(QStringLiteral("a.mp4"));
    ASSERT_TRUE(h.recover_publications());
    const auto warned = [] {
        const QStringList lines = QString::fromUtf8(test::read_all(UI_LOG_FILE())).split('\n').filter("组合记录写入失败");
        return lines.isEmpty() ? QString() : lines.last();
    };

    // A publication whose record the day file refused: its writer fails too.
    {
        test::ScopedBaseDir logs;
        const QString s = staged_output(out, "1.mp4");
        const auto t = h.begin_publication({a}, {out.path(), QStringLiteral("1.mp4"), {}, {}}, s);
        ASSERT_TRUE(t);
        ASSERT_TRUE(QFile::rename(s, out.file("1.mp4")));
        {
            const ScopedSaveFault full(today_file());
            EXPECT_FALSE(h.publication_done(*t));
            flush_and_wait();
        }
        EXPECT_TRUE(warned().endsWith(QStringLiteral("组合记录写入失败 %1: [Errno 28] No space left on device，"
                                                     "1 条记录留在发布记录（mix_publishing.jsonl）里，下次启动后出片前补写")
                                          .arg(today_file())))
            << warned().toStdString();
        // The next start does record it.
        ComboHistory next{dir.path(), [this] { return now; }};
        int recorded = 0;
        ASSERT_TRUE(next.recover_publications(nullptr, &recorded));
        EXPECT_EQ(recorded, 1);
    }

    const struct {
        const char* name;
        std::function<void(const QString& day_file)> spoil;
        const char* why;
    } cases[] = {
        {"a full disk", [](const QString&) {}, "[Errno 28] No space left on device"},
        {"a folder in the day file's place", [](const QString& f) { QDir().mkpath(f + QStringLiteral("/inside")); },
         "不是普通文件（文件夹）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedBaseDir logs;
        now += 86400;  // a day file of its own
        c.spoil(today_file());
        {
            std::optional<ScopedSaveFault> full;
            if (!QFileInfo(today_file()).isDir())
                full.emplace(today_file());
            h.record_combo_batch({a}, true);  // no publication: nothing else keeps it
            ASSERT_TRUE(h.wait_writers(test::test_limit_s(10.0)));
        }
        EXPECT_TRUE(warned().endsWith(
            QStringLiteral("组合记录写入失败 %1: %2，丢失 1 条记录").arg(today_file(), QString::fromUtf8(c.why))))
            << warned().toStdString();
    }
}
