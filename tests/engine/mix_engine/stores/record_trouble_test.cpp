// What the operator reads when the program folder's disk takes no more
// records: out of room, or out of files with room to spare.

#include "engine/mix_engine/stores/record_trouble.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace ovx;
using namespace ovx::mix;

namespace {

// A small memory disk at `at` (root only); unmounted at the end.
class RecordsMemoryDisk {
public:
    RecordsMemoryDisk(const QString& at, long long kib, long long files) : at_(at)
    {
        QDir().mkpath(at);
        const QByteArray opts = "size=" + QByteArray::number(kib) + "k,nr_inodes=" + QByteArray::number(files);
        mounted_ = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, opts.constData()) == 0;
        if (!mounted_)
            why_ = std::strerror(errno);
    }
    ~RecordsMemoryDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(at_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string why() const { return why_; }

private:
    QString at_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace

TEST(RecordTrouble, ADiskOutOfFilesSaysSoAndNotThatItIsFull)
{
    ovx::test::TempDir dir;
    const QString disk = dir.file("records");
    RecordsMemoryDisk m(disk, 4096, 8);
    if (!m.mounted())
        GTEST_SKIP() << "cannot mount a memory disk here (" << m.why() << ")";
    // Take every file the disk can hold.
    int made = 0;
    for (int i = 0; i < 64; ++i) {
        QFile f(disk + QStringLiteral("/f%1").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            break;
        ++made;
    }
    ASSERT_GT(made, 0);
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
