#include "modules/video_gen/templates.h"
#include "modules/video_gen/threads.h"

#include "modules/video_engine/video_engine.h"
#include "../video_engine/gen_fixture.h"
#include "pump.h"
#include "support/memory_disk.h"

#include <QFileInfo>

#include <gmock/gmock.h>

#include <memory>

using namespace ovx;
using namespace ovx::test;
using namespace std::chrono_literals;

TEST(GenTemplates, FiveRowsOfThreeLinesSharingTheFirst)
{
    const auto& t = _TEMPLATES();
    ASSERT_EQ(t.size(), 5u);
    const QString line1 = QStringLiteral(u"参考图1为产品包装盒，保持盒身文字与图案清晰不变。全片画面干净无字幕，无背景音乐，台词语速快。");
    const QStringList texts{_TPL_DIRECTOR(), _TPL_REVERSE(), _TPL_COMPARE(), _TPL_ONESHOT()};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].second, texts[i]);
        EXPECT_EQ(t[i].second.count(u'\n'), 2);
        EXPECT_FALSE(t[i].second.endsWith(u'\n'));
        EXPECT_EQ(t[i].second.section(u'\n', 0, 0), line1);
        EXPECT_TRUE(t[i].second.endsWith(QStringLiteral(u"：……")));
    }
    EXPECT_EQ(t[0].first, QStringLiteral(u"导演阐述式（A/B 定稿主力）"));
    EXPECT_EQ(t[2].first, QStringLiteral(u"对比式广告模板"));
    EXPECT_THAT(t[2].second.toStdString(), testing::HasSubstr("（对比式模板：A 人物正常态 vs B 人物问题态"));
    EXPECT_EQ(t[4].first, QStringLiteral(u"空白"));
    EXPECT_TRUE(t[4].second.isEmpty());
    EXPECT_EQ(POLL_SEC, 15);
}

namespace {

// The process-wide client on a stand-in service; put back afterwards.
struct ThreadsTest : testing::Test {
    std::unique_ptr<GenService> g = std::make_unique<GenService>();
    void SetUp() override { set_gen_context(g->ctx); }
    void TearDown() override { set_gen_context(GenContext::system()); }

    // One task submitted through the client, its polls at the stand-in going
    // through `life`; `out` names its result.
    void submit_task(std::vector<Json> life, const QString& out = {}) const
    {
        g->gen.next_lives.push_back(std::move(life));
        SubmitArgs a;
        a.prompt = QStringLiteral("p");
        a.res = QStringLiteral("768P");
        a.ratio = QStringLiteral("9:16");
        if (!out.isEmpty())
            a.out = out;
        api_submit(a);
    }
};

struct Done {
    bool seen = false;
    int end = -1;
    QString text;
};

Done run_submit(_SubmitTh* th)
{
    Done d;
    QObject::connect(th, &_SubmitTh::done, th, [&d](int end, const QString& t) { d = {true, end, t}; },
                     Qt::QueuedConnection);
    th->start();
    EXPECT_TRUE(pump_until([&] { return d.seen; }));
    th->wait();
    return d;
}

}  // namespace

TEST_F(ThreadsTest, SubmitDefaultsAndItsOutcomes)
{
    {
        _SubmitTh th(QString(), QStringLiteral(u"海边的猫"), {}, 8, QStringLiteral("768P"), QStringLiteral("9:16"),
                     QStringLiteral("h3"));
        EXPECT_EQ(th.args().kind, QStringLiteral("video"));
        EXPECT_EQ(th.args().count, 1);
        EXPECT_FALSE(th.args().img_params.has_value());
        EXPECT_FALSE(th.args().out.has_value());
        const Done d = run_submit(&th);
        EXPECT_EQ(d.end, submit_recorded);
        ASSERT_EQ(g->gen.submitted.size(), 1u);
        EXPECT_EQ(d.text, g->gen.submitted[0]);
    }
    {
        // Over the client's image limit: the client's own text, no prefix.
        const QString big = g->tmp.file(QStringLiteral("big.jpg"));
        g->write(big, QByteArray(11 * 1024 * 1024, 'x'));
        _SubmitTh th(QString(), QStringLiteral("p"), {big}, 8, QStringLiteral("768P"), QStringLiteral("9:16"),
                     QStringLiteral("h3"));
        const Done d = run_submit(&th);
        EXPECT_EQ(d.end, submit_failed);
        EXPECT_TRUE(d.text.startsWith(QStringLiteral("big.jpg"))) << d.text.toStdString();
    }
    {
        // A refusal of the service: "提交失败：" first.
        g->gen.balances[QStringLiteral("tok-1")] = 0;
        _SubmitTh th(QString(), QStringLiteral("p"), {}, 8, QStringLiteral("768P"), QStringLiteral("9:16"),
                     QStringLiteral("h3"));
        const Done d = run_submit(&th);
        EXPECT_EQ(d.end, submit_failed);
        EXPECT_TRUE(d.text.startsWith(QStringLiteral(u"提交失败："))) << d.text.toStdString();
    }
    EXPECT_EQ(file_records(g->ctx.paths.queue).size(), 1u);
    {
        // Charged, and the connection dropped before the answer: unknown,
        // never "failed", and a record says so.
        g->gen.balances[QStringLiteral("tok-1")] = 100;
        g->gen.submit_drop = true;
        _SubmitTh th(QString(), QStringLiteral("p"), {}, 8, QStringLiteral("768P"), QStringLiteral("9:16"),
                     QStringLiteral("h3"), QStringLiteral("video"), 1, std::nullopt, std::nullopt, 1.08);
        const Done d = run_submit(&th);
        EXPECT_EQ(d.end, submit_unknown);
        EXPECT_TRUE(d.text.startsWith(QStringLiteral(u"提交结果不明（连接中途断开"))) << d.text.toStdString();
        const std::vector<Json> recs = file_records(g->ctx.paths.queue);
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[1]["status"], "unknown");
        EXPECT_EQ(recs[1]["price"], 1.08);
    }
}

TEST_F(ThreadsTest, SeveralSubmissionsEachReportOnce)
{
    std::vector<std::unique_ptr<_SubmitTh>> ths;
    QStringList ids;
    int reports = 0;
    for (int i = 0; i < 3; ++i) {
        ths.push_back(std::make_unique<_SubmitTh>(QString(), QStringLiteral("p%1").arg(i), QStringList{}, 1,
                                                  QStringLiteral("1024x1024"), QStringLiteral("1:1"),
                                                  QStringLiteral("tt-image-2"), QStringLiteral("image")));
        QObject::connect(ths.back().get(), &_SubmitTh::done, ths.back().get(), [&](int end, const QString& id) {
            ++reports;
            if (end == submit_recorded)
                ids << id;
        });
        ths.back()->start();
    }
    ASSERT_TRUE(pump_until([&] { return reports == 3; }));
    for (auto& t : ths)
        t->wait();
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(reports, 3);
    ids.sort();
    QStringList expect;
    for (const QString& s : g->gen.submitted)
        expect << s;
    expect.sort();
    EXPECT_EQ(ids, expect);
}

// The watch's passes, not the length of its pause (POLL_SEC), are under test
// where a second pass is awaited.
constexpr std::chrono::seconds kShortPause{1};

TEST_F(ThreadsTest, WatchReportsDownloadsThenEnds)
{
    submit_task({FakeGeneration::running(QStringLiteral(u"生成中")), FakeGeneration::success_clip()}, QStringLiteral("a.mp4"));
    submit_task({FakeGeneration::success_clip()}, QStringLiteral("b.mp4"));
    _WatchTh th{QString(), kShortPause};
    QStringList downloaded;
    int updates = 0;
    bool all = false;
    QObject::connect(&th, &_WatchTh::updated, &th, [&](const QStringList&, const QStringList& d) {
        ++updates;
        downloaded << d;
    });
    QObject::connect(&th, &_WatchTh::finished_all, &th, [&] { all = true; });
    th.start();
    // One pass at once, the next one pause later.
    ASSERT_TRUE(pump_until([&] { return all; }, 120s));
    th.wait();
    EXPECT_EQ(updates, 2);
    QStringList names;
    for (const QString& p : downloaded)
        names << QFileInfo(p).fileName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("b.mp4"), QStringLiteral("a.mp4")}));
    for (const QString& p : downloaded)
        EXPECT_TRUE(QFileInfo(p).size() > 0);
}

// stop() ends the pause: the thread ends although its pause would last an
// hour.
TEST_F(ThreadsTest, WatchStopEndsItsPause)
{
    submit_task({FakeGeneration::running(QStringLiteral(u"排队中"))});
    _WatchTh th{QString(), std::chrono::hours(1)};
    int updates = 0;
    bool all = false;
    QObject::connect(&th, &_WatchTh::updated, &th, [&] { ++updates; });
    QObject::connect(&th, &_WatchTh::finished_all, &th, [&] { all = true; });
    th.start();
    ASSERT_TRUE(pump_until([&] { return updates == 1; }));  // the progress text changed
    th.stop();
    ASSERT_TRUE(th.wait(test_limit_ms(30000)));
    pump_until([] { return false; }, 100ms);
    EXPECT_FALSE(all);
}

// A ledger on a full disk: the result is saved, the watch says why the
// booking waits and keeps passing, and books the task once the disk has room,
// without a restart.
TEST_F(ThreadsTest, WatchBooksTheLedgerOnceItsDiskHasRoom)
{
    MemoryDisk disk(g->tmp.file(QStringLiteral("ledger_disk")), 64);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    ASSERT_TRUE(QFile::link(disk.path() + QStringLiteral("/ledger.jsonl"), g->ctx.paths.ledger));
    disk.fill_bytes();
    submit_task({FakeGeneration::success_clip()});
    _WatchTh th{QString(), kShortPause};
    QStringList troubles;
    QStringList downloaded;
    bool all = false;
    QObject::connect(&th, &_WatchTh::troubled, &th, [&](const QString& t) { troubles << t; });
    QObject::connect(&th, &_WatchTh::updated, &th, [&](const QStringList&, const QStringList& d) { downloaded << d; });
    QObject::connect(&th, &_WatchTh::finished_all, &th, [&] { all = true; });
    th.start();
    ASSERT_TRUE(pump_until([&] { return !downloaded.isEmpty(); }, 60s));
    ASSERT_FALSE(troubles.isEmpty());
    EXPECT_THAT(troubles[0].toStdString(), testing::HasSubstr("ledger.jsonl 写不进去"));
    EXPECT_TRUE(ledger_rows(g->ctx).empty());
    EXPECT_FALSE(all);  // the booking still waits: the watch goes on

    disk.free_bytes();
    ASSERT_TRUE(pump_until([&] { return all; }, 120s));
    th.wait();
    EXPECT_EQ(ledger_rows(g->ctx).size(), 1u);
    EXPECT_EQ(troubles.last(), QString());  // the trouble is gone from the page's line
}

// wake() (the card's ⬇重下) ends the pause: the next pass starts although
// its pause would last an hour.
TEST_F(ThreadsTest, WatchWakeStartsTheNextPassNow)
{
    submit_task({FakeGeneration::running(QStringLiteral(u"排队中"))});
    _WatchTh th{QString(), std::chrono::hours(1)};
    th.start();
    ASSERT_TRUE(g->fake.wait_for("/api/task_poll", 1, test_limit(30s)));
    th.wake();
    EXPECT_TRUE(g->fake.wait_for("/api/task_poll", 2, test_limit(60s)));
    th.stop();
    ASSERT_TRUE(th.wait(test_limit_ms(30000)));
}

TEST_F(ThreadsTest, BalanceReportsAValueOrAnError)
{
    g->owner_mode();
    const auto fetch = [](_BalanceTh& th) {
        QVariant v;
        QString err;
        bool seen = false;
        QObject::connect(&th, &_BalanceTh::got, &th, [&](const QVariant& b, const QString& e) {
            v = b;
            err = e;
            seen = true;
        });
        th.start();
        EXPECT_TRUE(pump_until([&] { return seen; }));
        th.wait();
        return std::make_pair(v, err);
    };
    _BalanceTh ok_th(QStringLiteral("up-key"));
    EXPECT_FALSE(ok_th.also_pricing());
    const auto [v, err] = fetch(ok_th);
    EXPECT_DOUBLE_EQ(v.toDouble(), 12.5);
    EXPECT_TRUE(err.isEmpty());

    _BalanceTh bad_th(QStringLiteral("wrong-key"), true);
    const auto [v2, err2] = fetch(bad_th);
    EXPECT_FALSE(v2.isValid());
    EXPECT_FALSE(err2.isEmpty());
    EXPECT_FALSE(err2.contains(QStringLiteral("wrong-key")));
}
