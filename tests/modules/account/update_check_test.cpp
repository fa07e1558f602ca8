/*
 * Checks the update check from the bottom up: how version texts become comparable keys, which
 * manifests lead to an offer, and which message boxes the operator gets to see. The manifest
 * normally comes from the fixture's state through the fake service's /api/version, and scripted
 * replies stand in for failures. The box tests run the real flow with a hook that records each box
 * and presses a button, while the test itself keeps the event loop turning until the worker is
 * gone.
 */
#include "modules/account/api_worker.h"
#include "modules/account/page/check_update_flow.h"
#include "modules/updater/update_check.h"

#include "common/values.h"
#include "service_fixture.h"
#include "support/test_time.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gmock/gmock.h>

using namespace ovx;
using namespace ovx::test;

// Blanks and leading v's of either case go, the rest is split at the dots, and each part gives its
// number. A part without digits counts as 0, so "1..2" becomes 1, 0, 2 and an empty text becomes a
// single 0.
TEST(UpdateCheck, VersionKeys)
{
    using K = std::vector<long long>;
    const struct {
        QString v;
        K key;
    } rows[] = {
        {QStringLiteral("v1.2.3"), K{1, 2, 3}}, {QStringLiteral("  V2 "), K{2}}, {QStringLiteral("vv1"), K{1}},
        {QStringLiteral("1.2b"), K{1, 2}},      {QStringLiteral("1.b"), K{1, 0}}, {QStringLiteral("1..2"), K{1, 0, 2}},
        {QString(), K{0}},                      {QStringLiteral("0.1.4.7"), K{0, 1, 4, 7}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(_ver_key(r.v), r.key) << r.v.toStdString();
    // Compared as numbers, 9 comes before 10; as text, "1.10" would sort before "1.9".
    EXPECT_LT(_ver_key(QStringLiteral("1.9")), _ver_key(QStringLiteral("1.10")));
    // Vectors compare element by element, and a key that is the beginning of a longer one is the
    // smaller: {1, 2} comes before {1, 2, 0}.
    EXPECT_LT(_ver_key(QStringLiteral("1.2")), _ver_key(QStringLiteral("1.2.0")));
}

using UpdateService = ServiceTest;

// An offer needs a server key strictly greater than the local one. An empty local version has the
// key {0}, so 0.1 with {0, 1} is offered while 0 with {0} is not.
TEST_F(UpdateService, Manifests)
{
    const struct {
        const char* name;
        Json manifest;
        QString local;
        std::optional<QString> offered;  // the offered version
    } rows[] = {
        {"newer by a longer key", Json{{"version", "1.2.0"}}, QStringLiteral("1.2"), QStringLiteral("1.2.0")},
        {"same key, other text", Json{{"version", "v1.2"}}, QStringLiteral("1.2"), std::nullopt},
        {"same text", Json{{"version", "0.1.4.7"}}, QStringLiteral("0.1.4.7"), std::nullopt},
        {"older", Json{{"version", "0.1.4"}}, QStringLiteral("0.1.4.7"), std::nullopt},
        {"empty server version", Json{{"version", ""}}, QStringLiteral("1"), std::nullopt},
        {"no version", Json{{"url", "x"}}, QStringLiteral("1"), std::nullopt},
        {"empty local: 0.1 offered", Json{{"version", "0.1"}}, QString(), QStringLiteral("0.1")},
        {"empty local: 0 not offered", Json{{"version", "0"}}, QString(), std::nullopt},
        {"blanks trimmed", Json{{"version", " 0.1.5.0 "}}, QStringLiteral("0.1.4.7"), QStringLiteral("0.1.5.0")},
    };
    for (const auto& r : rows) {
        {
            // The inner block ends the lock before check_update sends its request, so it is not
            // held while the service answers.
            std::lock_guard lk(state.mu);
            state.manifest = r.manifest;
        }
        const auto info = check_update(r.local);
        EXPECT_EQ(info ? std::optional<QString>(info->version) : std::nullopt, r.offered) << r.name;
    }
}

TEST_F(UpdateService, InfoFieldsAndBadManifests)
{
    // A size given as text becomes a number, the blanks around upcoming are kept, and the unknown
    // key "other" does not reach the map.
    state.manifest = Json{{"version", "2.0"}, {"url", "https://x/setup"}, {"size", "123"}, {"sha256", "ab"},
                          {"notes", "n"}, {"upcoming", " u "}, {"other", 1}};
    auto info = check_update(QStringLiteral("1.0"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->to_map(), (QVariantMap{{"version", "2.0"}, {"url", "https://x/setup"}, {"size", 123},
                                           {"sha256", "ab"}, {"notes", "n"}, {"upcoming", " u "}}));

    state.manifest = Json{{"version", "2.0"}, {"size", nullptr}};
    info = check_update(QStringLiteral("1.0"));
    ASSERT_TRUE(info);
    // A null size reads as 0 and a missing url as an empty text; neither stops the offer.
    EXPECT_EQ(info->size, 0);
    EXPECT_EQ(info->url, QString());

    state.manifest = Json{{"version", "2.0"}, {"size", "12.5"}};
    // Text is accepted as a size when it is a whole number, as "123" above; "12.5" is an error.
    // Unlike a failed request, a bad manifest throws out of check_update too.
    EXPECT_THROW(check_update(QStringLiteral("1.0")), ValueError);
    state.manifest = Json::array({1});
    EXPECT_THROW(check_update(QStringLiteral("1.0")), ValueError);

    // A failed request: none for the start-up check, the failure itself for
    // the one the operator asked for.
    fake.script("GET", "/api/version", {FakeReply::error(500, QStringLiteral("x"))});
    EXPECT_EQ(check_update(QStringLiteral("1.0")), std::nullopt);
    // The four manifests above took one request each and the failed check one more: 4 + 1 = 5, so
    // a 500 is not tried again.
    EXPECT_EQ(fake.count("/api/version"), 5);
    fake.script("GET", "/api/version", {FakeReply::error(500, QStringLiteral("x"))});
    try {
        (void)fetch_update(QStringLiteral("1.0"));
        ADD_FAILURE() << "no failure";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.status(), 500);
    }
}

namespace {

// Copies of a box's texts, taken while it is open, so the test can compare them after the box
// itself is gone.
struct SeenBox {
    QString title;
    QString text;
    QString info;
    QStringList buttons;
};

// Runs the interactive check and answers each box with the button named
// `answer` (or the first); returns the boxes seen once the worker is done.
std::vector<SeenBox> run_flow(const QString& local, const QString& answer)
{
    std::vector<SeenBox> seen;
    // Called for each box the flow opens. It fills the local seen by reference and therefore must
    // be unset before this function returns.
    detail::update_box_hook = [&](QMessageBox& box) {
        SeenBox s{box.windowTitle(), box.text(), box.informativeText(), {}};
        QAbstractButton* pick = nullptr;
        // The first button is taken to begin with, and a later one replaces it when its text
        // matches. With 立即更新 and 关闭 on offer and the answer 关闭, pick moves from the first to the
        // second.
        for (QAbstractButton* b : box.buttons()) {
            s.buttons << b->text();
            if (!pick || b->text() == answer)
                pick = b;
        }
        seen.push_back(s);
        // The click waits for the next turn of the event loop, after the hook has returned to the
        // code that opens the box. The button is the timer's context, so the click is dropped if
        // the button is destroyed first.
        if (pick)
            QTimer::singleShot(0, pick, [pick] { pick->click(); });
        else  // a box whose only button comes when it shows
            QTimer::singleShot(0, &box, [b = &box] { b->accept(); });
    };
    QWidget parent;
    // The pointer turns null when the worker object is deleted, which is how the loop below learns
    // that the check is over.
    QPointer<ApiWorker> w = check_update_flow(&parent, local);
    EXPECT_EQ(parent.property("_upd_flow_w").value<QObject*>(), static_cast<QObject*>(w.data()));
    QElapsedTimer t;
    t.start();
    // Waits for both the worker's end and at least one recorded box. The time limit lets a flow
    // that hangs fail in the caller's checks instead of blocking the run.
    while ((w || seen.empty()) && t.elapsed() < test_limit_ms(30000))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    detail::update_box_hook = nullptr;
    // The "checking" box never outlives the answer.
    for (QMessageBox* b : parent.findChildren<QMessageBox*>())
        EXPECT_FALSE(b->isVisible() && b->text() == QStringLiteral("正在检查更新…"));
    return seen;
}

}  // namespace

TEST_F(UpdateService, InteractiveFlowBoxes)
{
    state.manifest = Json{{"version", "0.1.4.7"}};
    auto seen = run_flow(QStringLiteral("0.1.4.7"), {});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("检查更新"));
    EXPECT_EQ(seen[0].text, QStringLiteral("已是最新版本 ✅"));

    state.manifest = Json{{"version", "0.1.5.0"}, {"notes", "A"}, {"upcoming", "B"}};
    // The answer is named because the default, the first button, would be 立即更新 and accept the
    // update.
    seen = run_flow(QStringLiteral("0.1.4.7"), QStringLiteral("关闭"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("新版本可用"));
    EXPECT_EQ(seen[0].text, QStringLiteral("发现新版本 v0.1.5.0"));
    EXPECT_EQ(seen[0].info, QStringLiteral("A\n\n【下一版预告】\nB"));
    EXPECT_EQ(seen[0].buttons, (QStringList{QStringLiteral("立即更新"), QStringLiteral("关闭")}));

    // The manifest's words without directional controls.
    state.manifest = Json{{"version", "0.1.5.0"}, {"notes", "修复\u202egpj.exe"}, {"upcoming", "下一\u2066版\u2069"}};
    seen = run_flow(QStringLiteral("0.1.4.7"), QStringLiteral("关闭"));
    ASSERT_EQ(seen.size(), 1u);
    // U+202E makes the text after it display reversed, so "gpj.exe" would read as "exe.jpg". The
    // controls are removed and the letters stay in their stored order.
    EXPECT_EQ(seen[0].info, QStringLiteral("修复gpj.exe\n\n【下一版预告】\n下一版"));

    state.manifest = Json{{"version", "0.1.5.0"}, {"notes", ""}, {"upcoming", "   "}};
    seen = run_flow(QStringLiteral("0.1.4.7"), QStringLiteral("关闭"));
    ASSERT_EQ(seen.size(), 1u);
    // Empty notes give way to the general sentence, and an upcoming text of nothing but blanks
    // adds no heading.
    EXPECT_EQ(seen[0].info, QStringLiteral("建议更新以获得最新功能与修复。"));

    // A manifest the check cannot read is no "up to date".
    state.manifest = Json{{"version", "0.1.5.0"}, {"size", "12.5"}};
    seen = run_flow(QStringLiteral("0.1.4.7"), {});
    ASSERT_EQ(seen.size(), 1u);
    // The version here is newer, but the unreadable size fails the whole check, so no offer
    // appears either.
    EXPECT_EQ(seen[0].text, QStringLiteral("检查更新失败：服务器的回复无法识别（可能正在维护），请稍后再试"));
    EXPECT_TRUE(seen[0].info.startsWith(QStringLiteral("详情："))) << seen[0].info.toStdString();
}

namespace {

// The address of a port nobody listens on.
QString closed_port_origin()
{
    // Port 0 lets the system choose a free port. Its number is read into the text before the
    // socket closes, and later connections to it are refused.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("https://127.0.0.1:%1").arg(s.serverPort());  // closed when s goes
}

}  // namespace

// With the service out of reach the operator's check says that it failed and
// why, never "up to date"; a silent host is told within the check's own
// time-out, not the general one, and one that trickles its manifest within
// the call's deadline.
TEST_F(UpdateService, UnreachableServiceIsNoUpToDate)
{
    const QString refused = QStringLiteral("检查更新失败：服务器拒绝连接（可能被防火墙 / 安全软件拦了）");
    const struct {
        const char* name;
        // Run inside the loop rather than while the table is built, so each row's configuration is
        // in force for its own flow.
        std::function<void()> arrange;
        QString text;
        QString detail_head;
        QString detail_tail;
    } rows[] = {
        {"closed port",
         [&] { configure_service(ServiceConfig{closed_port_origin(), fake.ca_file()}); }, refused,
         QStringLiteral("详情：connection refused: "), {}},
        {"silent host",
         [&] {
             // The row before left the client pointed at the closed port, so the fake's address
             // has to be set again.
             configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
             fake.script("GET", "/api/version", {FakeReply::silence(), FakeReply::silence()});
         },
         // reached, then silent: no connection problem
         QStringLiteral("检查更新失败：服务器连上了，却一直没有回话（可能正忙或出了故障）"),
         // the check's own time-out, not the general 15 s
         QStringLiteral("详情：timed out: "), QStringLiteral(" for 5 s after the connection was made)")},
        {"a manifest that comes one byte a second",
         [&] {
             // More than 200 bytes at one a second would take over three minutes, yet no pause
             // reaches the 5 s time-out. What ends this call is the 3 s deadline on the whole of
             // it.
             ServiceConfig cfg{fake.origin(), fake.ca_file()};
             cfg.call_deadline_s = 3;
             configure_service(cfg);
             FakeReply trickle = FakeReply::json(Json{{"version", "0.1.5.0"}, {"notes", std::string(200, 'n')}});
             trickle.chunk_bytes = 1;
             trickle.chunk_delay_ms = 1000;
             fake.script("GET", "/api/version", {trickle});
         },
         QStringLiteral("检查更新失败：服务器回复太慢，已放弃等待，请稍后再试"),
         QStringLiteral("详情：too slow: no whole reply from 127.0.0.1 within 3 s"), {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        r.arrange();
        const auto seen = run_flow(QStringLiteral("0.1.4.7"), {});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, QStringLiteral("检查更新"));
        EXPECT_EQ(seen[0].text, r.text);
        // Start and end are compared separately because the text between them is not fixed by the
        // table; a row without a tail accepts whatever ending comes.
        EXPECT_TRUE(seen[0].info.startsWith(r.detail_head)) << seen[0].info.toStdString();
        EXPECT_TRUE(seen[0].info.endsWith(r.detail_tail)) << seen[0].info.toStdString();
    }
}
