// Probe record mapping: renames, conversions and defaults of the reader's
// record, and the records that cannot be mapped.
#include "engine/mp4_probe/mapping.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/params.h"

#include <gtest/gtest.h>

using namespace ovx::mp4;
using ovx::Json;

namespace {

// Baseline for the whole suite: a complete record that maps without loss, so a test can alter one
// key and put any change in the result down to that key. It goes through params_json, so the
// mapping is fed keys as the reader's own writer spells them (a_sr, mv_duration).
Json sample_params()
{
    Mp4Params p;
    p.codec = "h264";
    p.profile = "High";
    p.level = 4.1;
    p.w = 1080;
    p.h = 1920;
    p.pix = "yuv420p";
    p.cs = "bt709";
    p.range = "tv";
    p.sar = "1:1";
    p.refs = 4;
    p.poc_type = 0;
    p.interlaced = false;
    p.fps = 29.97;
    p.tb = "1/30000";
    p.frames = 300;
    p.duration = 10.01;
    // The three lengths differ on purpose: 10.01, 10.0 here and 10.05 for mv_duration. Were the
    // mapping to take one for another, the expected record would no longer match.
    p.audio_duration = 10.0;
    p.a_codec = "aac";
    p.a_sr = 48000;
    p.a_ch = 2;
    p.a_prof = "LC";
    p.first_is_key = true;
    p.bit_rate = 4000000;
    p.v_bit_rate = 0;
    p.avcc = "0123456789abcdef";
    p.bpp = 0.0643;
    p.bframes = 1;
    p.rotation = 90;
    p.mv_duration = 10.05;
    return params_json(p);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed mapping is
// recorded and gives back a null Json, so no empty optional is dereferenced.
Json mapped(const Json& p)
{
    const auto r = probe_record_from_params(p);
    EXPECT_TRUE(r.has_value());
    return r.value_or(Json());
}

}  // namespace

TEST(Mp4Mapping, FullRecordInOrder)
{
    const Json r = mapped(sample_params());
    // One input may fill two keys: fps also gives avg_fps, and duration also gives video_duration.
    // Level 4.1 comes out as the integer 41.
    const Json expected = Json::parse(R"({
        "width": 1080, "height": 1920, "fps": 29.97, "avg_fps": 29.97, "frames": 300,
        "duration": 10.01, "video_duration": 10.01, "container_duration": 10.05,
        "pix_fmt": "yuv420p", "color_space": "bt709", "time_base": "1/30000",
        "audio_duration": 10.0, "audio_codec": "aac", "sample_rate": 48000, "channels": 2,
        "sar": "1:1", "codec": "h264", "profile": "High", "field_order": "progressive",
        "audio_profile": "LC", "bframes": 1, "level": 41, "bit_rate": 4000000, "bpp": 0.0643,
        "first_is_key": true, "avcc": "0123456789abcdef", "refs": 4, "rotation": 90})");
    EXPECT_EQ(r, expected);
    EXPECT_EQ(r.dump(), expected.dump());  // key order as well
    // Json's == takes 25 and 25.0 as equal, so the number types need checks of their own.
    EXPECT_TRUE(r["fps"].is_number_float());
    EXPECT_TRUE(r["width"].is_number_integer());
}

TEST(Mp4Mapping, DefaultsAndConversionsTable)
{
    struct Case {
        const char* name;
        const char* key;
        Json value;        // set on the params; a discarded value removes the key
        const char* out_key;
        Json expected;
    };
    // Marks "remove the key". Null can't serve for this, as null is itself a value some cases
    // store.
    const Json gone = Json::value_t::discarded;
    // Level is multiplied by ten and rounded: 0.25 gives 2.5, which goes to the even 2, not 3.
    // Width and bframes are cut instead: 1920.9 gives 1920 and 1.7 gives 1. A mv_duration of 0
    // counts as missing, so the container takes the 10.01 of duration.
    const std::vector<Case> cases = {
        {"level 4.1", "level", 4.1, "level", 41},
        {"level 3.0", "level", 3.0, "level", 30},
        {"level 0.0 is none", "level", 0.0, "level", nullptr},
        {"level missing", "level", gone, "level", nullptr},
        {"level 0.25 rounds half to even", "level", 0.25, "level", 2},
        {"mv_duration 0", "mv_duration", 0.0, "container_duration", 10.01},
        {"mv_duration missing", "mv_duration", gone, "container_duration", 10.01},
        {"interlaced none", "interlaced", nullptr, "field_order", "progressive"},
        {"interlaced missing", "interlaced", gone, "field_order", "progressive"},
        {"interlaced true", "interlaced", true, "field_order", "interlaced"},
        {"empty sar", "sar", "", "sar", "N/A"},
        {"first_is_key none", "first_is_key", nullptr, "first_is_key", false},
        {"first_is_key missing", "first_is_key", gone, "first_is_key", false},
        {"empty a_prof", "a_prof", "", "audio_profile", ""},
        {"missing a_prof", "a_prof", gone, "audio_profile", ""},
        {"bframes -1", "bframes", -1, "bframes", -1},
        {"bframes missing", "bframes", gone, "bframes", -1},
        {"bframes as a real", "bframes", 1.7, "bframes", 1},
        {"audio_duration 0", "audio_duration", 0.0, "audio_duration", 0.0},
        {"audio_duration missing", "audio_duration", gone, "audio_duration", 0.0},
        {"bpp missing", "bpp", gone, "bpp", 0.0},
        {"avcc empty", "avcc", "", "avcc", ""},
        {"avcc missing", "avcc", gone, "avcc", ""},
        {"refs copied as is", "refs", "7", "refs", "7"},
        {"refs none", "refs", nullptr, "refs", nullptr},
        {"refs missing", "refs", gone, "refs", nullptr},
        {"width from a real", "w", 1920.9, "width", 1920},
        {"frames 0 still mapped", "frames", 0, "frames", 0},
        {"duration 0 still mapped", "duration", 0.0, "duration", 0.0},
        {"fps from an integer", "fps", 25, "fps", 25.0},
    };
    for (const auto& c : cases) {
        // A fresh record for each case, so no change carries over to the next.
        Json p = sample_params();
        if (c.value.is_discarded())
            p.erase(c.key);
        else
            p[c.key] = c.value;
        const auto r = probe_record_from_params(p);
        // ASSERT, since the next lines dereference r; a failure here ends the test and leaves the
        // later cases unrun.
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ((*r)[c.out_key], c.expected) << c.name;
        // The size holds even when an input key was removed: its output key stays, with a default
        // or null. As r is const, the lookup above can't have added a key itself.
        EXPECT_EQ(r->size(), 28u) << c.name;  // the 27 fields and the turn
        if (c.expected.is_number_float()) {
            EXPECT_TRUE((*r)[c.out_key].is_number_float()) << c.name;
        }
    }
}

TEST(Mp4Mapping, RecordsThatCannotBeMapped)
{
    // Keys without a default, removed one at a time. Missing differs from empty or zero: an empty
    // sar maps to "N/A" and 0 frames map to 0, but without either key there is no record.
    for (const char* required : {"w", "h", "fps", "frames", "duration", "pix", "cs", "tb", "a_codec", "a_sr", "a_ch",
                                 "sar", "codec", "profile", "bit_rate"}) {
        Json p = sample_params();
        p.erase(required);
        EXPECT_FALSE(probe_record_from_params(p).has_value()) << required;
    }
    struct Bad {
        const char* key;
        Json value;
    };
    // A default covers a missing key, not a bad value: bframes left out gives -1, yet a null
    // bframes fails the record, and so does a level that is text or infinite. NaN and infinity
    // have no integer to convert to.
    for (const Bad& b : {Bad{"w", nullptr}, Bad{"w", "wide"}, Bad{"w", std::nan("")}, Bad{"fps", "fast"},
                         Bad{"level", "x"}, Bad{"level", std::numeric_limits<double>::infinity()},
                         Bad{"bframes", nullptr}, Bad{"a_sr", Json::array({1})}}) {
        Json p = sample_params();
        p[b.key] = b.value;
        // dump() writes NaN as null, so a failure message "w = null" may mean either of two cases.
        EXPECT_FALSE(probe_record_from_params(p).has_value()) << b.key << " = " << b.value.dump();
    }
    // The record must be an object; an empty array gives no result.
    EXPECT_FALSE(probe_record_from_params(Json::array()).has_value());
}

TEST(Mp4Mapping, NothingFromReadParamsGivesNothing)
{
    // A path that can't be opened ends in an empty optional, with no partly filled record.
    EXPECT_FALSE(to_dedup_dict("/nonexistent/clip.mp4").has_value());
}
