// Built with ThreadSanitizer on its own (see tests/CMakeLists.txt): eight
// threads store notices while one takes them; every stored notice is taken
// exactly once or is the last one left.

#include "modules/account/notice_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using ovx::Json;
using ovx::NoticeSlot;

TEST(NoticeSlotTsan, EightStoresAgainstTakes)
{
    NoticeSlot slot;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 2000; ++k)
                slot.store(Json{{"id", t * 10000 + k}});
            slot.store("a text notice");  // taken as an empty object
            ++finished;
        });
    std::set<int> seen;
    while (finished.load() < 8) {
        const Json v = slot.take();
        if (!v.empty()) {
            EXPECT_TRUE(seen.insert(v["id"].get<int>()).second);
        }
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(slot.take(), Json::object());
    EXPECT_EQ(slot.take(), Json::object());
}
