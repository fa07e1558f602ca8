// What the operator reads when the program folder's disk takes no more
// records: out of room, or out of files with room to spare.

#include "engine/mix_engine/stores/record_trouble.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "support/memory_disk.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

using namespace ovx;
using namespace ovx::mix;

TEST(RecordTrouble, ADiskOutOfFilesSaysSoAndNotThatItIsFull)
{
    ovx::test::TempDir dir;
    const QString disk = dir.file("records");
    ovx::test::MemoryDisk m(disk, {4096, 8});
    if (!m.mounted())
        GTEST_SKIP() << "cannot mount a memory disk here (" << m.why() << ")";
    ASSERT_GT(m.fill_files(), 0);  // every file the disk can hold
    const QString journal = disk + QStringLiteral("/mix_publishing.jsonl");
    QFile refused(journal);
    ASSERT_FALSE(refused.open(QIODevice::WriteOnly));

    const RecordTrouble t = record_trouble_of(journal, ENOSPC);
    ASSERT_TRUE(t.free_files);
    EXPECT_EQ(*t.free_files, 0u);
    EXPECT_TRUE(record_trouble_is_full(t));
    EXPECT_EQ(record_trouble_cause(t), QStringLiteral("记录写不进去：程序文件夹所在的磁盘放不下更多文件了（文件数已用完）"));
    EXPECT_TRUE(record_trouble_text(t).contains(QStringLiteral("删掉这个盘上不要的小文件后再运行")))
        << record_trouble_text(t).toStdString();
    // The batch's stop carries it to the window's texts and back.
    const BatchStop s = records_stop(t);
    EXPECT_EQ(s.free_files, 0);
    EXPECT_EQ(records_trouble(s), t);
    EXPECT_TRUE(batch_stop_text(s).startsWith(record_trouble_cause(t))) << batch_stop_text(s).toStdString();

    // Out of bytes, it stays the full disk's text with what is left.
    RecordTrouble bytes = t;
    bytes.free_files = 1000;
    bytes.free_bytes = 12 * 1024;
    EXPECT_EQ(record_trouble_cause(bytes), QStringLiteral("记录写不进去：程序文件夹所在的磁盘满了（只剩 12 KB）"));
}
