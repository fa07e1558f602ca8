// What a batch's pre-check makes of its cards: the box that stops it and the
// question, which a silent (timed) batch never shows, and per card the
// tracks to adopt and whether it runs.
#include "session/run/batch_plan.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

TEST(BatchPlan, BoxesOnlyWithTheOperatorAndOneStepPerCard)
{
    const auto stored_tracks = std::make_shared<const Json>(J(R"([{"name": "A", "clips": ["a"]}])"));
    const auto new_tracks = std::make_shared<const Json>(J(R"([{"name": "A", "clips": ["a", "b"]}])"));
    const std::vector<model::CardRecordPtr> stored{std::make_shared<Json>(J(R"({"tracks": [{"name": "A", "clips": ["a"]}]})")),
                                                  std::make_shared<Json>(J(R"({"tracks": [{"name": "A", "clips": ["a"]}]})")),
                                                  std::make_shared<Json>(J(R"({"dedup_mode": "qing"})"))};
    PrecheckResult r;
    r.prepared = {{0, stored_tracks, std::nullopt}, {1, new_tracks, std::nullopt},
                  {2, nullptr, QStringLiteral("跳过（缺广审图）")}, {7, nullptr, std::nullopt}};
    r.missing_border = {QStringLiteral("Q")};
    r.warnings = {QStringLiteral("⚠ P：素材组合可出 3 < 目标 10")};

    // The operator's batch stops at the missing picture: nothing runs.
    const BatchPlan loud = plan_batch(r, stored, false);
    ASSERT_TRUE(loud.stop_text);
    EXPECT_TRUE(loud.stop_text->endsWith(QStringLiteral("\n\nQ")));
    EXPECT_TRUE(loud.steps.empty());
    // Without it, the warnings are asked about.
    PrecheckResult asked = r;
    asked.missing_border.clear();
    EXPECT_TRUE(plan_batch(asked, stored, false).question);

    // A timed plan's batch asks nothing; the card without its picture is set
    // aside by its own reason, the others run; only changed tracks are adopted.
    const BatchPlan silent = plan_batch(r, stored, true);
    EXPECT_FALSE(silent.stop_text);
    EXPECT_FALSE(silent.question);
    ASSERT_EQ(silent.steps.size(), 3u) << "an entry outside the batch is left out";
    EXPECT_FALSE(silent.steps[0].tracks) << "the same tracks as stored";
    EXPECT_EQ(silent.steps[1].tracks, new_tracks);
    EXPECT_FALSE(silent.steps[1].skip);
    EXPECT_EQ(silent.steps[2].skip.value_or(QString()), QStringLiteral("跳过（缺广审图）"));
}
