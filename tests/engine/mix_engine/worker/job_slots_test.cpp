// The join slots of a pass: more job threads wait than there are slots, and a
// free slot still goes to the job earliest in the pass; a job that gives up
// leaves its turn to the next; a slot given back at a join's end carries that
// job's end to the job that takes it next, also through the worker holding
// the slot back for a while.
#include "engine/mix_engine/worker/run_state.h"

#include "support/test_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;
using namespace std::chrono_literals;

namespace {

// Who took a slot, in the order they took it.
struct Takers {
    std::mutex mu;
    std::vector<long long> order;
    void add(long long who)
    {
        std::lock_guard lk(mu);
        order.push_back(who);
    }
    std::size_t size()
    {
        std::lock_guard lk(mu);
        return order.size();
    }
};

}  // namespace

TEST(JobSlots, FreeSlotsGoToTheEarliestTurnWhateverTheArrival)
{
    struct Case {
        const char* label;
        std::vector<long long> arrival;  // turns, in the order their jobs come to wait
        long long gives_up;              // a turn that gives up before any slot is free; -1: none
        std::vector<long long> want;     // the order in which turns get a slot
    };
    const Case cases[] = {
        {"later turns came first", {3, 1, 2}, -1, {1, 2, 3}},
        {"in order", {0, 1, 2}, -1, {0, 1, 2}},
        {"the first turn gives up", {2, 0, 1}, 0, {1, 2}},
        {"a middle turn gives up", {1, 2, 3}, 2, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        JobSlots slots(0);  // every slot taken: the jobs wait
        Takers took;
        std::atomic<bool> quit{false};
        std::vector<std::thread> jobs;
        const auto job = [&](long long turn) {
            JobSlots::JobEnd before;
            if (slots.acquire_in_turn(turn, 10ms, [&] { return quit.load() || turn == c.gives_up; }, &before))
                took.add(turn);
        };
        for (const long long turn : c.arrival) {
            if (turn == c.gives_up) {
                std::thread(job, turn).join();  // waits once, gives up and leaves its turn
                continue;
            }
            jobs.emplace_back(job, turn);
            // Each job waits before the next comes.
            EXPECT_TRUE(poll_until([&] { return slots.waiting() == jobs.size(); }, 20s)) << "turn " << turn;
        }
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            slots.release();
            if (!poll_until([&] { return took.size() == i + 1; }, 20s)) {
                ADD_FAILURE() << "slot " << i << " went to no one";
                break;
            }
        }
        quit = true;
        for (std::thread& t : jobs)
            t.join();
        EXPECT_EQ(took.order, c.want);
        EXPECT_EQ(slots.waiting(), 0u);
    }
}

TEST(JobSlots, TheJobTakingASlotGoesOnOnlyOnceTheJobThatGaveItBackHasEnded)
{
    for (const bool held_back : {false, true}) {
        SCOPED_TRACE(held_back ? "the worker held the slot back in between" : "straight from job to job");
        JobSlots slots(1);
        JobSlots::JobEnd first_before;
        ASSERT_TRUE(slots.acquire_in_turn(0, 10ms, [] { return false; }, &first_before));
        EXPECT_FALSE(first_before) << "a slot no job gave back carries no end";
        auto first = std::make_optional<SlotHold>(slots, first_before);
        first->after_the_job_before();  // nothing to wait for
        first->give_back();             // its join has ended; its checks go on
        if (held_back) {
            slots.acquire();
            slots.release();
        }
        std::atomic<bool> reached{false}, past{false};
        std::thread second([&] {
            JobSlots::JobEnd before;
            if (!slots.acquire_in_turn(1, 10ms, [] { return false; }, &before))
                return;
            SlotHold hold(slots, before);
            reached = true;
            hold.after_the_job_before();
            past = true;
        });
        EXPECT_TRUE(poll_until([&] { return reached.load(); }, 20s));
        EXPECT_FALSE(past.load()) << "went on while the job before it still ran";
        first.reset();  // the first job ends
        EXPECT_TRUE(poll_until([&] { return past.load(); }, 20s));
        second.join();
    }
}
