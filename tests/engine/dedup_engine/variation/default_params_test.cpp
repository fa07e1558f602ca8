// The factory variation parameters and the sets laid over them.

#include "engine/dedup_engine/variation/default_params.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::dedup;

// Comparing the dumped texts makes key order and number kind count: as Json values 5 and 5.0 are
// equal, as text they differ.
TEST(ParamsDefaults, ThirtyEightKeysInOrder)
{
    const Json want = Json::parse(R"({"rate_min": 0.95, "rate_max": 1.05, "bri_min": -0.08, "bri_max": -0.02,
        "con_min": -0.08, "con_max": 0.08, "sat_min": -0.08, "sat_max": 0.08, "den_min": 0, "den_max": 0,
        "shp_min": 0.2, "shp_max": 0.8, "min_step": 5, "max_step": 15, "sync": true, "grid_enable": false,
        "grid_w": 9, "grid_h": 9, "grid_t": 1, "grid_a_min": 0.03, "grid_a_max": 0.08, "box_enable": false,
        "box_w": 2, "box_a_min": 0.03, "box_a_max": 0.08, "mosaic_enable": false, "mosaic_size": 8,
        "glow_enable": false, "glow_strength": 8, "mask_dir": null, "mask_a_min": 0.03, "mask_a_max": 0.08,
        "minvert": false, "border_dir": null, "border_a_min": 0.03, "border_a_max": 0.08, "encoder": "auto",
        "crf": 25})");
    // Asserted first, so that a lost or extra key ends the test with a plain count before the long
    // texts are compared.
    ASSERT_EQ(DEFAULT_PARAMS().size(), 38u);
    // Same keys, order, values and kinds (an integer stays an integer).
    EXPECT_EQ(json_dump(DEFAULT_PARAMS()), json_dump(want));
}

TEST(ParamsDefaults, BuildParamsLaysGivenKeysOver)
{
    Json p = build_params();
    EXPECT_EQ(p, DEFAULT_PARAMS());
    // Changing the returned set must not reach the shared defaults, or one caller's edit would
    // alter later sets.
    p["rate_min"] = 0.5;
    EXPECT_EQ(DEFAULT_PARAMS()["rate_min"], 0.95);  // a copy

    // A null counts as "not given" and leaves the default of 0.95, while a real value replaces it.
    EXPECT_EQ(build_params({{"rate_min", nullptr}})["rate_min"], 0.95);
    EXPECT_EQ(build_params({{"rate_min", 1.0}})["rate_min"], 1.0);
    // A key without a default is taken over when it has a value and dropped when it is null: 38
    // defaults plus "overlays" make 39.
    const Json q = build_params({{"overlays", Json::array()}, {"_force_border", nullptr}});
    EXPECT_EQ(q["overlays"], Json::array());
    EXPECT_FALSE(q.contains("_force_border"));
    EXPECT_EQ(q.size(), 39u);

    // A stored set lacking a key still has its default.
    Json stored = DEFAULT_PARAMS();
    stored.erase("grid_w");
    stored["grid_h"] = 12;
    const Json r = build_params(stored);
    EXPECT_EQ(r["grid_w"], 9);
    EXPECT_EQ(r["grid_h"], 12);
    // Only a map can be laid over the defaults; an array is refused, even an empty one.
    EXPECT_THROW(build_params(Json::array()), VariationError);
}
