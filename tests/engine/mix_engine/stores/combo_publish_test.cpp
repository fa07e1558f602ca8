// Publishing an output with its record: the journal line before the name, the
// record after it, the record kept while it cannot be written, and the
// outputs a killed program published without their record, recorded by the
// next one.
#include "combo_fixture.h"

#include "common/atomic_file.h"
#include "common/app_files.h"
#include "common/ui_log.h"

#include <QFile>

#include <cerrno>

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
    test::TempDir out;
    const QString a = clip(QStringLiteral("a.mp4")), b = clip(QStringLiteral("b.mp4")), c = clip(QStringLiteral("c.mp4"));
    const auto meta = [&](const char* name) {
        return RecordMeta{out.path(), QString::fromLatin1(name), 3, QStringLiteral("key")};
    };

    // The program that is killed: four publications at four moments.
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
        // 4. Its name was taken meanwhile by another file.
        ASSERT_TRUE(killed.begin_publication({c, a}, meta("4.mp4"), staged_output(out, "4.mp4")));
        out.write(QStringLiteral("4.mp4"), "someone else's");
        EXPECT_EQ(killed.open_publications(), 3u);
    }  // killed: nothing more of it runs

    ASSERT_EQ(h.load_combo_records().size(), 1u);
    int recorded = -1;
    ASSERT_TRUE(h.recover_publications(nullptr, &recorded));
    EXPECT_EQ(recorded, 1);
    const std::vector<ComboRecord> recs = h.load_combo_records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].c, Combo({b, a}));
    EXPECT_EQ(recs[1].f, QStringLiteral("2.mp4"));
    EXPECT_EQ(recs[1].d, out.path());
    EXPECT_EQ(recs[1].k, QStringLiteral("key"));
    EXPECT_EQ(recs[1].r, 3);
    EXPECT_EQ(test::read_all(h.journal_file()), "") << "the killed program's lines are done with";
    EXPECT_TRUE(test::read_all(UI_LOG_FILE()).contains("补记 1 条成片的组合记录"));
    // Once is enough.
    ASSERT_TRUE(h.recover_publications(nullptr, &recorded));
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(h.load_combo_records().size(), 2u);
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
