// A card's working copy for a batch and its count rule.
#include "session/run/batch_copy.h"

#include "common/values.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <optional>

using namespace ovx;
using namespace ovx::test;

namespace {


}  // namespace

TEST(BatchCount, WholeNumberRules)
{
    struct Case {
        const char* record;
        std::optional<long long> want;  // none: the card is unreadable
    };
    const Case cases[] = {
        {R"({})", 100},
        {R"({"count": 0})", 1},
        {R"({"count": -7})", 1},
        {R"({"count": 250000})", 100000},
        {R"({"count": 12.9})", 12},
        {R"({"count": -0.5})", 1},
        {R"({"count": "40"})", 40},
        {R"({"count": " +40 "})", 40},
        {R"({"count": "4.5"})", std::nullopt},
        {R"({"count": ""})", std::nullopt},
        {R"({"count": null})", std::nullopt},
        {R"({"count": [3]})", std::nullopt},
        {R"({"count": true})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        if (c.want) {
            EXPECT_EQ(batch_count(J(c.record)), *c.want);
        } else {
            EXPECT_THROW(batch_count(J(c.record)), ValueError);
            EXPECT_THROW(batch_working_copy(J(c.record)), ValueError);
        }
    }
}

TEST(BatchCount, WorkingCopyLeavesTheStoredRecordAlone)
{
    const Json stored = J(R"({"product": "P", "dedup_mode": "single", "count": "7",
        "tracks": [{"name": "A", "clips": ["/a/1.mp4"]}, "junk", 3, {"name": "B"}]})");
    const Json before = stored;
    const Json copy = batch_working_copy(stored);
    EXPECT_EQ(stored, before);
    EXPECT_EQ(copy["count"], 7);
    EXPECT_EQ(copy["dedup_mode"], "direct");  // a retired mode runs under its heir
    ASSERT_EQ(copy["tracks"].size(), 2u);    // elements that are no map stay out
    EXPECT_EQ(copy["tracks"][0]["clips"], stored["tracks"][0]["clips"]);
    EXPECT_EQ(copy["tracks"][1], J(R"({"name": "B", "clips": []})"));
    // The keys keep the stored order; the launch gets the record as it stands.
    EXPECT_EQ(copy.dump(), J(R"({"product": "P", "dedup_mode": "direct", "count": 7,
        "tracks": [{"name": "A", "clips": ["/a/1.mp4"]}, {"name": "B", "clips": []}]})").dump());
    EXPECT_EQ(batch_working_copy(J(R"({"tracks": null, "x": 1})")).dump(),
              R"({"tracks":[],"x":1,"dedup_mode":"direct","count":100})");
    EXPECT_EQ(batch_working_copy(J(R"({"product": "P"})"))["dedup_mode"], "direct");
}
