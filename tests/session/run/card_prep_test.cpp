// One preparation for a card whatever starts it: the rules every start and the
// timed plans' check ask (a clean-water card's picture, taken as the file
// system has it), and the boxes before a run, which hold no timed plan.
#include "session/run/card_prep.h"

#include "road_fakes.h"
#include "config/abort.h"
#include "session/run/batch_precheck.h"
#include "session/schedule/precheck.h"
#include "support/clip_fixtures.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// The window as the preparation sees it: every box is written down and
// answered by the test; a scan answers at once with `scanned`.
class PrepWindow : public PrepHost {
public:
    bool output_usable(const QString&) override
    {
        seen << "check output";
        if (inside_box)
            inside_box();
        return true;
    }
    bool source_usable(QueuedCard&) override { return true; }
    void scan(const QString&, const QSet<QString>&, std::function<void(std::optional<Json>)> done) override
    {
        done(scanned);
    }
    void later(int, std::function<void()>) override {}
    bool editor_held(const QueuedCard&) override { return true; }
    std::optional<CardEstimate> read_editor(QueuedCard&, const std::optional<Json>&) override { return estimate; }
    void refusal(const RunBlock& box) override
    {
        seen << QStringLiteral("refusal ") + box.title;
        boxes << box.text;
        if (inside_box)
            inside_box();
    }
    bool question(const RunQuestion& q) override
    {
        seen << QStringLiteral("question ") + q.title;
        if (inside_box)
            inside_box();
        return answer;
    }
    void start_pending() override { ++pending_starts; }

    std::optional<Json> scanned;
    std::optional<CardEstimate> estimate;
    bool answer = true;
    std::function<void()> inside_box;
    QStringList seen;
    QStringList boxes;  // the refusals' texts
    int pending_starts = 0;
};

class OnePreparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_abort();
        window.script = [](ScriptWorker& k) { k.emit_done({QStringLiteral("/o/a.mp4")}); };
    }
    void TearDown() override
    {
        wait_idle();
        clear_abort();
    }
    void wait_idle()
    {
        QDeadlineTimer until(test_limit_ms(10000));
        while (queue.has_workers() && !until.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }
    Json qing_card(const char* product, const QString& picture) const
    {
        Json c = Json::parse(R"({"dedup_mode": "qing", "count": 3, "src_dir": "",
            "tracks": [{"name": "t1", "clips": ["/media/t1/a.mp4", "/media/t1/b.mp4"]}]})");
        c["product"] = product;
        c["qing_border_file"] = u8(picture);
        c["out_dir"] = u8(out.path());
        return c;
    }

    TempDir out, pics;
    RunQueue queue;
    RoadWindow window;
    CardRun road{queue, window};
    PrepWindow host;
    CardPrep prep{queue, road, host};
};

}  // namespace

// A clean-water card's picture, as stored, gets one answer from every start
// (a card run alone, a run of all cards, a timed plan's silent run) and from
// the plans' check, by the picture rule: a file that reads as a picture. A
// card that runs hands its worker that very path; one without a picture
// makes no output, also when it is launched after its check said yes (the
// file went meanwhile), and every start says what stands at the path.
TEST_F(OnePreparation, EveryStartAndThePlansCheckGiveOneAnswerForThePicture)
{
    const QByteArray png = read_all(make_picture("png", 64, 64));
    const QString pic = pics.write("pic.png", png);
    const QString blank_named = pics.write("blank.png ", png);  // a real name ending in a blank
    struct Case {
        const char* label;
        QString stored;
        const char* why;  // "": a picture; else what stands there
    };
    const Case cases[] = {
        {"the path as chosen", pic, ""},
        {"a blank stored after a real file's name", pic + " ", "找不到这个文件"},
        {"a real file whose name ends in a blank", blank_named, ""},
        {"none stored", QString(), "none"},
        {"a folder", pics.path(), "是文件夹"},
        {"a text named like a picture", pics.write("x.png", "hello\n"), "不是图片"},
        {"a picture cut short", pics.write("cut.png", png.left(png.size() / 2)), "图片已损坏（数据不完整）"},
    };
    PrecheckServices services;
    services.used_by_track = [](const Json&, const QString&) { return Json::object(); };
    services.estimate = [](const Json&, long long target, const Json&) {
        mix::CapacityEstimate e;
        e.avail = mix::BigUInt(std::uint64_t(1000));
        e.space = e.avail;
        e.target = target;
        e.ok = true;
        return e;
    };
    schedule::CheckHooks hooks;
    hooks.resolve_out_root = [this](const Json&, const QString&) { return out.path(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Json record = qing_card("Q", c.stored);
        const QString why = QString::fromUtf8(c.why);
        const bool present = why.isEmpty();
        const bool none = why == QLatin1String("none");
        // What every start says stands at the path.
        const QString problem = QStringLiteral("广审图「") + c.stored + QStringLiteral("」") + why;

        // A card run alone.
        host.seen.clear();
        host.boxes.clear();
        const int made_before = window.made;
        auto alone = std::make_shared<RoadCard>(record, out.path(), QueuedCard::Kind::alone);
        prep.validate_now(alone, std::nullopt);
        wait_idle();
        EXPECT_EQ(window.made - made_before, present ? 1 : 0);
        EXPECT_EQ(host.seen.contains(QStringLiteral("refusal 缺广审图")), !present);
        if (present)
            EXPECT_EQ(window.last_params["qing"]["border_file"], u8(c.stored)) << "the worker's picture is the path checked";
        else
            EXPECT_TRUE(host.boxes.value(0).contains(none ? QStringLiteral("没配广审图") : problem)) << host.boxes.value(0).toStdString();

        // A run of all cards, and a timed plan's run: one pre-check.
        const PrecheckResult r = prepare_batch_cards({PrecheckInput{record, out.path()}}, services);
        ASSERT_EQ(r.prepared.size(), 1u);
        EXPECT_EQ(r.missing_border, present ? QStringList()
                                            : QStringList{none ? QStringLiteral("Q") : QStringLiteral("Q（") + problem + "）"});
        EXPECT_EQ(r.prepared[0].warning.value_or(QString()),
                  present ? QString() : none ? QStringLiteral("跳过（缺广审图）") : QStringLiteral("跳过（") + problem + "）");

        // A card of a silent batch launched all the same: no output without
        // its picture.
        queue.set_auto_silent(true);
        queue.begin_batch(false);
        auto timed = std::make_shared<RoadCard>(record, out.path(), QueuedCard::Kind::batch);
        const int made_mid = window.made;
        EXPECT_EQ(road.launch(timed), present);
        wait_idle();
        EXPECT_EQ(window.made - made_mid, present ? 1 : 0);
        if (present)
            EXPECT_EQ(window.last_params["qing"]["border_file"], u8(c.stored));
        else
            EXPECT_TRUE(timed->status.startsWith(QStringLiteral("失败：") + (none ? QStringLiteral("缺广审图") : problem)))
                << timed->status.toStdString();
        queue.end_batch();
        queue.set_auto_silent(false);

        // The plans' check.
        const schedule::CheckResult check = schedule::check_cards({schedule::PlanCard{record, nullptr}}, hooks);
        EXPECT_EQ(check.problems.value(0), present ? QString()
                                           : none  ? QStringLiteral("Q — 清水模式但没配广审图")
                                                   : QStringLiteral("Q — 清水模式的") + problem);
        queue.reset_counts();
    }
}

// The picture is refused before any question about the card's capacity: the
// operator is not asked to go on with a card that cannot run.
TEST_F(OnePreparation, APictureThatIsNoPictureIsRefusedBeforeAnyQuestion)
{
    CardEstimate short_of;
    short_of.avail = mix::BigUInt(std::uint64_t(2));
    short_of.target = 3;
    short_of.ok = false;
    host.estimate = short_of;
    prep.validate_now(std::make_shared<RoadCard>(qing_card("Q", pics.write("x.png", "text")), out.path(),
                                                 QueuedCard::Kind::alone),
                      std::nullopt);
    EXPECT_EQ(host.seen, QStringList{"refusal 缺广审图"});
    EXPECT_EQ(window.made, 0);
}

// Boxes before a run hold no timed plan: with a question open (a card that
// may fall short of its target, a nearly full output drive) or a folder check
// asking, a plan falling due goes first; what the box asked about is given
// up, and an answer that comes after starts nothing. A run in hand without a
// box (a worker, a scan) makes the plan wait; a box that tells why a card does
// not run opens once its preparation has ended.
TEST_F(OnePreparation, ABoxBeforeARunHoldsNoPlan)
{
    const Json record = qing_card("Q", pics.write("pic.png", read_all(make_picture("png", 64, 64))));
    RunQueue::TimedStart inside = RunQueue::TimedStart::now;
    const auto plan_falls_due = [&] {
        inside = queue.timed_start();
        if (inside != RunQueue::TimedStart::go_first)
            return;
        (void)prep.drop();
        (void)queue.give_way();
    };
    host.inside_box = plan_falls_due;

    // The question of a card that may fall short; the operator says yes late.
    CardEstimate short_of;
    short_of.avail = mix::BigUInt(std::uint64_t(2));
    short_of.target = 3;
    short_of.ok = false;
    host.estimate = short_of;
    host.answer = true;
    auto one = std::make_shared<RoadCard>(record, out.path(), QueuedCard::Kind::alone);
    prep.validate_now(one, std::nullopt);
    EXPECT_EQ(host.seen, QStringList{"question 素材不足"});
    EXPECT_EQ(inside, RunQueue::TimedStart::go_first);
    EXPECT_EQ(window.made, 0) << "the answer after the plan went first starts nothing";
    EXPECT_FALSE(prep.preparing());
    EXPECT_FALSE(queue.occupied());

    // The folder check of a run alone (its box may be open).
    host.seen.clear();
    host.estimate.reset();
    prep.request(std::make_shared<RoadCard>(record, out.path(), QueuedCard::Kind::alone));
    EXPECT_EQ(inside, RunQueue::TimedStart::go_first);
    EXPECT_EQ(window.made, 0);
    EXPECT_FALSE(queue.occupied());

    // The question of a nearly full drive, asked by the launch itself.
    window.free = quint64(1.5 * double(GB));
    window.go = true;
    window.inside_box = plan_falls_due;
    EXPECT_FALSE(road.launch(std::make_shared<RoadCard>(record, out.path(), QueuedCard::Kind::alone)));
    EXPECT_EQ(inside, RunQueue::TimedStart::go_first);
    EXPECT_EQ(window.made, 0);
    EXPECT_FALSE(queue.occupied());

    // A refusal opens after its preparation ended: nothing is held.
    window.free = quint64(50) * GB;
    host.seen.clear();
    const Json no_picture = qing_card("NoPic", QString());
    prep.validate_now(std::make_shared<RoadCard>(no_picture, out.path(), QueuedCard::Kind::alone), std::nullopt);
    EXPECT_EQ(host.seen, QStringList{"refusal 缺广审图"});
    EXPECT_EQ(inside, RunQueue::TimedStart::now);

    // A worker that runs, even without a box, holds the plan: it waits.
    std::atomic<bool> go{false};
    window.script = [&go](ScriptWorker& k) {
        while (!go)
            QThread::msleep(5);
        k.emit_done({QStringLiteral("/o/a.mp4")});
    };
    ASSERT_TRUE(road.launch(std::make_shared<RoadCard>(record, out.path(), QueuedCard::Kind::alone)));
    EXPECT_EQ(queue.timed_start(), RunQueue::TimedStart::wait);
    go = true;
    wait_idle();
    EXPECT_EQ(queue.timed_start(), RunQueue::TimedStart::now);
}
