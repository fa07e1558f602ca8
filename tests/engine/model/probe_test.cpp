// Reading probe records: "x or 0" numbers that throw on a set but unreadable
// value, the frame-rate fallback and the unknown key-frame answer.
#include "engine/model/probe.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ovx;
using namespace ovx::model;

TEST(ProbeView, NumbersOrZero)
{
    struct Case {
        const char* what;
        // An empty optional leaves the key out of the record, which keeps a missing field apart
        // from a stored null.
        std::optional<Json> value;  // empty: the field is missing
        // NaN never equals itself, so the loop has to find this mark with isnan and not by
        // comparison.
        double want;                // NAN: ValueError
    };
    const Case cases[] = {
        {"missing", std::nullopt, 0.0}, {"null", Json(nullptr), 0.0}, {"empty text", Json(""), 0.0},
        {"zero", Json(0), 0.0},         {"real", Json(12.5), 12.5},   {"numeric text", Json("25"), 25.0},
        {"flag", Json(true), 1.0},      {"word", Json("N/A"), NAN},   {"list", Json::array({1}), NAN},
    };
    for (const Case& c : cases) {
        Json rec = Json::object();
        if (c.value)
            rec["duration"] = *c.value;
        const ProbeView p(rec);
        if (std::isnan(c.want))
            EXPECT_THROW(p.duration(), ValueError) << c.what;
        else
            EXPECT_EQ(p.duration(), c.want) << c.what;
    }
}

TEST(ProbeView, RatesBitRateAndKeyFrame)
{
    const Json a = Json::parse(R"({"avg_fps": 29.97, "fps": 30, "bit_rate": "1500000", "first_is_key": false})");
    EXPECT_DOUBLE_EQ(ProbeView(a).avg_fps_or_fps(), 29.97);
    EXPECT_EQ(ProbeView(a).bit_rate(), 1500000);
    // The expected value is a filled optional holding false: a known "no", unlike the null below,
    // which reads as no answer.
    EXPECT_EQ(ProbeView(a).first_is_key(), std::optional<bool>(false));

    // An average of 0 counts as unset, so the rate falls back to fps, 25.
    const Json b = Json::parse(R"({"avg_fps": 0, "fps": 25, "first_is_key": null})");
    EXPECT_DOUBLE_EQ(ProbeView(b).avg_fps_or_fps(), 25.0);
    EXPECT_EQ(ProbeView(b).bit_rate(), 0);
    EXPECT_FALSE(ProbeView(b).first_is_key().has_value());

    // Unreadable text throws and does not count as unset. has() looks only at whether the key is
    // there, so it still answers true for "x".
    const Json c = Json::parse(R"({"avg_fps": "x"})");
    EXPECT_THROW(ProbeView(c).avg_fps_or_fps(), ValueError);
    EXPECT_TRUE(ProbeView(c).has("avg_fps"));
    EXPECT_FALSE(ProbeView(c).has("width"));
}
