// The background compatibility scan of a card editor: on real clips, through
// the window's two slots, with a destroyed editor, failures and the no-change
// path.
#include "card_test_support.h"
#include "ui/app/app_access.h"

#include "common/threads.h"
#include "engine/dedup_engine/probe/probe.h"
#include "support/clip_fixtures.h"
#include "session/card_decisions.h"
#include "support/test_time.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace ovx;
using namespace ovx::test;

namespace {

// An analysis that waits until the test lets it finish, reporting progress
// first; it runs on the scan's thread.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    int open = 0;  // analyses allowed to finish, counted from the first
    std::atomic<int> calls{0};
    std::atomic<int> done{0}, total{0};
    Json result = Json{{"total", 1}, {"ok_clips", Json{{"/x.mp4", true}}}};
    std::function<void()> fail;  // throws, when set

    void let_one()
    {
        std::lock_guard lk(mu);
        ++open;
        cv.notify_all();
    }
};

std::function<dedup::CardAnalysisRun(const Json&, Json, const dedup::AnalyzeOptions&)> gated(std::shared_ptr<Gate> g)
{
    return [g](const Json&, Json cache, const dedup::AnalyzeOptions& o) {
        const int ticket = g->calls++;  // analyses end in the order they began
        if (o.on_progress)
            o.on_progress(g->done, g->total);
        std::unique_lock lk(g->mu);
        g->cv.wait(lk, [&] { return ticket < g->open; });
        if (g->fail)
            g->fail();
        return dedup::CardAnalysisRun{g->result, cache};
    };
}

struct BadClip : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CardScan : public CardTest {
protected:
    void TearDown() override
    {
        if (gate) {
            std::lock_guard lk(gate->mu);
            gate->open = 1000;  // let every waiting scan end
            gate->cv.notify_all();
        }
        CardTest::TearDown();
    }
    static bool wait_until(const std::function<bool()>& ok, int ms = 20000)
    {
        const Deadline until{std::chrono::milliseconds(ms)};
        while (!ok()) {
            if (until.passed())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    static QString chip(CardWidget& w) { return part<QLabel>(w, "lbl_same_cnt")->text(); }
    std::shared_ptr<Gate> use_gate()
    {
        gate = std::make_shared<Gate>();
        CardWidget::seams.analyze = gated(gate);
        return gate;
    }
    static Json fake_card(const char* product)
    {
        return Json{{"product", product}, {"dedup_mode", "final"}, {"tracks", Json::array({track("A", 2)})}};
    }

    std::shared_ptr<Gate> gate;
};

}  // namespace

TEST_F(CardScan, RealClipsOfTwoSizes)
{
    TempDir dir;
    // Clips that meet the card's standard but for their size: 30 fps, main
    // profile, no B-frames, time base 1/30 and a bit rate inside the window.
    auto fitting = [](int w, int h) {
        return clip_spec(1.0, [&](ClipSpec& s) {
            s.width = w, s.height = h, s.fps = "30", s.profile = "main", s.bframes = 0;
            s.extra_args = {"-b:v", "2M", "-minrate", "2M", "-maxrate", "2M", "-bufsize", "1M",
                            "-x264-params", "nal-hrd=cbr", "-video_track_timescale", "30"};
        });
    };
    const QString small = make_clip(fitting(320, 240));
    const QString big = make_clip(fitting(480, 360));
    ASSERT_FALSE(small.isEmpty());
    ASSERT_FALSE(big.isEmpty());
    QDir().mkpath(dir.file("P/A"));
    QDir().mkpath(dir.file("P/B"));
    Json a = track("A", 0), b = track("B", 0);
    for (int i = 0; i < 2; ++i) {
        const QString p = dir.file(QStringLiteral("P/A/a%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(small, p));
        a["clips"].push_back(u8(p));
    }
    const QString odd = dir.file("P/B/b0.mp4");
    ASSERT_TRUE(QFile::copy(big, odd));
    b["clips"].push_back(u8(odd));
    CardWidget& w = make_in_window(Json{{"product", "P"}, {"src_dir", u8(dir.file("P"))}, {"dedup_mode", "final"},
                                        {"tracks", Json::array({a, b})}});
    EXPECT_EQ(chip(w), "待检查");
    const int saves = AppAccess::state(*win).cards.save_requests;
    w._start_param_scan();
    EXPECT_TRUE(w.param_scanning());
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 1);
    ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 0);

    const Json& r = w.same_result();
    EXPECT_EQ(r["total"], 3);
    EXPECT_EQ(r["same"], 2);
    EXPECT_EQ(r["ok_clips"][u8(odd)], false);
    EXPECT_EQ(r["per_track"][1]["diff"], 1);
    EXPECT_EQ(chip(w), "⚠ 2 合格 · 1 要转");
    EXPECT_EQ(part<QLabel>(w, "lbl_std")->text(), "按 320×240 判");
    EXPECT_GT(w.last_scan_ts(), 0.0);
    EXPECT_GT(AppAccess::state(*win).cards.save_requests, saves);
    // The analysis's signatures are the card's now; a recount answers from them.
    EXPECT_EQ(w.data()["param_cache"]["items"].size(), 3u);
    EXPECT_TRUE(cache_covered(w.data()["tracks"], w.data()["param_cache"]));
    // Every widget, old or new, swallows tool tips once.
    for (QWidget* x : w.findChildren<QWidget*>()) {
        EXPECT_TRUE(x->toolTip().isEmpty() || keeps_tip(x)) << x->objectName().toStdString();
        EXPECT_TRUE(x->property("_eat_tip2").isValid()) << x->objectName().toStdString();
    }

    // A second scan of the unchanged card analyses nothing and saves nothing.
    const double ts = w.last_scan_ts();
    const int saves2 = AppAccess::state(*win).cards.save_requests;
    int analyses = 0;
    // Counts the scans' analyses (they report progress); the chip's own
    // re-analysis from the cache reports none.
    CardWidget::seams.analyze = [&analyses](const Json& t, Json c, const dedup::AnalyzeOptions& o) {
        if (o.on_progress)
            ++analyses;
        return dedup::analyze_card_params(t, std::move(c), o);
    };
    w._start_param_scan();
    ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
    EXPECT_EQ(analyses, 0);
    EXPECT_EQ(w.last_scan_ts(), ts);
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 0);
    EXPECT_EQ(AppAccess::state(*win).cards.save_requests, saves2);
    EXPECT_EQ(chip(w), "⚠ 2 合格 · 1 要转");

    // A disabled track's clips count nowhere: the chip counts the two left,
    // and the next scan compares those two with the two it counted.
    w.track_rows()[1].chk_en->setChecked(false);
    EXPECT_EQ(chip(w), "✓ 全部合格 2/2");
    w._start_param_scan();
    ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
    EXPECT_EQ(analyses, 0);
    EXPECT_EQ(chip(w), "✓ 全部合格 2/2");
    // A new clip changes the count: the card is analysed again.
    const QString added = dir.file("P/A/a2.mp4");
    ASSERT_TRUE(QFile::copy(small, added));
    w.data()["tracks"][0]["clips"].push_back(u8(added));
    w._start_param_scan();
    ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(chip(w), "✓ 全部合格 3/3");
}

TEST_F(CardScan, ProgressOnTheChip)
{
    auto g = use_gate();
    struct Case {
        int done, total;
        QString chip;
    } cases[] = {{0, 0, "检查中…"}, {7, 20, "检查中 35%"}, {1, 3, "检查中 33%"}, {25, 20, "检查中 100%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip.toStdString());
        g->done = c.done;
        g->total = c.total;
        const int calls = g->calls;
        CardWidget& w = make(fake_card("P"));
        w._start_param_scan();
        ASSERT_TRUE(wait_until([&] { return g->calls > calls; }));
        w._poll_param_scan();
        EXPECT_EQ(chip(w), c.chip);
        w._start_param_scan();  // asked again while it runs: nothing
        g->let_one();
        ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
        EXPECT_EQ(g->calls, calls + 1);
    }
}

TEST_F(CardScan, TwoSlotsAndAQueue)
{
    auto g = use_gate();
    CardWidget& a = make_in_window(fake_card("A"));
    CardWidget& b = make_in_window(fake_card("B"));
    CardWidget& c = make_in_window(fake_card("C"));
    a._start_param_scan();
    b._start_param_scan();
    c._start_param_scan();
    c._start_param_scan();  // waits once
    EXPECT_EQ(chip(a), "检查中…");
    EXPECT_EQ(chip(c), "排队检查…");
    EXPECT_FALSE(c.param_scanning());
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 2);
    EXPECT_EQ(AppAccess::state(*win).cards.slots.queue().size(), 1);
    ASSERT_TRUE(wait_until([&] { return g->calls == 2; }));

    g->let_one();  // one of a and b ends; c takes its slot
    ASSERT_TRUE(wait_until([&] { return c.param_scanning(); }));
    EXPECT_EQ(chip(c), "检查中…");
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 2);
    g->let_one();
    g->let_one();
    ASSERT_TRUE(wait_until([&] { return !a.param_scanning() && !b.param_scanning() && !c.param_scanning(); }));
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 0);
    EXPECT_EQ(g->calls, 3);
}

TEST_F(CardScan, AQueuedEditorStartedEarlierGivesItsTurnBack)
{
    auto g = use_gate();
    CardWidget& a = make_in_window(fake_card("A"));
    CardWidget& b = make_in_window(fake_card("B"));
    CardWidget& c = make_in_window(fake_card("C"));
    a._start_param_scan();
    b._start_param_scan();
    ASSERT_TRUE(wait_until([&] { return g->calls == 2; }));
    c._start_param_scan();  // queued
    c._start_param_scan_now();  // started by another way before its turn
    EXPECT_TRUE(c.param_scanning());
    ASSERT_TRUE(wait_until([&] { return g->calls == 3; }));
    g->let_one();  // a's analysis ends; c's turn comes while c still scans
    ASSERT_TRUE(wait_until([&] { return g->calls == 3 && AppAccess::state(*win).cards.slots.queue().isEmpty(); }));
    pump(50);
    // c's turn came while it scanned: that slot went straight back.
    EXPECT_EQ(g->calls, 3);
}

TEST_F(CardScan, AnEditorDestroyedWhileScanningFreesItsSlot)
{
    auto g = use_gate();
    make_in_window(fake_card("X"));  // makes the window
    auto* a = new CardWidget(card_of(fake_card("A")), win->card_host(), win.get());
    CardWidget& b = make_in_window(fake_card("B"));
    CardWidget& c = make_in_window(fake_card("C"));
    a->_start_param_scan();
    b._start_param_scan();
    c._start_param_scan();
    EXPECT_EQ(chip(c), "排队检查…");
    ASSERT_TRUE(wait_until([&] { return g->calls == 2; }));
    delete a;  // its result goes nowhere; its slot goes to c
    ASSERT_TRUE(wait_until([&] { return c.param_scanning(); }));
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 2);
    g->let_one();
    g->let_one();
    g->let_one();
    ASSERT_TRUE(wait_until([&] { return !b.param_scanning() && !c.param_scanning(); }));
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 0);
    // Later scans are not stuck in the queue.
    CardWidget& d = make_in_window(fake_card("D"));
    d._start_param_scan();
    EXPECT_EQ(chip(d), "检查中…");
    g->let_one();
    ASSERT_TRUE(wait_until([&] { return !d.param_scanning(); }));
}

TEST_F(CardScan, FailuresAndEmptyResults)
{
    auto g = use_gate();
    CardWidget& w = make_in_window(fake_card("P"));
    const int saves = AppAccess::state(*win).cards.save_requests;
    g->fail = [] { throw BadClip("bad"); };
    w._start_param_scan();
    g->let_one();
    ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
    EXPECT_EQ(w.same_result(), (Json{{"error", "BadClip: bad"}}));
    EXPECT_EQ(chip(w), "扫描失败");
    EXPECT_EQ(w.status_label()->text(), "素材参数扫描失败：BadClip: bad");
    EXPECT_EQ(AppAccess::state(*win).cards.save_requests, saves);
    EXPECT_EQ(AppAccess::state(*win).cards.slots.running(), 0);
    EXPECT_GT(w.last_scan_ts(), 0.0);

    const std::string long_msg(200, 'x');
    g->fail = [long_msg] { throw BadClip(long_msg); };
    w._start_param_scan();
    g->let_one();
    ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
    EXPECT_EQ(w.status_label()->text(), "素材参数扫描失败：" + QString("BadClip: " + QString::fromStdString(long_msg)).left(120));

    // An empty analysis: an empty record, and the success steps run.
    g->fail = nullptr;
    g->result = Json::object();
    w._start_param_scan();
    g->let_one();
    ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
    EXPECT_EQ(chip(w), "待检查");
    EXPECT_GT(AppAccess::state(*win).cards.save_requests, saves);
}

TEST_F(CardScan, ReachabilityAndNoWindow)
{
    TempDir dir;
    auto g = use_gate();
    const QString here = dir.write("A/c1.mp4", "x");
    struct Case {
        const char* label;
        Json card;
        bool scans;
    } cases[] = {
        {"folder gone, no clip left",
         Json{{"src_dir", u8(dir.file("gone"))}, {"tracks", Json::array({track("A", 3)})}}, false},
        {"folder gone, no clip at all", Json{{"src_dir", u8(dir.file("gone"))}, {"tracks", Json::array()}}, false},
        {"folder gone, the second clip is there",
         Json{{"src_dir", u8(dir.file("gone"))},
              {"tracks", Json::array({Json{{"name", "A"}, {"clips", Json::array({"/nowhere/c0.mp4", u8(here)})}}})}},
         true},
        {"no folder set", Json{{"src_dir", "  "}, {"tracks", Json::array({track("A", 1)})}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(c.card);  // no window: no slot, no no-change test
        w._start_param_scan();
        EXPECT_EQ(w.param_scanning(), c.scans);
        if (!c.scans) {
            EXPECT_EQ(chip(w), "素材路径找不到");
            EXPECT_FALSE(part<QLabel>(w, "lbl_same_cnt")->isHidden());
            continue;
        }
        EXPECT_EQ(chip(w), "检查中…");
        g->let_one();
        ASSERT_TRUE(wait_until([&] { return !w.param_scanning(); }));
        EXPECT_TRUE(w.data()["param_cache"].is_object());  // a card without one gets one
    }
}

namespace {

// The scan threads of the editors still running (the analysis and its pool).
int running_scans()
{
    int n = 0;
    for (const LiveThread& t : live_threads())
        if (t.name == QStringLiteral("ovx-param-scan") && t.running())
            ++n;
    return n;
}

}  // namespace

// Many editors of cards on one folder scan at once (no window: no slots, all
// together), on real clips and on files ffprobe finds no video in; two of
// them go while their scans run. Every scan left ends with the same verdict
// over all five clips, and the scans of the editors that went end instead of
// probing their whole card.
TEST_F(CardScan, ManyEditorsScanOneFolderAtOnceAndSomeGo)
{
    TempDir dir;
    const QString clip = make_clip(clip_spec(0.5, [](ClipSpec& s) { s.width = 160, s.height = 120; }));
    ASSERT_FALSE(clip.isEmpty());
    QDir().mkpath(dir.file("P/A"));
    Json clips = Json::array();
    for (int i = 0; i < 2; ++i) {
        const QString p = dir.file(QStringLiteral("P/A/real%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(clip, p));
        clips.push_back(u8(p));
    }
    for (int i = 0; i < 3; ++i)
        clips.push_back(u8(dir.write(QStringLiteral("P/A/junk%1.mp4").arg(i), "x")));
    auto card = [&](const Json& list) {
        return Json{{"product", "P"}, {"src_dir", u8(dir.file("P"))}, {"dedup_mode", "final"},
                    {"tracks", Json::array({Json{{"name", "A"}, {"clips", list}}})}};
    };
    // A long card for the editors that go: 80 clips nobody could probe in time.
    Json many = Json::array();
    for (int i = 0; i < 80; ++i)
        many.push_back(u8(dir.write(QStringLiteral("P/B/junk%1.mp4").arg(i), "x")));

    ASSERT_EQ(running_scans(), 0);
    const long long probes_before = dedup::_ffprobe_runs().probe;
    std::vector<CardWidget*> staying;
    for (int i = 0; i < 5; ++i)
        staying.push_back(&make(card(clips)));
    for (CardWidget* w : staying)
        w->_start_param_scan();
    for (int i = 0; i < 2; ++i) {
        auto going = std::make_unique<CardWidget>(card_of(card(many)), nullptr);
        going->_start_param_scan();
        ASSERT_TRUE(going->param_scanning());
    }  // gone while its scan runs
    ASSERT_TRUE(wait_until([&] {
        return std::none_of(staying.begin(), staying.end(), [](CardWidget* w) { return w->param_scanning(); });
    }, 240000));
    ASSERT_TRUE(wait_until([] { return running_scans() == 0; }, 240000));

    const Json& first = staying.front()->same_result();
    EXPECT_EQ(first["total"], 5);
    for (CardWidget* w : staying)
        EXPECT_EQ(w->same_result(), first);
    // The five scans run ffprobe 8 times each at most (a file without video
    // is asked twice); the two that went stop after the clips their threads
    // had already taken instead of asking about all 80 twice.
    EXPECT_LT(dedup::_ffprobe_runs().probe - probes_before, 5 * 8 + 80);
}
