// Many threads recording while resets, undos and clean-ups run: every use
// lands wholly before or after each change, and the file ends as memory.
#include "used_store_fixture.h"
#include "support/test_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::mix;

// Four workers record uses in one store while the main thread keeps resetting, dropping and
// undoing, and the totals must then equal the uses recorded. The workers hold at a start flag so
// that recording and changes overlap, and a count of finished workers ends the main loop. After
// the join, memory is flushed and a second store must load the same counts.
TEST(UsedStoreThreads, RecordingWhileResetsAndUndosRun)
{
    test::UsedStoreTest t;
    auto store = t.open();
    constexpr int kThreads = 4;
    constexpr int kBatches = 2000;
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
        workers.emplace_back([&, w] {
            while (!go)
                std::this_thread::yield();
            const QString uid = QStringLiteral("card%1").arg(w);
            for (int i = 0; i < kBatches; ++i) {
                // 7 and 2 share no factor, so clip 0 is used under t0 at i = 0 and under t1 at i =
                // 7; the count for the card has to add both.
                store->record_used_batch({"/shared.mp4", QStringLiteral("/c%1/%2.mp4").arg(w).arg(i % 7)}, false, 50,
                                         uid, QStringLiteral("t%1").arg(i % 2));
                store->record_used_batch({"/legacy.mp4"});
            }
            ++finished;
        });
    go = true;
    // Each change is undone right after, so no use may be lost or counted twice.
    int round = 0;
    while (finished < kThreads) {
        // Four cards against three kinds of change: case 0 meets cards 0, 3, 2 and 1 in rounds 0,
        // 3, 6 and 9.
        const QString uid = QStringLiteral("card%1").arg(round % kThreads);
        switch (round++ % 3) {
        case 0:
            store->reset_used(uid);
            store->undo_reset_used(uid);
            break;
        case 1:
            store->reset_used();
            store->undo_reset_used();
            break;
        case 2:
            store->drop_used_paths({"/shared.mp4", "/legacy.mp4"});
            store->undo_reset_used();
            break;
        }
        (void)store->used_by_track_for(Json::array({Json{{"tid", "t0"}}, Json{{"tid", "t1"}}}), uid);
    }
    for (auto& w : workers)
        w.join();
    EXPECT_GT(round, 0);

    long long shared = 0, per_card = 0;
    for (int w = 0; w < kThreads; ++w) {
        const Json card = store->used_for_card(QStringLiteral("card%1").arg(w));
        for (const auto& [path, rec] : card.items())
            (path == "/shared.mp4" ? shared : per_card) += rec["n"].get<long long>();
    }
    EXPECT_EQ(shared, kThreads * kBatches);
    EXPECT_EQ(per_card, kThreads * kBatches);
    EXPECT_EQ(store->load_used()["/legacy.mp4"]["n"], kThreads * kBatches);

    // What reaches the disk is what memory holds.
    store->_used_flush();
    ASSERT_TRUE(store->wait_used_flushed(ovx::test::test_limit_s(10)));
    const Json scoped = store->load_used_scoped();
    const Json legacy = store->load_used();
    // Both snapshots are taken before the store closes, so the reopened one is compared with what
    // memory held.
    store.reset();
    auto again = t.open();
    EXPECT_EQ(again->load_used_scoped(), scoped);
    EXPECT_EQ(again->load_used(), legacy);
}
