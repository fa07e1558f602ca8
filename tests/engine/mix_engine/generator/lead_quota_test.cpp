// Sharing a batch target among the lead tracks.
#include "engine/mix_engine/generator/lead_quota.h"
#include "generator_support.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;

// Runs lead_quota_of over a table of targets and finished combinations, comparing the whole map.
// The target is split evenly, the remainder goes to the earliest leads, and what each lead already
// opened is then subtracted; leads left with nothing are absent from the map.
TEST(LeadQuota, SharesLessWhatTheRoundOpened)
{
    // Tracks 0..5; track 2 and 4 share the clip "s" (it belongs to 4, the later).
    const Json t = Json::array({numbered_track("a", 2), numbered_track("b", 2), tracks_of({{"c0", "c1", "s"}})[0],
                                numbered_track("d", 2), tracks_of({{"e0", "s"}})[0], numbered_track("f", 2)});
    const std::vector<int> leads = {0, 2, 5};
    const ComboSet nothing;
    // Only the first clip decides the opener: four open with track 2, and the rest with a track
    // that is no lead, an unknown clip or nothing. Of 10 split as 4, 3, 3, track 2's share of 3 is
    // used up by its four, so it drops out.
    const ComboSet done = {{"c0", "a0"}, {"c1"}, {"c0", "b1"}, {"c1", "b0"}, {"d0", "c0"}, {}, {"zz"}, {"s", "a1"}};
    struct Case {
        const char* name;
        std::optional<std::vector<int>> leads;
        long long target;
        const ComboSet* done;
        std::optional<LeadQuota> want;
    };
    const std::vector<Case> cases = {
        {"no lead tracks", std::nullopt, 10, &done, std::nullopt},
        {"an empty lead list", std::vector<int>{}, 10, nullptr, std::nullopt},
        {"target 0: an empty share, not none", leads, 0, nullptr, LeadQuota{}},
        {"a negative target", leads, -4, nullptr, LeadQuota{}},
        {"2 among 3: the first two", leads, 2, nullptr, LeadQuota{{0, 1}, {2, 1}}},
        {"9 among 3", leads, 9, nullptr, LeadQuota{{0, 3}, {2, 3}, {5, 3}}},
        {"10 among 3, four opened by track 2", leads, 10, &done, LeadQuota{{0, 4}, {5, 3}}},
        {"an empty done set", leads, 10, &nothing, LeadQuota{{0, 4}, {2, 3}, {5, 3}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lead_quota_of(t, c.leads, c.target, c.done), c.want) << c.name;
}
