#include "page_fixture.h"

#include "common/atomic_file.h"

#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <atomic>

using namespace ovx;
using namespace ovx::test;

using PageSubmit = PageTest;


TEST_F(PageSubmit, RefusalsComeInOrderWithTheirBox)
{
    VideoGenPage& p = make();
    p.ed_prompt->setPlainText(QStringLiteral(u" \u3000"));
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⛔ 提示词为空"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral(u"无法提交"));
    EXPECT_EQ(boxes[0].text, QStringLiteral(u"提示词为空"));
    EXPECT_TRUE(p.btn_submit->isEnabled());

    // The start's balance query must not land after the balance set here.
    ASSERT_TRUE(pump_until([&] { return !p._restore_w && !p._bal_w; }));
    g->gen.balances[QStringLiteral("tok-1")] = 1;
    set_cached_balance(1);
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return boxes.size() == 2; }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⛔ 积分不足（本单需 1.08，余额 1），请联系充值"));
    EXPECT_TRUE(g->gen.submitted.empty());

    // Not logged in and no login offered: nothing, silently; the line keeps
    // what it said before the check.
    for (const char* how : {"no token", "a token the service refuses"}) {
        SCOPED_TRACE(how);
        if (how[0] == 'n')
            clear_token();
        else
            g->set_token(QStringLiteral("stale"));
        boxes.clear();
        p.lbl_status->setText(QStringLiteral("earlier"));
        p._on_submit();
        EXPECT_FALSE(p.btn_submit->isEnabled());
        ASSERT_TRUE(pump_until([&] { return !p._check_w && p.btn_submit->isEnabled(); }));
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(p.lbl_status->text(), QStringLiteral("earlier"));
        EXPECT_FALSE(is_logged_in());
    }
}

// The pre-submit check goes by the balance of now: the service's answer to
// the login check, else the one the balance label shows; never an older
// figure kept from an earlier answer.
TEST_F(PageSubmit, TheCheckGoesByTheBalanceOfNow)
{
    VideoGenPage& p = make();
    ASSERT_TRUE(pump_until([&] { return !p._restore_w && !p._bal_w; }));
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
    {
        std::lock_guard lk(g->gen.mu);
        g->gen.balances[QStringLiteral("tok-1")] = 1;  // spent elsewhere meanwhile
    }
    set_cached_balance(100);
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⛔ 积分不足（本单需 1.08，余额 1），请联系充值"));
    EXPECT_EQ(p.lbl_bal->text(), QStringLiteral(u"余额 1 积分"));  // the page shows what it went by

    // The service cannot tell: the label's figure counts, not the cache's.
    g->fake.script("GET", "/api/me", {FakeReply::text("busy", 503)});
    g->fake.script("GET", "/api/balance", {FakeReply::text("busy", 503)});
    set_cached_balance(100);
    boxes.clear();
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⛔ 积分不足（本单需 1.08，余额 1），请联系充值"));
    EXPECT_TRUE(g->gen.submitted.empty());
}

// The login asked for before a paid submission waits in a loop of its own;
// a second click meanwhile starts nothing beside it.
TEST_F(PageSubmit, ASecondClickDuringTheLoginStartsNoSecondSubmission)
{
    VideoGenPage& p = make();
    ASSERT_TRUE(pump_until([&] { return !p._restore_w && !p._bal_w; }));
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
    g->set_token(QStringLiteral("stale"));  // refused: the page asks for a login
    bool clicked_inside = false;
    GenAccountFaces faces;
    faces.ensure_logged_in = [&](QWidget*) {
        EXPECT_FALSE(p.btn_submit->isEnabled());
        p._on_submit();  // what a second click would reach
        clicked_inside = true;
        g->set_token(QStringLiteral("tok-1"));
        return true;
    };
    p.set_account_faces(faces);
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return clicked_inside && !p._check_w && !p._submitting && p.btn_submit->isEnabled(); },
                           std::chrono::seconds(60)));
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    // Confirmed once, submitted once.
    ASSERT_TRUE(pump_until([&] { return p.btn_submit->isEnabled() && !p._submitting; }));
    EXPECT_LE(g->gen.submitted.size(), 1u);
    int confirms = 0;
    for (const Box& b : boxes)
        confirms += b.title.startsWith(QStringLiteral(u"确认提交")) ? 1 : 0;
    EXPECT_EQ(confirms, 1);
}

TEST_F(PageSubmit, OneVideoConfirmedThenWatched)
{
    g->gen.next_lives.push_back({FakeGeneration::success_clip()});
    VideoGenPage& p = make();
    p.ed_prompt->setPlainText(QStringLiteral(u"无字幕，语速快。他快速跑过去。"));
    answer = QStringLiteral(u"取消");
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral(u"确认提交（先审后跑）"));
    EXPECT_EQ(boxes[0].text, QStringLiteral(u"时长 8 秒 · 768P · 9:16 · 0 张参考图\n预估扣费：1.08 自有积分"));
    EXPECT_THAT(boxes[0].details.toStdString(), testing::HasSubstr("【纪律提醒】\n⚠ 出现「快速」"));
    EXPECT_EQ(boxes[0].default_button, QStringLiteral(u"取消"));
    EXPECT_TRUE(boxes[0].buttons.contains(QStringLiteral(u"查看提示词详情")));
    EXPECT_TRUE(g->gen.submitted.empty());
    EXPECT_TRUE(p.btn_submit->isEnabled());

    answer = QStringLiteral(u"提交");
    p._on_submit();
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⏳ 正在确认登录和余额…（可继续编辑）"));
    EXPECT_FALSE(p.btn_submit->isEnabled());
    ASSERT_TRUE(pump_until([&] { return boxes.size() == 2; }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"提交中…"));
    EXPECT_FALSE(p.btn_submit->isEnabled());
    ASSERT_TRUE(pump_until([&] { return p.btn_submit->isEnabled(); }));
    ASSERT_EQ(g->gen.submitted.size(), 1u);
    EXPECT_EQ(p.lbl_status->text(),
              QStringLiteral(u"✅ 已提交 task_id=") + g->gen.submitted[0] + QStringLiteral(u"，已开启自动盯片，完成自动下载"));
    ASSERT_TRUE(p._watch_th);
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"✅ 队列全部完成")); }, std::chrono::seconds(90)));
    EXPECT_EQ(p.feed()->recs_display().size(), 1u);
}

TEST_F(PageSubmit, ThreePicturesOneFailing)
{
    g->gen.task_price = 0.1;
    VideoGenPage& p = make();
    p._select_model(QStringLiteral("tt-image-2"));
    p.sp_count->setValue(3);
    p.ed_prompt->setPlainText(QStringLiteral(u"一只猫"));
    // The second submission is refused by the service; the answers come
    // apart in time, so that each report shows in the status line.
    std::atomic<int> seen{0};
    g->fake.route("POST", "/api/submit", [&](const FakeRequest&) -> FakeReply {
        const int n = ++seen;
        FakeReply r{200, {}, false, {}, QByteArray(R"({"task_id": "img-)") + QByteArray::number(n) + "\"}"};
        if (n == 2)
            r = FakeReply{400, {}, false, {}, QByteArray(R"({"detail": "模型繁忙"})")};
        r.delay_ms = 700 * (n - 1);
        return r;
    });
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return !boxes.empty(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text.toStdString(), testing::HasSubstr("将创建 3 个独立任务"));
    QStringList statuses;
    ASSERT_TRUE(pump_until([&] {
        if (statuses.isEmpty() || statuses.last() != p.lbl_status->text())
            statuses << p.lbl_status->text();
        return p.btn_submit->isEnabled();
    }));
    EXPECT_EQ(statuses.mid(0, 3), (QStringList{QStringLiteral(u"提交中…"), QStringLiteral(u"提交中… 1/3"),
                                               QStringLiteral(u"提交中… 2/3")}));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"成功 2 个，失败 1 个：提交失败：模型繁忙"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral(u"提交结果"));
    const auto recs = file_records(g->ctx.paths.queue);
    ASSERT_EQ(recs.size(), 2u);
    QStringList outs;
    for (const Json& r : recs)
        outs << QString::fromStdString(r.value("out", std::string()));
    for (const QString& o : outs)
        EXPECT_TRUE(QRegularExpression(QStringLiteral(u"^图_\\d{4}_\\d{6}_[123]\\.png$")).match(o).hasMatch()) << o.toStdString();
}

TEST_F(PageSubmit, AllFailingStillStartsTheWatch)
{
    g->fake.route("POST", "/api/submit", [](const FakeRequest&) {
        return FakeReply{400, {}, false, {}, QByteArray(R"({"detail": "维护中"})")};
    });
    VideoGenPage& p = make();
    p.ed_prompt->setPlainText(QStringLiteral(u"海边"));
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return p.btn_submit->isEnabled() && boxes.size() == 2; }));
    const QString failed = QStringLiteral(u"⛔ 提交失败：维护中");
    const QString watched = QStringLiteral(u"✅ 队列全部完成，盯片自动结束");  // only the watch says this
    EXPECT_EQ(boxes[1].text, failed);
    // The failure stays on the status line until the watch, started at once,
    // ends on the empty queue (on a loaded machine it may have ended already).
    EXPECT_TRUE(p.lbl_status->text() == failed || p.lbl_status->text() == watched) << p.lbl_status->text().toStdString();
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text() == watched; }));
}

TEST_F(PageSubmit, ASecondBatchWaitsForTheFirst)
{
    g->fake.script("POST", "/api/submit", {FakeReply{200, {}, false, {}, QByteArray(R"({"task_id": "t1"})"), 1500}});
    VideoGenPage& p = make();
    p.ed_prompt->setPlainText(QStringLiteral(u"海边"));
    p._on_submit();
    const size_t shown = boxes.size();
    p._on_submit();  // as the feed's regenerate would
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⛔ 上一批还在提交中，请稍等"));
    EXPECT_EQ(boxes.size(), shown);
    EXPECT_FALSE(p.btn_submit->isEnabled());
    ASSERT_TRUE(pump_until([&] { return p.btn_submit->isEnabled(); }));
}

TEST_F(PageSubmit, TheBoxAsksWhatTheLabelShowsAndTheServiceTakes)
{
    g->gen.task_price = 0.2;  // the service's price of one tt-image-2.5 picture
    VideoGenPage& p = make();
    p._select_model(QStringLiteral("tt-image-2.5"));
    p.sp_count->setValue(3);
    p.ed_prompt->setPlainText(QStringLiteral(u"一只猫"));
    p._update_estimate();
    EXPECT_THAT(p.lbl_est->text().toStdString(), testing::HasSubstr("0.6"));
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return p.btn_submit->isEnabled() && g->gen.submitted.size() == 3; }));
    ASSERT_FALSE(boxes.empty());
    EXPECT_THAT(boxes[0].text.toStdString(), testing::HasSubstr("预估扣费：0.6 自有积分"));
    double charged = 0;
    for (const Json& r : load_queue(g->ctx))
        charged += r.value("charge", 0.0);
    EXPECT_NEAR(charged, 0.6, 1e-9);
}

TEST_F(PageSubmit, AHangingServiceNeverHoldsTheWindow)
{
    // Every call of a submission hangs a while: the login check, the balance
    // and the submission itself.
    const int hang_ms = 2000;
    auto slow = [&](const QByteArray& body) {
        FakeReply r = FakeReply::text(body);
        r.headers.push_back({"Content-Type", "application/json"});
        r.delay_ms = hang_ms;
        return r;
    };
    g->fake.script("GET", "/api/me", {slow(R"({"username": "u", "balance": 100})")});
    g->fake.script("GET", "/api/balance", {slow(R"({"balance": 100})")});
    g->fake.script("POST", "/api/submit", {slow(R"({"task_id": "slow-1", "charged": 1.08})")});
    g->gen.lives[QStringLiteral("slow-1")] = {FakeGeneration::running(QStringLiteral(u"排队中"))};
    VideoGenPage& p = make();
    ASSERT_TRUE(pump_until([&] { return !p._restore_w; }, std::chrono::seconds(90)));
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));

    // The probe: a timer on the UI thread; the longest gap between two of its
    // ticks is the longest the window could not answer. A call held on the UI
    // thread would show as a gap of a whole hang; anything well below that is
    // the machine's scheduling, which a loaded machine stretches.
    const qint64 held = hang_ms / 2;
    QElapsedTimer since;
    qint64 worst = 0;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] { worst = std::max(worst, since.restart()); });
    since.start();
    probe.start();

    QElapsedTimer call;
    call.start();
    p.btn_submit->click();
    EXPECT_LT(call.elapsed(), held);
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⏳ 正在确认登录和余额…（可继续编辑）"));
    EXPECT_FALSE(p.btn_submit->isEnabled());
    // Still usable meanwhile: the form takes edits, a second click is told to wait.
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的两只猫"));
    p._on_submit();
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"⛔ 上一批还在提交中，请稍等"));
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text() == QStringLiteral(u"提交中…"); }, std::chrono::seconds(90)));
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"✅ 已提交")); },
                           std::chrono::seconds(90)));
    probe.stop();
    RecordProperty("ui_worst_gap_ms", int(worst));
    EXPECT_LT(worst, held) << "the UI thread was held " << worst << " ms";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(g->fake.requests_to("/api/submit").size(), 1u);
    EXPECT_THAT(g->fake.requests_to("/api/submit")[0].body.toStdString(), testing::HasSubstr("海边的两只猫"));
}

TEST_F(PageSubmit, PicturesArePreparedForUpload)
{
    struct Case {
        QSize size;
        bool alpha;
        QString kind;
        QString prefix, ext;
        QSize out;
    };
    const std::vector<Case> cases = {
        {{4000, 3000}, false, QStringLiteral("image"), QStringLiteral("subi_"), QStringLiteral("jpg"), {1600, 1200}},
        {{4000, 3000}, false, QStringLiteral("video"), QStringLiteral("sub_"), QStringLiteral("jpg"), {2048, 1536}},
        {{1000, 3000}, false, QStringLiteral("video"), QStringLiteral("sub_"), QStringLiteral("jpg"), {682, 2048}},
        {{2048, 1000}, false, QStringLiteral("video"), QStringLiteral("sub_"), QStringLiteral("jpg"), {2048, 1000}},
        {{300, 200}, true, QStringLiteral("image"), QStringLiteral("subi_"), QStringLiteral("png"), {300, 200}},
        {{300, 200}, true, QStringLiteral(""), QStringLiteral("sub_"), QStringLiteral("jpg"), {300, 200}},
    };
    const QString dir = g->tmp.file(QStringLiteral("shrunk"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.width());
        QImage img(c.size, c.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        img.fill(c.alpha ? QColor(0, 0, 255, 100) : QColor(Qt::green));
        const QString src = g->tmp.file(QStringLiteral("in.%1").arg(c.alpha ? "png" : "jpg"));
        ASSERT_TRUE(img.save(src));
        const QString bad = g->tmp.file(QStringLiteral("bad.jpg"));
        g->write(bad, "text");
        const QStringList out = shrink_images({bad, src}, c.kind, dir);
        ASSERT_EQ(out.size(), 2);
        EXPECT_EQ(out[0], bad);
        const QFileInfo fi(out[1]);
        EXPECT_TRUE(fi.fileName().startsWith(c.prefix)) << fi.fileName().toStdString();
        EXPECT_TRUE(fi.fileName().endsWith(QStringLiteral("_1.") + c.ext)) << fi.fileName().toStdString();
        EXPECT_EQ(QImageReader(out[1]).size(), c.out);
        if (c.ext == QLatin1String("png")) {
            EXPECT_TRUE(QImage(out[1]).hasAlphaChannel());
        }
    }
    EXPECT_TRUE(shrink_images({}, QStringLiteral("video"), dir).isEmpty());
}

// The service charges on arrival and answers after the client's time-out:
// the page never says "提交失败", keeps the submission as "提交结果不明" on
// the status line and its card, and asks the balance again.
TEST_F(PageSubmit, AnAnswerAfterTheTimeOutIsUnknownNeverFailed)
{
    g->ctx.submit_timeout_s = 1;
    set_gen_context(g->ctx);
    g->gen.submit_delay_ms = 4000;
    VideoGenPage& p = make();
    ASSERT_TRUE(pump_until([&] { return !p._restore_w && !p._bal_w; }));
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
    // The status line as the result's box opens (the watch's end may say
    // its own words soon after).
    QStringList status_at_box;
    auto fixture_hook = VideoGenPage::box_hook;
    VideoGenPage::box_hook = [&](QMessageBox& b) {
        status_at_box << p.lbl_status->text();
        return fixture_hook(b);
    };
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return p.btn_submit->isEnabled() && boxes.size() == 2; }));
    ASSERT_EQ(status_at_box.size(), 2);
    const QString said = status_at_box[1];
    EXPECT_TRUE(said.startsWith(QStringLiteral(u"⚠ 提交结果不明（服务器连上了，却一直没有回话"))) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral(u"服务器可能已扣积分，请核对余额后再决定是否重新提交")));
    EXPECT_FALSE(said.contains(QStringLiteral(u"提交失败")));
    EXPECT_EQ(boxes[1].title, QStringLiteral(u"提交结果"));
    EXPECT_EQ(boxes[1].text, said);

    // Its card, and the balance of after the charge.
    ASSERT_TRUE(pump_until([&] { return p.feed()->recs_display().size() == 1u; }));
    EXPECT_EQ(p.feed()->recs_display()[0]["status"], "unknown");
    ASSERT_TRUE(pump_until([&] { return p.lbl_bal->text() == QStringLiteral(u"余额 98.92 积分"); }))
        << p.lbl_bal->text().toStdString();
    // The watch has no task to follow; its end still names what to check.
    ASSERT_TRUE(pump_until([&] { return p.lbl_status->text().startsWith(QStringLiteral(u"✅ 队列全部完成")); }));
    EXPECT_EQ(p.lbl_status->text(), QStringLiteral(u"✅ 队列全部完成，盯片自动结束；⚠ 有 1 条提交结果不明，"
                                                   u"服务器可能已扣积分，请核对余额后再决定是否重新提交"));
}

// The data folder's disk is full when the charged submission answers: the
// page says what happened, and once there is room the record is written,
// watched and its result downloaded.
TEST_F(PageSubmit, ARecordTheDiskRefusedIsWrittenAndWatchedOnceThereIsRoom)
{
    g->gen.next_lives.push_back({FakeGeneration::success_clip()});
    std::optional<ScopedFolderFault> full;
    g->gen.on_charged = [&](const QString&) { full.emplace(g->ctx.paths.dir); };
    VideoGenPage& p = make();
    p.ed_prompt->setPlainText(QStringLiteral(u"海边的猫"));
    p._on_submit();
    ASSERT_TRUE(pump_until([&] { return p.btn_submit->isEnabled() && boxes.size() == 2; }));
    EXPECT_TRUE(p.lbl_status->text().startsWith(QStringLiteral(u"已提交（已扣积分），本地记录暂时写不进去")))
        << p.lbl_status->text().toStdString();
    EXPECT_TRUE(file_records(g->ctx.paths.queue).empty());
    ASSERT_TRUE(p._watch_th);  // it keeps trying

    full->lift();
    p._scan_once();  // or the watch's next pass
    ASSERT_TRUE(pump_until([&] {
        const auto recs = file_records(g->ctx.paths.queue);
        return recs.size() == 1u && recs[0]["status"] == "done";
    }, std::chrono::seconds(90)));
    EXPECT_EQ(file_records(g->ctx.paths.queue)[0]["task_id"], "gen-1");
    EXPECT_EQ(QDir(g->results()).entryList(QDir::Files).size(), 1);
}
