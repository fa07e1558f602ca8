// How a batch ends: exactly one of batch_finished and error on every way out,
// the failure text, the slow-finish guard, and the rounds a batch opens,
// continues or starts anew across runs into new and emptied folders.
#include "engine/mix_engine/worker/mix_worker.h"

#include "common/text_forms.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/worker/run_state.h"
#include "run_support.h"
#include "support/test_time.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace ovx;
using namespace ovx::mix;
using namespace ovx::test;
using namespace std::chrono_literals;

namespace {

MixWorkerOptions opts()
{
    MixWorkerOptions o;
    o.parallel = 1;
    o.batch_tag = "tag";
    o.dedup_mode = "final";
    return o;
}

}  // namespace

class RunOutcome : public RunTest {};

TEST_F(RunOutcome, ExactlyOneResultOnEveryWayOut)
{
    const QString long_msg = QString(81, QChar(0x7247));  // 81 CJK characters
    struct Case {
        const char* label;
        std::function<void(TempDir&, MixWorkerOptions&, StubTools&, QString& out)> setup;
        std::function<void(MixWorker&)> before_start;
        QString want_error;  // empty: batch_finished
        int want_outputs;    // listed in batch_finished, or left on disk after an error
    };
    // A batch whose first join fails, so that a refill round asks for new material.
    const auto failing_refill = [](std::function<bool()> cb) {
        return [cb](TempDir& root, MixWorkerOptions& o, StubTools& t, QString&) {
            o.src_dir = root.path();
            o.new_materials_cb = cb;
            t.join_hook = [](const JoinCall&, int n) { return n > 1; };
        };
    };
    const Case cases[] = {
        {"normal end", [](TempDir&, MixWorkerOptions&, StubTools&, QString&) {}, {}, {}, 2},
        {"cancelled before the first pass", [](TempDir&, MixWorkerOptions&, StubTools&, QString&) {},
         [](MixWorker& w) { w.cancel(); }, {}, 0},
        {"a cancel during the pass: no refill, the outputs read so far",
         [](TempDir&, MixWorkerOptions&, StubTools& t, QString&) {}, {}, {}, -1},
        {"the output folder cannot be made",
         [](TempDir& root, MixWorkerOptions&, StubTools&, QString& out) {
             root.write("blocker", "file");
             out = root.file("blocker/out");
         },
         {}, "Remix error: filesystem error: cannot create directories: Not a directory [", 0},
        {"a failure of 81 characters keeps the first 80", failing_refill([long_msg]() -> bool {
             throw std::runtime_error(long_msg.toStdString());
         }),
         {}, "Remix error: " + long_msg.left(80), 1},
        {"a failure of exactly 80 characters", failing_refill([long_msg]() -> bool {
             throw std::runtime_error(long_msg.left(80).toStdString());
         }),
         {}, "Remix error: " + long_msg.left(80), 1},
        {"a failure without a message", failing_refill([]() -> bool { throw std::runtime_error(""); }), {},
         "Remix error: ", 1},
        {"a failure that is no standard error", failing_refill([]() -> bool { throw 7; }), {}, "Remix error: ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        QString out = root.file("out");
        MixWorkerOptions o = opts();
        StubTools tools;
        c.setup(root, o, tools, out);
        const bool cancel_in_pass = c.want_outputs < 0;
        std::unique_ptr<MixWorker> w = std::make_unique<MixWorker>(clip_tracks(root, {3, 3}), 2, out, o);
        if (cancel_in_pass) {
            MixWorker* wp = w.get();
            tools.join_hook = [wp](const JoinCall&, int n) {
                if (n == 1)
                    wp->cancel();  // the job still publishes: it checked nothing yet
                return true;
            };
        }
        w->set_seams(tools.seams());
        Recorder rec(*w);
        if (c.before_start)
            c.before_start(*w);
        run_worker(*w);

        EXPECT_EQ(rec.count("finished") + rec.count("error"), 1);
        if (c.want_error.isEmpty()) {
            ASSERT_EQ(rec.count("finished"), 1) << rec.error().toStdString();
            const std::vector<Recorder::Event> ev = rec.events();
            EXPECT_EQ(ev.back().kind, "finished");
            EXPECT_EQ(ev[ev.size() - 2].kind, "spec_report") << "the report comes right before the result";
            if (cancel_in_pass) {
                EXPECT_TRUE(rec.statuses().filter("↻").isEmpty());
                EXPECT_EQ(tools.joins.load(), 1);
                EXPECT_EQ(rec.finished().size(), 0) << "the cancelled job dropped its output";
            } else {
                EXPECT_EQ(rec.finished().size(), c.want_outputs);
            }
        } else {
            if (c.want_error.endsWith("["))
                EXPECT_TRUE(rec.error().startsWith(c.want_error.chopped(1))) << rec.error().toStdString();
            else
                EXPECT_EQ(rec.error(), c.want_error);
            EXPECT_EQ(rec.count("spec_report"), 0);
            // Outputs published before the failure stay, unlisted.
            if (QFileInfo(out).isDir()) {
                EXPECT_EQ(QDir(out).entryList({"*.mp4"}).size(), c.want_outputs);
            }
        }
    }
}

TEST(OneShotTimer, FiresOnceUnlessCancelledAndCancelWaitsForTheAction)
{
    std::atomic<int> fired{0};
    auto t = OneShotTimer::start("test.timer", 20ms, [&] { ++fired; });
    ASSERT_TRUE(t);
    EXPECT_TRUE(poll_until([&] { return fired.load() > 0; }, 30s));
    EXPECT_EQ(fired.load(), 1);
    t->cancel();
    EXPECT_EQ(fired.load(), 1);

    // Cancelled before it is due (a test thread held off the CPU past the
    // delay proves nothing: the timer was due by then).
    const auto started = std::chrono::steady_clock::now();
    auto quiet = OneShotTimer::start("test.timer", 200ms, [&] { ++fired; });
    quiet->cancel();
    const bool in_time = std::chrono::steady_clock::now() - started < 200ms;
    std::this_thread::sleep_for(400ms);
    if (in_time) {
        EXPECT_EQ(fired.load(), 1) << "a cancelled timer never reports";
    }

    std::atomic<bool> in_action{false}, done{false};
    auto slow = OneShotTimer::start("test.timer", 1ms, [&] {
        in_action = true;
        std::this_thread::sleep_for(150ms);
        done = true;
    });
    while (!in_action)
        std::this_thread::sleep_for(1ms);
    slow->cancel();
    EXPECT_TRUE(done.load()) << "cancel returned while the action still ran";
}

TEST_F(RunOutcome, RoundsAcrossRunsNewFolderThenEmptiedFolder)
{
    TempDir root;
    const Json tracks = clip_tracks(root, {2, 2});  // four combinations in a round
    const QString key = "rk-" + QUuid::createUuid().toString(QUuid::Id128);
    const auto run = [&](const QString& out, long long count, Recorder** keep = nullptr) {
        MixWorkerOptions o = opts();
        o.round_key = u8(key);
        StubTools tools;
        auto w = std::make_unique<MixWorker>(tracks, count, out, o);
        w->set_seams(tools.seams());
        auto rec = std::make_unique<Recorder>(*w);
        run_worker(*w);
        EXPECT_TRUE(combo_history().wait_writers(test_limit_s(10.0)));
        std::set<QStringList> combos;
        for (const JoinCall& c : tools.join_calls())
            combos.insert(c.clips);
        EXPECT_EQ(combos.size(), tools.join_calls().size()) << "no combination twice in one run";
        return std::make_pair(rec->statuses(), rec->finished());
    };
    const auto space = [&] { return _rounds_load()["spaces"][u8(key)]; };

    // Round 1: two of the four combinations into folder A.
    const QString a = root.file("A"), b = root.file("B");
    auto [st1, out1] = run(a, 2);
    EXPECT_EQ(out1.size(), 2);
    EXPECT_EQ(space()["round"], 1);

    // Folder B: the other two of round 1; then the round is used up in a new
    // folder, and a new round makes the two that only A holds.
    auto [st2, out2] = run(b, 4);
    EXPECT_EQ(out2.size(), 4);
    EXPECT_TRUE(st2.contains("↻ 上一轮已跑完 ⇒ 按新目录开新一轮（避开本目录已出的）"));
    EXPECT_TRUE(st2.filter("↻ 补足第").isEmpty()) << "the new round's refill sends no refill line";
    EXPECT_EQ(space()["round"], 2);
    EXPECT_EQ(space()["last_dir"], u8(b));

    // Folder A emptied by the operator: reported, and since round 2 is used
    // up there (B is its seed), the first draw starts round 3 at once.
    for (const QString& f : QDir(a).entryList({"*.mp4"}))
        QFile::remove(a + "/" + f);
    auto [st3, out3] = run(a, 2);
    EXPECT_TRUE(st3.contains("↻ 产出目录已空（成片被移走）：先跑完本轮剩余，需要的话再按目标开新一轮"));
    EXPECT_EQ(out3.size(), 2);
    EXPECT_EQ(space()["round"], 3);

    // The day file holds every output with its space and round.
    int in_space = 0;
    for (const ComboRecord& r : load_combo_records())
        if (r.k == key) {
            ++in_space;
            EXPECT_TRUE(r.r.has_value());
            EXPECT_FALSE(r.f.isEmpty());
        }
    EXPECT_EQ(in_space, 8);
}
