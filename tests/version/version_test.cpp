/*
 * Pins the release constants: a four-part version number, an empty build tag and three change log
 * entries. Adding an entry fails the size assertion, which also guards the indexing after it.
 */
#include "version/version.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(Version, ConstantsAndChangeLog)
{
    EXPECT_TRUE(QRegularExpression(R"(^\d+\.\d+\.\d+\.\d+$)").match(ovx::APP_VERSION).hasMatch());
    EXPECT_TRUE(ovx::BUILD_TAG.isEmpty());
    const auto& log = ovx::CHANGELOG_USER();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].version, "0.1.4.0");
    EXPECT_EQ(log[0].date, "2026-10-28");
    EXPECT_EQ(log[0].lines.size(), 5);
    EXPECT_EQ(log[1].lines.size(), 4);
    EXPECT_TRUE(log[2].date.isEmpty());
    for (const auto& e : log)
        EXPECT_FALSE(e.version.startsWith('v'));
}
