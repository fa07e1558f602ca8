// Picks carried across rescans and applied to runs.
#include "engine/mix_engine/tracks/picked.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::J;

TEST(Picked, CarryTable)
{
    const struct {
        const char* what;
        const char* old_track;
        const char* new_clips;
        const char* picked;  // expected, as JSON
        bool review;
    } cases[] = {
        {"no pick", R"({"clips": ["/A/1.mp4"]})", R"(["/A/1.mp4"])", "null", false},
        {"null pick", R"({"picked": null})", R"(["/A/1.mp4"])", "null", false},
        {"text pick", R"({"picked": "/A/1.mp4"})", R"(["/A/1.mp4"])", "null", false},
        {"null track", "null", R"(["/A/1.mp4"])", "null", false},
        {"empty pick stays empty", R"({"picked": []})", R"(["/A/1.mp4"])", "[]", false},
        {"survivors kept as the scan spells them", R"({"picked": ["/A/1.mp4", " /A/./2.mp4 "]})",
         R"(["/A//2.mp4", "/A/3.mp4", "/A/2.mp4"])", R"(["/A//2.mp4", "/A/2.mp4"])", false},
        {"same name elsewhere is not the pick", R"({"picked": ["/A/1.mp4"]})", R"(["/B/1.mp4"])", "[]", true},
        {"case matters", R"({"picked": ["/A/1.mp4"]})", R"(["/A/1.MP4"])", "[]", true},
        {"only blank entries", R"({"picked": ["", "  ", null]})", R"(["/A/1.mp4"])", "[]", true},
        {"no new clips", R"({"picked": ["/A/1.mp4"]})", "null", "[]", true},
    };
    for (const auto& c : cases) {
        const PickCarry got = carry_picked(J(c.old_track), J(c.new_clips));
        EXPECT_EQ(got.picked, J(c.picked)) << c.what;
        EXPECT_EQ(got.needs_review, c.review) << c.what;
    }
}

TEST(Picked, TracksReducedToTheirPicks)
{
    const Json tracks = J(R"([
        {"name": "A", "clips": ["/A/1.mp4", "/A/2.mp4"], "count": 2},
        {"name": "B", "clips": ["/B/1.mp4", "/B/2.mp4", "/B/3.mp4"], "count": 3,
         "picked": ["/B/3.mp4", "/B/./1.mp4", "  ", "/elsewhere/2.mp4"], "pick_needs_review": true},
        {"name": "C", "clips": ["/C/1.mp4"], "count": 1, "picked": []},
        {"name": "D", "clips": ["/D/1.mp4"], "count": 1, "picked": {"x": 1}}
    ])");
    const Json out = picked_tracks(tracks);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], tracks[0]);
    // Clip order, not pick order; every other key copied.
    EXPECT_EQ(out[1]["clips"], J(R"(["/B/1.mp4", "/B/3.mp4"])"));
    EXPECT_EQ(out[1]["count"], 2);
    EXPECT_EQ(out[1]["picked"], tracks[1]["picked"]);
    EXPECT_EQ(out[1]["pick_needs_review"], true);
    // An empty pick keeps its place with no clips.
    EXPECT_EQ(out[2]["clips"], Json::array());
    EXPECT_EQ(out[2]["count"], 0);
    EXPECT_EQ(out[3], tracks[3]);  // a map is no pick
    EXPECT_EQ(tracks[1]["count"], 3);  // the input is not changed
    EXPECT_EQ(picked_tracks(nullptr), Json::array());
}
