// Frame-rate target and frame-rate blocking.
#include "engine/normalize/fps_target.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::normalize;

// The 60 fps target needs every listed average to read as at least 60. One 59.94, null, empty text
// or unreadable word brings the result down to 30, and {60, 120} still gives 60, not 120. Numeric
// text such as "60" counts as its number.
TEST(FpsTargetTest, FromAverageRates)
{
    struct Case {
        Json list;
        double want;
    };
    const Case cases[] = {
        {Json::array(), 30.0},
        {Json(nullptr), 30.0},
        {Json::array({60, "fast"}), 30.0},
        {Json::array({60, 120}), 60.0},
        {Json::array({60, 59.94}), 30.0},
        {Json::array({60, nullptr}), 30.0},
        {Json::array({60, ""}), 30.0},
        {Json::array({60, "60"}), 60.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fps_target_from(c.list), c.want) << c.list.dump();
}

TEST(FpsTargetTest, OfProbes)
{
    // A zero average falls back to the nominal rate, while a known average wins over it: 59.94
    // beside a nominal 60 gives 30.
    EXPECT_EQ(target_output_fps(Json::array({Json{{"avg_fps", 0}, {"fps", 60}}})), 60.0);
    EXPECT_EQ(target_output_fps(Json::array({Json{{"avg_fps", 59.94}, {"fps", 60}}})), 30.0);
    EXPECT_EQ(target_output_fps(Json::array()), 30.0);
    // A null probe is passed over here, unlike a null rate in the list above, which forces 30.
    EXPECT_EQ(target_output_fps(Json::array({nullptr, Json{{"fps", 60}}})), 60.0);
    EXPECT_EQ(target_output_fps(Json::array({Json{{"fps", "x"}}})), 30.0);
}

TEST(FpsTargetTest, Blocking)
{
    // Either rate off the target is enough to block. A difference of 0.005 passes, and text that
    // reads as a number is compared like one.
    struct Case {
        Json fps, avg, target;
        bool want;
    };
    const Case cases[] = {
        {30, 30, 30, false},
        {29.97, 29.97, 30, true},
        {30, 29.97, 30, true},          // the average alone blocks
        {30, 0, 30, false},             // average takes the nominal rate
        {30.005, 30.005, 30, false},
        {30.02, 30.02, 30, true},
        {30.01, 30.01, 30, true},       // 0.01 blocks
        {nullptr, nullptr, 30, true},   // unknown rates: 25 against 30
        {nullptr, nullptr, nullptr, true},
        {nullptr, nullptr, 25, false},
        {60, 60, 0, true},              // no target: 30
        {60, 60, nullptr, true},
        {30, 30, "abc", false},         // unreadable: not blocked
        {"30", "30", "30", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fps_blocked(c.fps, c.avg, c.target), c.want)
            << c.fps.dump() << " " << c.avg.dump() << " " << c.target.dump();
}
