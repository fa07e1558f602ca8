// The launch's look at the output drive: the folder asked and the verdict at
// the two thresholds.
#include "session/run/launch_checks.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ovx;

// Feeds fixed figures to two pure helpers, so no real drive has to run low. disk_verdict turns the
// free bytes and the silent flag into a verdict with its text, and free_space_probe picks the
// folder whose drive is measured.
TEST(LaunchChecks, DiskVerdictAtTheThresholds)
{
    constexpr quint64 MB = quint64(1) << 20;
    const QString dir = QStringLiteral("/out/P_1217");
    struct Case {
        std::optional<quint64> free;
        bool silent;
        DiskVerdict::Kind kind;
        const char* text;
    };
    // Both limits are exact byte counts, while the text is rounded to two decimals: 512 MB less
    // one byte prints as 0.50 GB yet is refused, and 512 MB prints the same but only asks.
    const Case cases[] = {
        {std::nullopt, false, DiskVerdict::Go, ""},  // no figure: no check
        {0, true, DiskVerdict::Refuse, "产出盘空间不足，只剩 0.00 GB（/out/P_1217）"},
        {512 * MB - 1, false, DiskVerdict::Refuse, "产出盘空间不足，只剩 0.50 GB（/out/P_1217）"},
        {512 * MB, false, DiskVerdict::Ask, "产出盘只剩 0.50 GB，是否继续运行这张卡？"},
        {512 * MB, true, DiskVerdict::Go, ""},  // a timed batch is not asked
        {2048 * MB - 1, false, DiskVerdict::Ask, "产出盘只剩 2.00 GB，是否继续运行这张卡？"},
        {2048 * MB, false, DiskVerdict::Go, ""},
    };
    for (const Case& c : cases) {
        const DiskVerdict v = disk_verdict(c.free, dir, c.silent);
        // The suffix tells the two 512 MB rows apart when one fails.
        const std::string label = c.free ? std::to_string(*c.free) + (c.silent ? " silent" : "") : "none";
        EXPECT_EQ(v.kind, c.kind) << label;
        EXPECT_EQ(v.text, QString::fromUtf8(c.text)) << label;
    }
}

TEST(LaunchChecks, FreeSpaceIsAskedOfTheNearestFolderThatCanBe)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString made = tmp.filePath(QStringLiteral("P_1217"));
    // Without this folder on disk the probe below would have to climb to the parent, as it does
    // for P_1218, which is never created.
    ASSERT_TRUE(QDir().mkpath(made));
    EXPECT_EQ(free_space_probe(made, QStringLiteral("/root")), made);
    EXPECT_EQ(free_space_probe(tmp.filePath(QStringLiteral("P_1218")), QStringLiteral("/root")), tmp.path());
    // An empty folder falls to the second argument, and "." answers when that is empty too.
    EXPECT_EQ(free_space_probe(QString(), QStringLiteral("/root")), QStringLiteral("/root"));
    EXPECT_EQ(free_space_probe(QString(), QString()), QStringLiteral("."));
}
