/*
 * These tests drive the process-wide abort flag, the semaphore that limits concurrent probes, the
 * lookup of ffmpeg and ffprobe, the name and argument helpers, and run_tool with real child
 * processes. The abort flag and the shared probe semaphore outlive a single test, so a test that
 * touches them has to put them back: flag cleared, slots free. Lookup tests build their folders in
 * temporary directories, while the run_tool test needs sleep and sh on the PATH.
 */
#include "config/abort.h"
#include "config/probe_sem.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "common/text_forms.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// The flag is a state and not a counter: one clear undoes two sets.
TEST(AbortFlag, SetTwiceClearOnce)
{
    ovx::clear_abort();
    EXPECT_FALSE(ovx::is_aborted());
    ovx::set_abort();
    ovx::set_abort();
    EXPECT_TRUE(ovx::is_aborted());
    ovx::clear_abort();
    EXPECT_FALSE(ovx::is_aborted());
}

TEST(ProbeSem, SlotCountTable)
{
    // The count is half the input, rounded down and held between 4 and 8: 15 gives 7, 9 gives 4, 2
    // is raised to 4 and 32 is cut to 8. Zero and negative inputs also give 4.
    const std::pair<int, int> cases[] = {{0, 4}, {-1, 4}, {2, 4}, {9, 4}, {10, 5}, {12, 6}, {15, 7}, {16, 8}, {32, 8}};
    for (auto [c, n] : cases)
        EXPECT_EQ(ovx::probe_slot_count(c), n) << c;
}

TEST(ProbeSem, BoundsConcurrencyAndHandsOnOneAtATime)
{
    ovx::_ReentrantSem sem(4);
    std::atomic<int> inside{0}, peak{0}, entered{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < 9; ++i)
        ts.emplace_back([&] {
            sem.enter();
            ++entered;
            const int now = ++inside;
            int p = peak.load();
            // A failed exchange reloads p, so the loop ends as soon as peak is at least this
            // thread's count.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            while (!release)
                std::this_thread::sleep_for(1ms);
            // The count drops before the slot is given up. In the other order a woken waiter could
            // be counted beside the leaving thread and push peak to 5.
            --inside;
            sem.exit();
        });
    for (int i = 0; i < 500 && entered < 4; ++i)
        std::this_thread::sleep_for(2ms);
    // Gives a wrongly admitted fifth thread time to show up in entered.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(entered.load(), 4);  // four proceed, five wait
    release = true;
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(peak.load(), 4);
    EXPECT_EQ(sem.free_slots(), 4);
}

TEST(ProbeSem, ReentryTakesOneSlot)
{
    ovx::_ReentrantSem sem(4);
    // Entries nest per thread: three enters use one slot, and only the third exit gives it back.
    std::thread t([&] {
        sem.enter();
        sem.enter();
        sem.enter();
        EXPECT_EQ(sem.free_slots(), 3);
        sem.exit();
        sem.exit();
        EXPECT_EQ(sem.free_slots(), 3);
        sem.exit();
        EXPECT_EQ(sem.free_slots(), 4);
        sem.exit();  // an exit without an entry changes nothing
        EXPECT_EQ(sem.free_slots(), 4);
    });
    t.join();
}

TEST(ProbeSem, MainThreadNeverWaitsAndFailuresFreeTheSlot)
{
    EXPECT_TRUE(ovx::is_main_thread());
    // Fetched on a spawned thread, to get the semaphore that worker threads use. The pointer is
    // read after that thread has ended, so the object must outlive it.
    auto& shared = []() -> ovx::ProbeSem& {
        ovx::ProbeSem* s = nullptr;
        std::thread([&] { s = &ovx::probe_sem(); }).join();
        return *s;
    }();
    auto* rs = dynamic_cast<ovx::_ReentrantSem*>(&shared);
    ASSERT_TRUE(rs);
    const int slots = rs->slots();
    // Fill every slot from other threads, then probe on the main thread.
    std::atomic<bool> release{false};
    std::atomic<int> holding{0};
    std::vector<std::thread> holders;
    for (int i = 0; i < slots; ++i)
        holders.emplace_back([&] {
            ovx::ProbeSlot slot;
            ++holding;
            while (!release)
                std::this_thread::sleep_for(1ms);
        });
    // All slots must be taken before the main thread probes, or the check for zero free slots
    // would prove nothing.
    while (holding < slots)
        std::this_thread::sleep_for(1ms);
    {
        // If this waited, the test would hang, because release is set only after this block.
        ovx::ProbeSlot main_slot;  // returns at once
        EXPECT_EQ(rs->free_slots(), 0);
    }
    release = true;
    for (auto& t : holders)
        t.join();
    EXPECT_EQ(rs->free_slots(), slots);

    // Unwinding destroys the slot before the handler runs. The catch must be inside the thread,
    // since an escaping exception would end the process.
    std::thread([&] {
        try {
            ovx::ProbeSlot slot;
            throw std::runtime_error("probe failed");
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "probe failed");
        }
    }).join();
    EXPECT_EQ(rs->free_slots(), slots);
}

TEST(Tools, LocationCases)
{
    ovx::test::TempDir home, prog, bare;
    QDir().mkpath(home.file("ffmpeg"));
    home.write("ffmpeg/ffmpeg", "x");
    home.write("ffmpeg/ffprobe", "x");
    prog.write("resources/ffmpeg/ffmpeg", "x");
    prog.write("resources/ffmpeg/ffprobe", "x");

    auto l = ovx::locate_tools(home.path(), prog.path());
    EXPECT_EQ(l.resource_home, home.path());
    EXPECT_EQ(l.ffmpeg, home.file("ffmpeg/ffmpeg"));
    EXPECT_EQ(l.ffprobe, home.file("ffmpeg/ffprobe"));

    // A home without tools is still the home: bare names, no other place tried.
    l = ovx::locate_tools(bare.path(), prog.path());
    EXPECT_EQ(l.resource_home, bare.path());
    EXPECT_EQ(l.ffmpeg, "ffmpeg");
    EXPECT_EQ(l.ffprobe, "ffprobe");

    l = ovx::locate_tools("", prog.path());
    EXPECT_EQ(l.resource_home, prog.file("resources"));
    EXPECT_EQ(l.ffmpeg, prog.file("resources/ffmpeg/ffmpeg"));

    // Each tool is resolved on its own: without ffprobe, ffmpeg keeps its full path and only
    // ffprobe falls back to the bare name.
    QFile::remove(prog.file("resources/ffmpeg/ffprobe"));
    l = ovx::locate_tools("", prog.path());
    EXPECT_EQ(l.ffmpeg, prog.file("resources/ffmpeg/ffmpeg"));
    EXPECT_EQ(l.ffprobe, "ffprobe");

    l = ovx::locate_tools("", bare.path());
    EXPECT_EQ(l.resource_home, "");
    EXPECT_EQ(l.ffmpeg, "ffmpeg");
}

TEST(Tools, VideoNamesNoticeAndMediaArgs)
{
    for (const char* yes : {"a.MP4", "b.webm", "c.mov", "d.Mkv"})
        EXPECT_TRUE(ovx::is_video_name(yes)) << yes;
    // The last suffix decides, and it needs its dot: "cmp4" and "d.mp4.txt" both fail.
    for (const char* no : {"a.mpg", "b.ts", "cmp4", "d.mp4.txt"})
        EXPECT_FALSE(ovx::is_video_name(no)) << no;
    const QString n = ovx::usage_notice();
    EXPECT_EQ(ovx::textform::cp_len(n), 378);
    EXPECT_EQ(n.count('\n'), 18);
    EXPECT_TRUE(n.endsWith('\n'));

    const QString cwd = QDir::currentPath();
    // An absolute path keeps ffmpeg from reading a leading dash as an option or "concat:" as a
    // protocol.
    EXPECT_EQ(ovx::media_arg("-i.mp4"), cwd + "/-i.mp4");
    EXPECT_EQ(ovx::media_arg("concat:a|b"), cwd + "/concat:a|b");
    EXPECT_EQ(ovx::media_arg("/x/./y/../z.mp4"), "/x/z.mp4");
}

TEST(RunTool, TimeOutAbortAndProbeSlot)
{
    ovx::RunSpec s;
    s.timeout_ms = 200;
    auto r = ovx::run_tool("sleep", {"30"}, s);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());

    ovx::clear_abort();
    ovx::RunSpec a;
    a.stop_on_abort = true;
    a.probe_slot = true;
    // run_tool blocks the calling thread, so the abort has to come from another one.
    std::thread t([] {
        std::this_thread::sleep_for(150ms);
        ovx::set_abort();
    });
    r = ovx::run_tool("sleep", {"30"}, a);
    t.join();
    ovx::clear_abort();
    EXPECT_TRUE(r.aborted);

    r = ovx::run_tool("sh", {"-c", "echo out; echo err >&2"}, {});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");

    // A program that cannot be found is reported through started and error, not by an exception.
    r = ovx::run_tool("definitely-not-installed-tool", {}, {});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.isEmpty());
}
