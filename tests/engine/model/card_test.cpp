// Reading card records: the defaults of the keys the engine and the start-up
// read, and the mode key of stored and retired mode names.
#include "engine/model/card.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::model;

TEST(CardView, DefaultsOfAnEmptyRecord)
{
    const Json rec = Json::object();
    const CardView c(rec);
    EXPECT_TRUE(c.enabled());
    EXPECT_EQ(c.count(), 100);
    EXPECT_FALSE(c.compress());
    EXPECT_EQ(c.dedup_mode(), "direct");
    EXPECT_EQ(c.out_bitrate(), "small");
    EXPECT_EQ(c.out_dir(), "");
    EXPECT_EQ(c.product(), "");
    EXPECT_EQ(c.folder_suffix(), "");
    EXPECT_TRUE(c.tracks().is_array() && c.tracks().empty());
    EXPECT_TRUE(c.param_cache().is_null());
}

TEST(CardView, StoredValuesTable)
{
    struct Case {
        const char* json;
        const char* mode;
        const char* bitrate;
        long long count;
    };
    const Case cases[] = {
        {R"({"dedup_mode": "final", "out_bitrate": "src", "count": 5})", "final", "src", 5},
        {R"({"dedup_mode": "single", "out_bitrate": 3500, "count": "7"})", "direct", "3500", 7},
        {R"({"dedup_mode": "double", "out_bitrate": "", "count": "lots"})", "final", "small", 100},
        {R"({"dedup_mode": " qing ", "out_bitrate": null, "count": null})", "qing", "small", 100},
        {R"({"dedup_mode": 3})", "direct", "small", 100},
    };
    for (const Case& k : cases) {
        const Json rec = Json::parse(k.json);
        const CardView c(rec);
        EXPECT_EQ(c.dedup_mode(), k.mode) << k.json;
        EXPECT_EQ(c.out_bitrate(), k.bitrate) << k.json;
        EXPECT_EQ(c.count(), k.count) << k.json;
    }
}

TEST(CardView, TextsOfOtherKindsReadEmpty)
{
    const Json rec = Json::parse(R"({"out_dir": 5, "product": null, "folder_suffix": "夜班", "tracks": {}})");
    const CardView c(rec);
    EXPECT_EQ(c.out_dir(), "");
    EXPECT_EQ(c.product(), "");
    EXPECT_EQ(c.folder_suffix(), "夜班");
    EXPECT_TRUE(c.tracks().is_array());
}
