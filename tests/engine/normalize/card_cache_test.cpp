// The cards' clip signatures as the normalisation's clip inspection sees them:
// replaced whole on every hand-over, only caches of the current version.
#include "common/values.h"
#include "engine/normalize/card_cache.h"
#include "support/temp_dirs.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::normalize;

namespace {

// Builds card caches as JSON, hands them to set_card_caches or merge_card_cache, and reads the
// resulting records back by key or by file. A cache holds a version, a map of signatures and a map
// of extras, both under keys made of folder name, file name and size. _info_from_sig turns one
// signature and its extra into a clip record. The map is shared by the whole process and outlives
// a test, so a test must set the state it relies on; several hand over null at the end to empty
// it.
Json sig_now()
{
    Json s = Json::array();
    for (int i = 0; i < CARD_SIG_LEN; ++i)
        s.push_back(i < 15 ? i : 0);  // unturned
    return s;
}

// A cache of the current version with the given clip keys, each with a full
// signature and an extra record.
Json cache_of(std::initializer_list<const char*> keys, int v = CARD_SIG_VERSION)
{
    Json c = {{"_v", v}, {"items", Json::object()}, {"extra", Json::object()}};
    for (const char* k : keys) {
        c["items"][k] = sig_now();
        // By position: bit rate, whether the first frame is a key frame, modification time, file
        // size, average frame rate and a last number that does not reach the clip record.
        c["extra"][k] = Json::array({5000000, true, 1700000000, 1234, 30.0, 10.0});
    }
    return c;
}

}  // namespace

TEST(CardCaches, EachHandOverReplacesTheWholeMap)
{
    // The return value is the number of records in the map after the call, over all the caches
    // handed in.
    EXPECT_EQ(set_card_caches(Json::array({cache_of({"t1/a.mp4|10", "t1/b.mp4|20"}), cache_of({"t2/c.mp4|30"})})), 3);
    ASSERT_TRUE(card_cache_entry("t1/a.mp4|10"));
    // The size comes from the key's part after the bar: the extra record says 1234, yet 10 is
    // expected.
    EXPECT_EQ(card_cache_entry("t1/a.mp4|10")->sz, 10);
    EXPECT_EQ(card_cache_entry("t1/a.mp4|10")->mt, 1700000000);

    EXPECT_EQ(set_card_caches(Json::array({cache_of({"t2/c.mp4|30"})})), 1);
    EXPECT_FALSE(card_cache_entry("t1/a.mp4|10"));  // a card no longer handed over is forgotten
    EXPECT_TRUE(card_cache_entry("t2/c.mp4|30"));

    EXPECT_EQ(set_card_caches(Json::array()), 0);
    EXPECT_EQ(set_card_caches(nullptr), 0);
    EXPECT_TRUE(card_caches()->empty());
}

TEST(CardCaches, WhatIsLeftOut)
{
    Json short_extra = cache_of({"t/a.mp4|1"});
    // Two entries end before the modification time at position 2, so no map record is made.
    // _info_from_sig by itself accepts an extra this short.
    short_extra["extra"]["t/a.mp4|1"] = Json::array({1, true});
    Json short_sig = cache_of({"t/b.mp4|2"});
    short_sig["items"]["t/b.mp4|2"] = Json::array({1, 2, 3});
    // Without a bar the key has no size to compare a file with, so the clip is dropped.
    Json no_bar = cache_of({"t/c.mp4"});
    Json unturned = cache_of({"t/f.mp4|6"});  // stored before the turn was kept
    // Position 15 holds the turn; without it the signature is one entry short of what the map
    // accepts.
    unturned["items"]["t/f.mp4|6"].erase(15);
    Json no_extra = cache_of({"t/d.mp4|4"});
    no_extra["extra"] = Json::object();
    const Json caches = Json::array({
        cache_of({"old/a.mp4|1"}, 5),  // another version: nothing
        Json::array({1, 2}),           // no map: nothing
        nullptr,
        short_extra,
        short_sig,
        no_bar,
        no_extra,
        unturned,
        cache_of({"ok/e.mp4|5"}),
    });
    // The one full record is the last of nine entries, so the unusable ones before it neither stop
    // the hand-over nor count.
    EXPECT_EQ(set_card_caches(caches), 1);
    EXPECT_TRUE(card_cache_entry("ok/e.mp4|5"));
}

TEST(CardCaches, ItemsOfTheWrongKindLeaveTheMapAsItWas)
{
    ASSERT_EQ(set_card_caches(Json::array({cache_of({"t/a.mp4|1"})})), 1);
    Json bad = cache_of({});
    bad["items"] = Json::array({1});
    // The good cache comes first on purpose: its clip must not be stored when a later cache
    // throws, which means the map is replaced only after the whole list has been read.
    EXPECT_THROW(set_card_caches(Json::array({cache_of({"t/b.mp4|2"}), bad})), ValueError);
    EXPECT_TRUE(card_cache_entry("t/a.mp4|1"));
    EXPECT_FALSE(card_cache_entry("t/b.mp4|2"));
    set_card_caches(nullptr);
}

namespace {

Json full_sig()
{
    // Positions matter, as _info_from_sig reads by index: 5 is the frame rate as text, 7 the
    // sound's codec, rate and channels, 8 the duration verdict, 9 width and height, 13 the B-frame
    // count and 14 the reference frames.
    return Json::array({"h264", "High", "yuv420p", "bt709", "1/15360", "29.97", "1:1", Json::array({"aac", "44100", 2}),
                        Json::array({"dur", "OK"}), Json::array({1080, 1920}), "abcd", "progressive", "LC", 0, 3, 0});
}

Json full_extra()
{
    return Json::array({5000000, false, 1700000000, 1048576, 29.97, 10.0});
}

}  // namespace

TEST(InfoFromSig, FullSignature)
{
    const auto info = _info_from_sig(full_sig(), full_extra());
    ASSERT_TRUE(info);
    // Texts become numbers where the record needs them, such as "29.97" and "44100". Duration,
    // frame count and bits per pixel stay 0 although the extra record ends in 10.0.
    EXPECT_EQ(*info, (Json{{"codec", "h264"},     {"profile", "High"},  {"pix", "yuv420p"},  {"cs", "bt709"},
                           {"tb", "1/15360"},     {"fps", 29.97},       {"sar", "1:1"},      {"a_codec", "aac"},
                           {"a_sr", 44100},       {"a_ch", 2},          {"w", 1080},         {"h", 1920},
                           {"avcc", "abcd"},      {"field_order", "progressive"},            {"a_prof", "LC"},
                           {"bframes", 0},        {"refs", 3},          {"dur_gap", 0.0},    {"bit_rate", 5000000},
                           {"first_is_key", false}, {"avg_fps", 29.97}, {"dur", 0.0},        {"frames", 0},
                           {"bpp", 0.0}}));
}

TEST(InfoFromSig, Table)
{
    // Changes entries by position first, then cuts the list to len. The default of 15 drops the
    // turn, which _info_from_sig does not need, although the map refuses such a signature.
    auto sig = [](std::initializer_list<std::pair<int, Json>> changes, std::size_t len = 15) {
        Json s = full_sig();
        for (const auto& [i, v] : changes)
            s[std::size_t(i)] = v;
        s.erase(s.begin() + std::ptrdiff_t(len), s.end());
        return s;
    };
    struct Case {
        const char* name;
        Json sig;
        Json extra;
        Json want;  // key -> value checked; null: no record at all
    };
    // Unreadable values fall into two groups. A part of the wrong kind gives blanks or zeros, such
    // as a size that is no list; a number that cannot be read, such as the rate "fast", costs the
    // whole record. Thirteen positions are the least that work, with B-frames and reference frames
    // then null.
    const Case cases[] = {
        {"12 positions", sig({}, 12), full_extra(), nullptr},
        {"13 positions", sig({}, 13), full_extra(), Json{{"bframes", nullptr}, {"refs", nullptr}}},
        {"B-frames unknown", sig({{13, -1}}), full_extra(), Json{{"bframes", -1}}},
        {"duration BAD", sig({{8, Json::array({"dur", "BAD"})}}), full_extra(), Json{{"dur_gap", 1.0}}},
        {"duration one element", sig({{8, Json::array({"dur"})}}), full_extra(), Json{{"dur_gap", 1.0}}},
        {"duration no list", sig({{8, "OK"}}), full_extra(), Json{{"dur_gap", 0.0}}},
        {"audio no list", sig({{7, "aac"}}), full_extra(), Json{{"a_codec", ""}, {"a_sr", 0}, {"a_ch", 0}}},
        {"audio rate no number", sig({{7, Json::array({"aac", "fast", 2})}}), full_extra(), nullptr},
        {"size no list", sig({{9, nullptr}}), full_extra(), Json{{"w", 0}, {"h", 0}}},
        {"blank texts", sig({{0, nullptr}, {6, ""}, {10, nullptr}}), full_extra(),
         Json{{"codec", ""}, {"sar", "N/A"}, {"avcc", ""}}},
        {"rate no number", sig({{5, "fast"}}), full_extra(), nullptr},
        {"no extra", full_sig(), Json::array(), Json{{"bit_rate", 0}, {"first_is_key", nullptr}, {"avg_fps", 0}}},
        {"two extras", full_sig(), Json::array({7, true}), Json{{"bit_rate", 7}, {"first_is_key", true}, {"avg_fps", 0}}},
    };
    for (const Case& c : cases) {
        const auto info = _info_from_sig(c.sig, c.extra);
        if (c.want.is_null()) {
            EXPECT_FALSE(info) << c.name;
            continue;
        }
        ASSERT_TRUE(info) << c.name;
        for (auto it = c.want.begin(); it != c.want.end(); ++it)
            EXPECT_EQ((*info)[it.key()], it.value()) << c.name << " " << it.key();
    }
}

TEST(CardCaches, KeysAndMerging)
{
    // Sizes in keys are read as numbers: "001048576" is found under 1048576, while "big" is no
    // number and its clip is dropped.
    Json c1 = {{"_v", 6}, {"items", Json{{"track1/a001.mp4|001048576", full_sig()}, {"t/big.mp4|big", full_sig()}}},
               {"extra", Json{{"track1/a001.mp4|001048576", full_extra()}, {"t/big.mp4|big", full_extra()}}}};
    EXPECT_EQ(set_card_caches(Json::array({c1})), 1);
    ASSERT_TRUE(card_cache_entry("track1/a001.mp4|1048576"));
    EXPECT_EQ(card_cache_entry("track1/a001.mp4|1048576")->mt, 1700000000);
    EXPECT_EQ(card_cache_entry("track1/a001.mp4|1048576")->info["bit_rate"], 5000000);

    // Two cards with one key: the later one stands; a merge replaces one key and keeps the rest.
    Json c2 = c1;
    // Entry 0 of the extra record is the bit rate, which makes it visible below which of the two
    // cards won.
    c2["extra"]["track1/a001.mp4|001048576"][0] = 42;
    Json c3 = {{"_v", 6}, {"items", Json{{"t2/b.mp4|5", full_sig()}}}, {"extra", Json{{"t2/b.mp4|5", full_extra()}}}};
    EXPECT_EQ(set_card_caches(Json::array({c1, c2, c3})), 2);
    EXPECT_EQ(card_cache_entry("track1/a001.mp4|1048576")->info["bit_rate"], 42);
    EXPECT_EQ(merge_card_cache(c1), 2);
    EXPECT_EQ(card_cache_entry("track1/a001.mp4|1048576")->info["bit_rate"], 5000000);
    EXPECT_TRUE(card_cache_entry("t2/b.mp4|5"));
    EXPECT_EQ(merge_card_cache(Json::array({c3})), 2);  // no map: nothing changes
    EXPECT_EQ(merge_card_cache(nullptr), 2);
    set_card_caches(nullptr);
}

TEST(CardCaches, LookUpByFolderNameFileNameAndSize)
{
    test::TempDir dir;
    const QString clip = dir.write("track1/a001.mp4", QByteArray(1234, 'x'));
    const QString other_case = dir.write("Track1/a001.mp4", QByteArray(1234, 'x'));
    EXPECT_EQ(_rel_of(clip), u"track1/a001.mp4");
    EXPECT_EQ(_rel_of("/a001.mp4"), u"/a001.mp4");
    // The path is cleaned before its last two parts are taken; otherwise "." would pass for the
    // folder name.
    EXPECT_EQ(_rel_of(dir.path() + "/x/../track1/./a001.mp4"), u"track1/a001.mp4");

    EXPECT_EQ(set_card_caches(nullptr), 0);
    EXPECT_FALSE(_from_card_cache(clip));  // empty map: no answer

    // The size in the key is the file's real 1234 bytes. The extra record says 1048576, and the
    // clip is found all the same.
    Json c = {{"_v", 6}, {"items", Json{{"track1/a001.mp4|1234", full_sig()}}},
              {"extra", Json{{"track1/a001.mp4|1234", full_extra()}}}};
    set_card_caches(Json::array({c}));
    auto hit = _from_card_cache(clip);
    ASSERT_TRUE(hit);
    EXPECT_EQ((*hit)["w"], 1080);
    (*hit)["extra_key"] = 1;  // the caller's copy
    EXPECT_FALSE(_from_card_cache(clip)->contains("extra_key"));

    EXPECT_FALSE(_from_card_cache(other_case));                   // folder named in another case
    EXPECT_FALSE(_from_card_cache(dir.file("track1/none.mp4")));  // no such file
    // Same folder and file name under another parent: the parent is not part of the key, so the
    // size alone makes this a miss.
    test::TempDir dir2;
    EXPECT_FALSE(_from_card_cache(dir2.write("track1/a001.mp4", QByteArray(99, 'x'))));  // another size
    // Rewritten with the same size: still the old record (the time is not compared).
    test::set_mtime(clip, 1000.0);
    EXPECT_TRUE(_from_card_cache(clip));
    set_card_caches(nullptr);
}
