// Clip signatures, the field tables, the clip record for the standard check and
// the target key.
#include "engine/dedup_engine/analysis/signature.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace ovx;
using namespace ovx::dedup;

namespace {

// Checks the path from a probe record to a positional signature and back to a page record, with
// the tables that say which positions count for the standard and which for a copy join. Most tests
// start from one of the two records here, change a field and look at the position it feeds. The
// positions are therefore a contract: moving one means changing the tables, the rebuilt record and
// the numbers below together. The target key at the end is separate and is built from a target's
// own values.
Json fallback_probe()
{
    return Json{{"fps", 25.0},        {"frames", 0},      {"duration", 0}, {"audio_duration", 0},
                {"audio_codec", ""}, {"sample_rate", 0}, {"channels", 0}};
}

// The values are close but not identical on purpose: fps 29.97002997 and 29.97 both become the
// text 29.97, and the container is 0.05 s longer than the picture, which the duration check still
// passes.
Json full_probe()
{
    return Json{{"fps", 29.97002997},
                {"avg_fps", 29.97},
                {"duration", 10.0},
                {"video_duration", 10.0},
                {"container_duration", 10.05},
                {"width", 1080},
                {"height", 1920},
                {"pix_fmt", "yuv420p"},
                {"color_space", "bt709"},
                {"time_base", "1/15360"},
                {"audio_codec", "aac"},
                {"sample_rate", 44100},
                {"channels", 2},
                {"sar", "1:1"},
                {"codec", "h264"},
                {"profile", "High"},
                {"field_order", "progressive"},
                {"audio_profile", "LC"},
                {"bframes", 2},
                {"bit_rate", 3000000},
                {"avcc", "0123456789abcdef"},
                {"refs", 4}};
}

}  // namespace

TEST(SignatureTest, FallbackRecordGivesTheDocumentedSignature)
{
    const Json s = clip_signature(fallback_probe());
    const Json expected = Json::array({"", nullptr, nullptr, nullptr, nullptr, "25.00", "N/A", Json::array({"", 0, 0}),
                                       Json::array({"dur", "OK"}), Json::array({0, 0}), "", "", "", -1, -1, 0});
    EXPECT_EQ(s, expected) << s.dump();
}

TEST(SignatureTest, FullRecordKeepsValuesAsHeld)
{
    const Json s = clip_signature(full_probe());
    ASSERT_EQ(s.size(), 16u);
    EXPECT_EQ(s[0], "h264");
    EXPECT_EQ(s[1], "High");  // no case change
    EXPECT_EQ(s[4], "1/15360");
    EXPECT_EQ(s[5], "29.97");
    EXPECT_EQ(s[7], Json::array({"aac", 44100, 2}));
    EXPECT_EQ(s[8], Json::array({"dur", "OK"}));
    EXPECT_EQ(s[9], Json::array({1080, 1920}));
    EXPECT_EQ(s[10], "0123456789abcdef");
    EXPECT_EQ(s[13], 2);
    EXPECT_EQ(s[14], 4);
    EXPECT_EQ(s[15], 0);  // not turned
}

// The turn players apply is part of what a copy join must share: clips of
// one coding turned apart differ at a copy field, and the page's record
// rebuilt from a signature names the turn as the page does.
TEST(SignatureTest, RotationIsACopyField)
{
    const Json plain = clip_signature(full_probe());
    for (const int r : {90, 180, 270}) {
        Json p = full_probe();
        // The width and height stay the same, so the turn alone has to make the signatures differ.
        p["rotation"] = r;
        const Json s = clip_signature(p);
        EXPECT_EQ(s[15], r);
        EXPECT_NE(s, plain) << r;
        const Json info = _sig_to_info(s);
        EXPECT_EQ(info["rotation"], r);
    }
    Json odd = full_probe();
    odd["rotation"] = -90;  // read in players' sense, as a whole turn
    EXPECT_EQ(clip_signature(odd)[15], 270);
    // The key is left out when there is no turn, which is why the exact key list in SigToInfo does
    // not have it.
    EXPECT_FALSE(_sig_to_info(plain).contains("rotation"));
    EXPECT_EQ(COPY_FIELDS.back().pos, SIG_ROTATION);
    EXPECT_STREQ(COPY_FIELDS.back().key, "rot");
}

TEST(SignatureTest, DurationCheck)
{
    struct Case {
        Json extra;
        const char* want;
    };
    // The verdict rests on the gap between container and picture length: 10.0 against 10.25 is
    // 0.25 s and fails, while 10.0 against 10.1 passes, as numbers or as text.
    const Case cases[] = {
        {{{"container_duration", 10.0}, {"video_duration", 10.2}}, "OK"},   // 0.2 itself passes
        {{{"container_duration", 10.0}, {"video_duration", 10.25}}, "BAD"},
        {{{"duration", 10.0}, {"video_duration", 12.0}}, "BAD"},           // duration stands in for the container
        {{{"container_duration", 7.0}}, "OK"},                              // no video duration: always passes
        {{{"container_duration", "10.0"}, {"video_duration", "10.1"}}, "OK"},  // numeric texts read as reals
    };
    for (const Case& c : cases) {
        // Each record holds just the row's lengths, so the other fields being absent must not
        // raise.
        Json p = Json::object();
        p.update(c.extra);
        EXPECT_EQ(clip_signature(p)[8][1], c.want) << c.extra.dump();
    }
}

TEST(SignatureTest, IntegerFieldsAndEmptyValues)
{
    Json p = Json::object();
    p["bframes"] = 0;
    p["refs"] = nullptr;
    p["sar"] = "";
    p["profile"] = "";
    Json s = clip_signature(p);
    EXPECT_EQ(s[13], 0);         // 0 stays 0
    EXPECT_EQ(s[14], -1);        // no value
    EXPECT_EQ(s[6], "N/A");      // empty sar
    EXPECT_EQ(s[1], "");         // empty profile stays empty
    EXPECT_TRUE(clip_signature(Json::object())[1].is_null());  // missing profile: no value
    // A whole number held as a real is still accepted and ends up equal to the integer 2.
    p["bframes"] = 2.0;
    EXPECT_EQ(clip_signature(p)[13], 2);
}

TEST(SignatureTest, BadRecordsRaise)
{
    EXPECT_ANY_THROW(clip_signature(Json::array({1, 2})));
    EXPECT_ANY_THROW(clip_signature(Json{{"fps", "fast"}}));
    EXPECT_ANY_THROW(clip_signature(Json{{"duration", "long"}}));
    EXPECT_ANY_THROW(clip_signature(Json{{"bframes", "two"}}));
    EXPECT_ANY_THROW(clip_signature(Json{{"refs", "2.5"}}));
    EXPECT_NO_THROW(clip_signature(Json{{"fps", ""}}));  // empty: 0.00
}

TEST(SignatureTest, EqualityAndHashFollowFieldValues)
{
    Json a = full_probe();
    Json b = full_probe();
    // The rates compare as two-decimal text, so 29.97002997 and 29.97 agree, while 30 becomes
    // 30.00 and differs.
    b["fps"] = 29.97;
    EXPECT_EQ(clip_signature(a), clip_signature(b));  // both 29.97
    b["fps"] = 30;
    EXPECT_NE(clip_signature(a)[5], clip_signature(b)[5]);

    // An integer equals a real of the same value, also for hashing.
    Json c = full_probe();
    c["width"] = 1080.0;
    const Json sa = clip_signature(a), sc = clip_signature(c);
    EXPECT_EQ(sa, sc);
    EXPECT_EQ(SigHash{}(sa), SigHash{}(sc));
    // If the two hashed apart, the lookup would miss a signature that compares equal.
    std::unordered_set<Json, SigHash> set{sa};
    EXPECT_TRUE(set.count(sc));
    // Number and text stay distinct, so the loose match between 1080 and 1080.0 does not reach
    // across types.
    EXPECT_NE(Json(1), Json("1"));

    // refs: whole signatures differ, copy fields agree.
    Json d = full_probe();
    // The reference count sits at position 14, which no copy field names, so clips that differ
    // just there still agree on every copy field.
    d["refs"] = 1;
    const Json sd = clip_signature(d);
    EXPECT_NE(sa, sd);
    for (const SigField& f : COPY_FIELDS)
        EXPECT_EQ(sa[f.pos], sd[f.pos]) << f.key;

    // avcc: standard fields agree, a copy field differs.
    Json e = full_probe();
    // Position 10 is a copy field but not a standard one: such a clip can meet the standard and
    // still not match for a copy join.
    e["avcc"] = "ffffffffffffffff";
    const Json se = clip_signature(e);
    for (const SigField& f : detail::SIG_FIELDS)
        EXPECT_EQ(sa[f.pos], se[f.pos]) << f.key;
    EXPECT_NE(sa[10], se[10]);
}

TEST(SignatureTest, FieldTables)
{
    ASSERT_EQ(detail::SIG_FIELDS.size(), 13u);
    ASSERT_EQ(COPY_FIELDS.size(), 15u);
    // The copy table opens with the 13 standard fields in the same order, then adds avcc and the
    // turn, which makes 15. A new standard field must go into both tables at the same index.
    for (std::size_t i = 0; i < detail::SIG_FIELDS.size(); ++i) {
        EXPECT_EQ(detail::SIG_FIELDS[i].pos, COPY_FIELDS[i].pos);
        EXPECT_STREQ(detail::SIG_FIELDS[i].key, COPY_FIELDS[i].key);
    }
    EXPECT_EQ(COPY_FIELDS[13].pos, 10);
    EXPECT_STREQ(COPY_FIELDS[13].key, "avcc");
    for (const SigField& f : COPY_FIELDS)
        EXPECT_NE(f.pos, 14);
}

TEST(SignatureTest, SigToInfo)
{
    const Json s = clip_signature(full_probe());
    // The three extra arguments fill bit_rate, first_is_key and avg_fps, which a signature does
    // not hold.
    const Json info = _sig_to_info(s, 3000000, true, 29.97);
    ASSERT_TRUE(info.is_object());
    const char* keys[] = {"codec", "profile", "pix", "cs", "tb", "fps", "avg_fps", "sar", "a_codec", "a_sr",
                          "a_ch", "dur_gap", "w", "h", "field_order", "a_prof", "bframes", "bit_rate", "first_is_key"};
    ASSERT_EQ(info.size(), std::size(keys));
    std::size_t i = 0;
    // Walks the keys in order, so this fails when a key moves as well as when one is renamed.
    for (auto it = info.begin(); it != info.end(); ++it, ++i)
        EXPECT_EQ(it.key(), keys[i]);
    EXPECT_EQ(info["fps"], "29.97");
    EXPECT_EQ(info["a_sr"], 44100);
    EXPECT_EQ(info["w"], 1080);
    // The signature keeps just the verdict, not the measured gap, so OK comes back as 0.0 and BAD
    // as 1.0.
    EXPECT_EQ(info["dur_gap"], 0.0);
    EXPECT_FALSE(info.contains("dur"));

    Json bad = s;
    bad[8] = Json::array({"dur", "BAD"});
    EXPECT_EQ(_sig_to_info(bad)["dur_gap"], 1.0);
    EXPECT_TRUE(_sig_to_info(bad)["first_is_key"].is_null());

    Json s14 = s;
    // The higher index goes first, as erasing 14 first would shift the last value down. What is
    // left has 14 values, the shortest length accepted here; 13 gives null.
    s14.erase(15);
    s14.erase(14);
    EXPECT_TRUE(_sig_to_info(s14).is_object());
    Json s13 = s14;
    s13.erase(13);
    EXPECT_TRUE(_sig_to_info(s13).is_null());
    EXPECT_TRUE(_sig_to_info(Json::array()).is_null());
    EXPECT_TRUE(_sig_to_info(nullptr).is_null());

    Json short_audio = s;
    // A signature of full length with a sound entry one value short throws, unlike a signature
    // that is too short, which gives null.
    short_audio[7] = Json::array({"aac", 44100});
    EXPECT_ANY_THROW(_sig_to_info(short_audio));
}

TEST(SignatureTest, TargetKey)
{
    struct Case {
        Json t;
        const char* want;
    };
    // The parts are size, rate, lower-case profile, tb and kbps. Missing values become 0 or empty,
    // 1080.9 is cut to 1080, and 23.976 is rounded to 23.98. A value that cannot be read, such as
    // the width abc or the tb 1/15360, replaces the whole key with 0x0|0||0, one part shorter than
    // the key of an empty target.
    const Case cases[] = {
        {Json{{"w", 1080}, {"h", 1920}, {"fps", 30}, {"profile", "High"}, {"tb", 15360}, {"kbps", 5000}},
         "1080x1920|30|high|15360|5000"},
        {Json(nullptr), "0x0|0||0|0"},
        {Json::object(), "0x0|0||0|0"},
        {Json{{"w", "abc"}}, "0x0|0||0"},
        {Json{{"w", 1080.9}, {"h", 1920}, {"fps", 23.976}}, "1080x1920|23.98||0|0"},
        {Json{{"fps", 29.97}, {"tb", "30"}}, "0x0|29.97||30|0"},
        {Json{{"tb", "1/15360"}}, "0x0|0||0"},
        {Json::array({1}), "0x0|0||0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(target_key(c.t).toStdString(), c.want) << c.t.dump();
}
