#include "common/formatting.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <utime.h>

using ovx::Json;

TEST(FmtCount, Table)
{
    struct Case {
        long long n;
        const char* out;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {9999, "9,999"},
        {10000, "1万"},
        {12345, "1.23万"},
        {15000, "1.5万"},
        {99950, "9.99万"},
        {99999, "10万"},
        {120000, "12万"},
        {123456, "12.3万"},
        {1005000, "100万"},
        {1015000, "102万"},
        {1234567, "123万"},
        {99999999, "10000万"},
        {100000000, "1亿"},
        {1250000000, "12.5亿"},
        {1500000000000, "1.5万亿"},
        {9999999999999999, "10000万亿"},
        {10000000000000000, "≥1亿亿"},
        {-12345, "-1.23万"},
        {-100000000000000000, "-≥1亿亿"},
        {std::numeric_limits<long long>::min(), "-≥1亿亿"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovx::fmt_count(c.n), QString::fromUtf8(c.out)) << c.n;

    EXPECT_EQ(ovx::fmt_count(12.9), "12");
    EXPECT_EQ(ovx::fmt_count(-12.9), "-12");
    EXPECT_EQ(ovx::fmt_count(std::nan("")), "--");
    EXPECT_EQ(ovx::fmt_count(QString(" 42 ")), "42");
    EXPECT_EQ(ovx::fmt_count(QString("12.5")), "--");
    EXPECT_EQ(ovx::fmt_count(Json(nullptr)), "--");
    EXPECT_EQ(ovx::fmt_count(Json(12345)), "1.23万");
    EXPECT_EQ(ovx::fmt_count(Json("1000")), "1,000");
}

TEST(FmtCount, ScaledRoundsHalfToEven)
{
    EXPECT_EQ(ovx::_fmt_scaled(100.5, "万"), "100万");
    EXPECT_EQ(ovx::_fmt_scaled(101.5, "万"), "102万");
    EXPECT_EQ(ovx::_fmt_scaled(9.995, "万"), "9.99万");
    EXPECT_EQ(ovx::_fmt_scaled(12.25, "亿"), "12.2亿");
    EXPECT_EQ(ovx::_fmt_scaled(99.96, "万"), "100万");
    EXPECT_EQ(ovx::_fmt_scaled(3.0, ""), "3");
}

TEST(BatchFolders, DatedNamesAndJoins)
{
    const QDate d(2025, 3, 7);
    EXPECT_EQ(ovx::_date_dir_name("", d), "25年3月7日");
    EXPECT_EQ(ovx::_date_dir_name("  夜班 ", d), "25年3月7日_夜班");
    EXPECT_EQ(ovx::_date_dir_name("   ", d), "25年3月7日");
    EXPECT_EQ(ovx::_date_dir_name("", QDate(2005, 12, 31)), "5年12月31日");

    EXPECT_EQ(ovx::_batch_dir_of("/data/成片", "面膜", "", d), "/data/成片/面膜/25年3月7日");
    EXPECT_EQ(ovx::_batch_dir_of("/data/成片/面膜", "面膜", "", d), "/data/成片/面膜/25年3月7日");
    EXPECT_EQ(ovx::_batch_dir_of(" /data/成片 ", "", "夜班", d), "/data/成片/25年3月7日_夜班");
    EXPECT_EQ(ovx::_batch_dir_of("", "面膜", "", d), "面膜/25年3月7日");
    // The last component compares exactly; a trailing slash names no folder.
    EXPECT_EQ(ovx::_batch_dir_of("/data/面膜/", "面膜", "", d), "/data/面膜/面膜/25年3月7日");
    EXPECT_EQ(ovx::_batch_dir_of("/data/面膜X", "面膜", "", d), "/data/面膜X/面膜/25年3月7日");
    // A backslash is an ordinary character here.
    EXPECT_EQ(ovx::_batch_dir_of("/data/a\\面膜", "面膜", "", d), "/data/a\\面膜/面膜/25年3月7日");
}

TEST(ThumbCache, SameClipSameNameChangedClipNewName)
{
    ovx::test::TempDir dir;
    const QString clip = dir.write("clip.mp4", "abc");
    const QString p1 = ovx::thumb_cache_path(clip);
    EXPECT_TRUE(p1.endsWith(".jpg"));
    EXPECT_TRUE(p1.startsWith(ovx::thumbs_dir() + "/c_"));
    EXPECT_TRUE(QFileInfo(ovx::thumbs_dir()).isDir());
    EXPECT_FALSE(QFileInfo(p1).fileName().startsWith("c_miss_"));
    EXPECT_EQ(ovx::thumb_cache_path(clip), p1);

    // Differently spelled paths of one clip share the name.
    const QString cwd = QDir::currentPath();
    QDir().mkpath(dir.file("sub"));
    QDir::setCurrent(dir.path());
    EXPECT_EQ(ovx::thumb_cache_path("clip.mp4"), p1);
    EXPECT_EQ(ovx::thumb_cache_path("./sub/../clip.mp4"), p1);
    QDir::setCurrent(cwd);
    EXPECT_EQ(ovx::thumb_cache_path(dir.path() + "//clip.mp4"), p1);

    dir.write("clip.mp4", "abcdef");
    EXPECT_NE(ovx::thumb_cache_path(clip), p1);
    struct utimbuf t {1000000000, 1000000000};
    const QString before = ovx::thumb_cache_path(clip);
    ASSERT_EQ(::utime(QFile::encodeName(clip).constData(), &t), 0);
    EXPECT_NE(ovx::thumb_cache_path(clip), before);

    const QString miss = ovx::thumb_cache_path(dir.file("gone.mp4"));
    EXPECT_TRUE(QFileInfo(miss).fileName().startsWith("c_miss_"));
    EXPECT_EQ(ovx::thumb_cache_path(dir.file("gone.mp4")), miss);
    EXPECT_NE(ovx::thumb_cache_path(dir.file("./gone.mp4")), miss);
}
