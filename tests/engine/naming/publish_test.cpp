// Publishing a staged output: never over an existing name, atomically.
#include "engine/naming/publish.h"

#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace ovx;
using namespace ovx::naming;
using ovx::test::read_all;
using ovx::test::TempDir;

// Publishes staged files under a target name and checks the return value, the stage and the target
// after each attempt. Success moves the stage away; a taken name returns false and leaves both
// contents as they were, so the same stage can be tried again.
TEST(PublishOutput, FreeNameExistingNameMissingStage)
{
    TempDir d;
    const QString stage = d.write(".ovx-stage-1/out.mp4", "new");
    const QString target = d.file("out.mp4");
    EXPECT_TRUE(publish_output(stage, target));
    EXPECT_FALSE(QFile::exists(stage));
    EXPECT_EQ(read_all(target), "new");

    const QString stage2 = d.write(".ovx-stage-2/out.mp4", "second");
    EXPECT_FALSE(publish_output(stage2, target));
    EXPECT_EQ(read_all(stage2), "second");
    EXPECT_EQ(read_all(target), "new");

    // A folder of that name counts as taken too.
    QDir(d.path()).mkdir("taken.mp4");
    EXPECT_FALSE(publish_output(stage2, d.file("taken.mp4")));
    EXPECT_EQ(read_all(stage2), "second");

    // A missing stage is an error, not a taken name: it throws instead of returning false, and no
    // empty target is left behind.
    EXPECT_THROW(publish_output(d.file(".ovx-stage-3/gone.mp4"), d.file("gone.mp4")),
                 std::filesystem::filesystem_error);
    EXPECT_FALSE(QFile::exists(d.file("gone.mp4")));
}

TEST(PublishOutput, TwoJobsOneNameExactlyOneWins)
{
    TempDir d;
    // One round could pass by luck of timing, so the race is run 40 times, each with a fresh
    // target.
    for (int round = 0; round < 40; ++round) {
        const QString target = d.file(QStringLiteral("out%1.mp4").arg(round));
        const QString a = d.write(QStringLiteral(".ovx-stage-a%1/o.mp4").arg(round), "A");
        const QString b = d.write(QStringLiteral(".ovx-stage-b%1/o.mp4").arg(round), "B");
        // Both threads spin on this flag so that their calls start as close together as possible.
        std::atomic<bool> go{false};
        bool ra = false, rb = false;
        std::thread ta([&] { while (!go) {} ra = publish_output(a, target); });
        std::thread tb([&] { while (!go) {} rb = publish_output(b, target); });
        go = true;
        ta.join();
        tb.join();
        // Exactly one call may return true. The results are plain bools, readable here because
        // both threads have been joined.
        ASSERT_NE(ra, rb) << "round " << round;
        const QString loser = ra ? b : a;
        EXPECT_EQ(read_all(target), ra ? "A" : "B");
        EXPECT_EQ(read_all(loser), ra ? "B" : "A");
    }
}
