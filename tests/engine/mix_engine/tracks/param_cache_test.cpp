// Clip-signature caches kept apart from the cards and put back on load.
#include "common/values.h"
#include "engine/mix_engine/tracks/param_cache.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using test::J;

TEST(ParamCache, SplitAndMergeRoundTrip)
{
    const Json cards = J(R"([
        {"name": "a", "src_dir": "/p/a", "param_cache": {"sig": [1, 2]}, "z": 1},
        "not a card",
        {"name": "b", "src_dir": null, "param_cache": {}},
        {"name": "c", "src_dir": "/p/c", "param_cache": null},
        {"name": "d", "src_dir": "/p/d"}
    ])");
    const Json before = cards;
    const auto [core, caches] = split_param_cache(cards);
    EXPECT_EQ(cards, before);
    EXPECT_EQ(core, J(R"([{"name": "a", "src_dir": "/p/a", "z": 1}, {"name": "b", "src_dir": null},
                          {"name": "c", "src_dir": "/p/c"}, {"name": "d", "src_dir": "/p/d"}])"));
    // Keys count every position, the skipped element included; an empty cache still has an entry.
    EXPECT_EQ(caches.dump(), J(R"({"0": {"src": "/p/a", "cache": {"sig": [1, 2]}},
                                   "2": {"src": "", "cache": {}}})").dump());

    // Merging the core back: positions in the core list are one lower after the
    // skipped element, so "b" (core position 1) finds no entry, and "c" (core
    // position 2) finds b's entry, which it does not take (another folder).
    const Json merged = merge_param_cache(core, caches);
    EXPECT_EQ(merged[0].dump(), J(R"({"name": "a", "src_dir": "/p/a", "z": 1, "param_cache": {"sig": [1, 2]}})").dump());
    EXPECT_FALSE(merged[1].contains("param_cache"));
    EXPECT_FALSE(merged[2].contains("param_cache"));

    // Without the gap the round trip gives the cards back, less the null cache.
    const Json plain = J(R"([{"src_dir": "/p/a", "param_cache": {"k": 1}}, {"src_dir": "", "param_cache": []},
                             {"src_dir": "/p/c", "param_cache": null}])");
    const auto [core2, caches2] = split_param_cache(plain);
    EXPECT_EQ(merge_param_cache(core2, caches2),
              J(R"([{"src_dir": "/p/a", "param_cache": {"k": 1}}, {"src_dir": "", "param_cache": []},
                    {"src_dir": "/p/c"}])"));
}

TEST(ParamCache, MergeChecksPositionAndFolder)
{
    const Json caches = J(R"({"0": {"src": "/p/a", "cache": {"x": 1}}, "1": {"src": "/p/a", "cache": {"y": 2}},
                              "2": {}, "3": {"src": "/p/other", "cache": 1}})");
    // Two cards of one folder swapped after the split: each takes what lies at its position.
    const Json core = J(R"([{"n": 1, "src_dir": "/p/a"}, {"n": 0, "src_dir": "/p/a"},
                            {"n": 2, "src_dir": "", "param_cache": "own"}, {"n": 3, "src_dir": "/p/A", "param_cache": "kept"}])");
    const Json got = merge_param_cache(core, caches);
    EXPECT_EQ(got[0]["param_cache"], J(R"({"x": 1})"));
    EXPECT_EQ(got[1]["param_cache"], J(R"({"y": 2})"));
    EXPECT_EQ(got[2]["param_cache"], "own");   // an empty entry matches nothing
    EXPECT_EQ(got[3]["param_cache"], "kept");  // folders compare exactly
    EXPECT_EQ(merge_param_cache(core, nullptr), core);
    EXPECT_EQ(merge_param_cache(nullptr, caches), Json::array());
    EXPECT_THROW(merge_param_cache(core, J("[1]")), ValueError);
    EXPECT_THROW(merge_param_cache(core, J(R"({"0": [1]})")), ValueError);
}
