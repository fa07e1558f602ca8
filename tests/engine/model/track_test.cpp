// Reading track records: defaults of every user field, the clone mark and the
// pick, from records as the cards file may hold them.
#include "engine/model/track.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::model;

namespace {

// The clip list mixes two paths with an empty text and a number, so reading it shows what is
// skipped while the order of the rest is kept. No user field is present.
const Json kScanOnly = Json::parse(R"({"name": "A", "path": "/p/A", "clips": ["/p/A/1.mp4", "", 3, "/p/A/2.mp4"],
                                       "count": 2, "excluded_count": 1})");

}  // namespace

TEST(TrackView, ScanFieldsAloneReadAsACompleteRecord)
{
    const TrackView t(kScanOnly);
    EXPECT_EQ(t.name(), "A");
    EXPECT_EQ(t.path(), "/p/A");
    EXPECT_EQ(t.clips(), QStringList({"/p/A/1.mp4", "/p/A/2.mp4"}));  // empty texts and non-texts skipped
    EXPECT_EQ(t.count(), 2);
    EXPECT_EQ(t.excluded_count(), 1);
    EXPECT_EQ(t.tid(), "");
    EXPECT_TRUE(t.enabled());
    EXPECT_EQ(t.take(), 1);
    EXPECT_EQ(t.use(), 0);
    EXPECT_FALSE(t.lead());
    EXPECT_EQ(t.group(), 0);
    EXPECT_FALSE(t.in_group());
    // Without a picked key there is no pick at all, which differs from a pick holding no clips.
    EXPECT_FALSE(t.picked().has_value());
    EXPECT_FALSE(t.pick_needs_review());
    EXPECT_FALSE(t.is_clone());
}

TEST(TrackView, UserAndCloneFieldsTable)
{
    struct Case {
        const char* what;
        const char* json;
        bool enabled;
        long long take, use, group;
        bool in_group, clone;
        // The -1 keeps "no pick" apart from an empty pick, whose size is 0.
        int picked;  // -1: no pick, else the number of picked clips
    };
    // Enabled goes by truth, so a stored 0 switches the track off. Null or unreadable numbers
    // leave take at 1 and use at 0, and texts such as " 7 " are read with their blanks ignored. A
    // group of -1 is returned as stored, yet in_group() is false for it as for 0. Only a non-empty
    // clone_of makes a clone, with or without a clone_path.
    const Case cases[] = {
        {"all set", R"({"enabled": false, "take": 3, "use": 5, "group": 2, "picked": ["/a"]})", false, 3, 5, 2, true,
         false, 1},
        {"enabled by truth", R"({"enabled": 0})", false, 1, 0, 0, false, false, -1},
        {"null keeps defaults", R"({"take": null, "use": null, "group": null})", true, 1, 0, 0, false, false, -1},
        {"numbers as texts", R"({"take": "2", "use": " 7 "})", true, 2, 7, 0, false, false, -1},
        {"unreadable numbers keep defaults", R"({"take": "many", "use": [1]})", true, 1, 0, 0, false, false, -1},
        {"negative group is no group", R"({"group": -1})", true, 1, 0, -1, false, false, -1},
        {"empty pick restricts to none", R"({"picked": []})", true, 1, 0, 0, false, false, 0},
        {"a pick that is no list means all", R"({"picked": "x"})", true, 1, 0, 0, false, false, -1},
        {"clone without clone_path", R"({"clone_of": "A"})", true, 1, 0, 0, false, true, -1},
        {"empty clone_of is an original", R"({"clone_of": ""})", true, 1, 0, 0, false, false, -1},
        {"null clone_of is an original", R"({"clone_of": null})", true, 1, 0, 0, false, false, -1},
    };
    for (const Case& c : cases) {
        const Json rec = Json::parse(c.json);
        const TrackView t(rec);
        EXPECT_EQ(t.enabled(), c.enabled) << c.what;
        EXPECT_EQ(t.take(), c.take) << c.what;
        EXPECT_EQ(t.use(), c.use) << c.what;
        EXPECT_EQ(t.group(), c.group) << c.what;
        EXPECT_EQ(t.in_group(), c.in_group) << c.what;
        EXPECT_EQ(t.is_clone(), c.clone) << c.what;
        // Folds the optional into one number to match the table: ["/a"] gives 1, [] gives 0 and
        // "x" gives -1.
        EXPECT_EQ(t.picked() ? int(t.picked()->size()) : -1, c.picked) << c.what;
    }
}

TEST(TrackView, ANonMapReadsAsDefaults)
{
    // An array has no keys to look up, so the readers must fall back to their defaults and not
    // throw.
    const Json rec = Json::array();
    const TrackView t(rec);
    EXPECT_TRUE(t.enabled());
    EXPECT_EQ(t.take(), 1);
    EXPECT_TRUE(t.clips().isEmpty());
    EXPECT_EQ(t.name(), "");
}
