// The cards' clip signatures as the normalisation's clip inspection sees them:
// replaced whole on every hand-over, only caches of the current version.
#include "common/values.h"
#include "engine/normalize/card_cache.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::normalize;

namespace {

Json sig13()
{
    Json s = Json::array();
    for (int i = 0; i < 13; ++i)
        s.push_back(i);
    return s;
}

// A cache of the current version with the given clip keys, each with a full
// signature and an extra record.
Json cache_of(std::initializer_list<const char*> keys, int v = CARD_SIG_VERSION)
{
    Json c = {{"_v", v}, {"items", Json::object()}, {"extra", Json::object()}};
    for (const char* k : keys) {
        c["items"][k] = sig13();
        c["extra"][k] = Json::array({5000000, true, 1700000000, 1234, 30.0, 10.0});
    }
    return c;
}

}  // namespace

TEST(CardCaches, EachHandOverReplacesTheWholeMap)
{
    EXPECT_EQ(set_card_caches(Json::array({cache_of({"t1/a.mp4|10", "t1/b.mp4|20"}), cache_of({"t2/c.mp4|30"})})), 3);
    ASSERT_TRUE(card_cache_entry("t1/a.mp4|10"));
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
    short_extra["extra"]["t/a.mp4|1"] = Json::array({1, true});
    Json short_sig = cache_of({"t/b.mp4|2"});
    short_sig["items"]["t/b.mp4|2"] = Json::array({1, 2, 3});
    Json no_bar = cache_of({"t/c.mp4"});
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
        cache_of({"ok/e.mp4|5"}),
    });
    EXPECT_EQ(set_card_caches(caches), 1);
    EXPECT_TRUE(card_cache_entry("ok/e.mp4|5"));
}

TEST(CardCaches, ItemsOfTheWrongKindLeaveTheMapAsItWas)
{
    ASSERT_EQ(set_card_caches(Json::array({cache_of({"t/a.mp4|1"})})), 1);
    Json bad = cache_of({});
    bad["items"] = Json::array({1});
    EXPECT_THROW(set_card_caches(Json::array({cache_of({"t/b.mp4|2"}), bad})), ValueError);
    EXPECT_TRUE(card_cache_entry("t/a.mp4|1"));
    EXPECT_FALSE(card_cache_entry("t/b.mp4|2"));
    set_card_caches(nullptr);
}
