// Clean-up of join scratch folders: stale ones go, links and foreign names
// stay, and a size cap trims the oldest first.
#include "engine/mix_engine/join_tmp.h"
#include "support/temp_dirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ovx;
using test::set_mtime;

TEST(JoinScratch, StaleFoldersGoFreshOnesAndLinksStay)
{
    test::TempDir root, outside;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString stale = root.write("ovy_join_a/x.ts", "x");
    const QString fresh = root.write("ovy_join_b/x.ts", "x");
    const QString other = root.write("not_join/x.ts", "x");
    const QString upper = root.write("OVY_JOIN_user/x.ts", "x");  // not a name of ours
    const QString victim = outside.write("keep.ts", "x");
    QFile::link(outside.path(), root.file("ovy_join_link"));
    set_mtime(outside.path(), now - 99999);
    set_mtime(root.file("ovy_join_a"), now - 7200);
    set_mtime(root.file("OVY_JOIN_user"), now - 7200);
    EXPECT_EQ(clean_stale_join_tmp(3600, {root.path()}), 1);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(QFile::exists(upper));
    EXPECT_TRUE(QFile::exists(victim));
}

// Second pass: above the cap (never below 300 MB), the oldest folders go until
// the rest fits, stopping at one touched in the last 300 s. Sparse files give
// the sizes without using the disk.
TEST(JoinScratch, SizeCapRemovesOldestFirstAndStopsAtARecentOne)
{
    for (const QString& r : join_scratch_roots())
        if (!QDir(r).entryList({"ovy_join_*"}, QDir::Dirs | QDir::CaseSensitive).isEmpty())
            GTEST_SKIP() << "scratch folders of another run in " << r.toStdString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto scratch = [&](const test::TempDir& root, const char* name, qint64 mb, qint64 age_s) {
        const QString dir = root.file(name);
        QDir().mkpath(dir);
        QFile f(dir + "/join.ts");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.resize(mb * 1024 * 1024);
        f.close();
        set_mtime(dir, now - age_s);
        return dir;
    };
    // 4 × 150 MB = 600 MB against a cap of 300 MB; all younger than the hour.
    test::TempDir root;
    const QString a = scratch(root, "ovy_join_a", 150, 3000);
    const QString b = scratch(root, "ovy_join_b", 150, 2000);
    const QString c = scratch(root, "ovy_join_c", 150, 1000);
    const QString d = scratch(root, "ovy_join_d", 150, 900);
    EXPECT_EQ(clean_stale_join_tmp(3600, {root.path()}, 300), 2);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_TRUE(QFileInfo::exists(c));
    EXPECT_TRUE(QFileInfo::exists(d));

    // A folder modified within 300 s stops the trimming, even above the cap.
    test::TempDir busy;
    const QString o = scratch(busy, "ovy_join_old", 200, 1000);
    const QString r = scratch(busy, "ovy_join_recent", 200, 100);
    const QString n = scratch(busy, "ovy_join_newer", 200, 10);
    EXPECT_EQ(clean_stale_join_tmp(3600, {busy.path()}, 300), 1);
    EXPECT_FALSE(QFileInfo::exists(o));
    EXPECT_TRUE(QFileInfo::exists(r));
    EXPECT_TRUE(QFileInfo::exists(n));
}
