// The account menu, the change-password dialog and the account flows
// (top-up terms, log-out, deletion) against the stand-in service, answered
// through the faces' seams.
#include "modules/account/page/acct_menu.h"
#include "modules/account/page/call_wait.h"
#include "modules/account/page/change_password.h"
#include "modules/account/page/login_dialog.h"

#include "common/values.h"
#include "faces_fixture.h"
#include "platform/shell.h"
#include "ui/widgets/bounded_text.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace ovx;
using namespace ovx::test;

namespace {

// Flattens a menu to one string per action, in menu order, with "—" for a separator. One list
// comparison then covers texts, order and separators together.
QStringList entries(QMenu& m)
{
    QStringList out;
    for (QAction* a : m.actions())
        out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
}

}  // namespace

using AccountMenuTest = FacesTest;

// Calls build_acct_menu() directly with a hand-made view, so neither the token file nor the
// service takes part. Each row gives a view and the complete menu expected for it.
TEST_F(AccountMenuTest, EntriesByModeLoginAndBalance)
{
    const DownloadedInstaller inst{QStringLiteral("0.1.5.0"), QStringLiteral("/tmp/u/Setup-Orlavex-v0.1.5.0.exe"), 10};
    // menu holds the whole expected list, head line included; what labels the row in a failure
    // message. A nullopt balance means that none is known, which is not the same as 0.
    struct Case {
        const char* what;
        const char* mode;
        const char* token;
        std::optional<double> balance;
        bool installer;
        QStringList menu;
    };
    // The entries shared by both modes. tail[0] stands before the place of the installer entry,
    // the other two after it, so the separator is the last item in owner mode.
    const QString tail[] = {QStringLiteral("🔄 检查更新"), QStringLiteral("📖 帮助与反馈"), QStringLiteral("—")};
    // Builds the expected list from the three choices that shape the menu. With logged false, user
    // true and with_inst false it gives seven items: head, separator, top-up, update check, help,
    // separator, log-in. With user false the top-up, account and log-in entries are all absent.
    auto in = [&](const QString& head, bool logged, bool user, bool with_inst) {
        QStringList l{head, QStringLiteral("—")};
        if (user) {
            l << QStringLiteral("⚡ 充值");
            if (logged)
                l << QStringLiteral("🔑 修改密码") << QStringLiteral("🗑 注销账号");
        }
        l << tail[0];
        if (with_inst)
            l << QStringLiteral("⬆ 安装已下载的 v0.1.5.0");
        l << tail[1] << tail[2];
        if (user)
            l << (logged ? QStringLiteral("↪ 退出登录 / 切换账号") : QStringLiteral("↪ 登录"));
        return l;
    };
    // The ideographic space between the name and the login state, built from its code point
    // because it is hard to tell from an ordinary space in source text.
    const QString sp(QChar(0x3000));
    // The token alone decides the login: "name only" has a user name and a balance of 5 but an
    // empty token, and still shows the logged-out head. A balance of 0 is printed, while nullopt
    // gives "✓ 已登录". Numbers keep six significant digits, so 100.0 becomes 100 and 1234567 becomes
    // 1.23457e+06. Without a user name the space follows the icon directly.
    const Case cases[] = {
        {"owner", "owner", R"({"token": "t", "username": "小林"})", 3.0, true, in("👑 站长模式", true, false, true)},
        {"owner, no installer", "owner", "", std::nullopt, false, in("👑 站长模式", true, false, false)},
        {"logged out", "user", "", std::nullopt, false, in("👤 未登录", false, true, false)},
        {"name only", "user", R"({"token": "", "username": "小林"})", 5.0, true, in("👤 未登录", false, true, true)},
        {"no balance", "user", R"({"token": "t", "username": "小林"})", std::nullopt, false,
         in("👤 小林" + sp + "✓ 已登录", true, true, false)},
        {"balance 0", "user", R"({"token": "t", "username": "小林"})", 0.0, false, in("👤 小林" + sp + "余额 0", true, true, false)},
        {"balance 12.5", "user", R"({"token": "t", "username": "小林"})", 12.5, false,
         in("👤 小林" + sp + "余额 12.5", true, true, false)},
        {"balance 100.0", "user", R"({"token": "t", "username": "小林"})", 100.0, false,
         in("👤 小林" + sp + "余额 100", true, true, false)},
        {"balance 1234567", "user", R"({"token": "t", "username": "小林"})", 1234567.0, true,
         in("👤 小林" + sp + "余额 1.23457e+06", true, true, true)},
        {"no user name", "user", R"({"token": "t"})", 8.0, false, in("👤 " + sp + "余额 8", true, true, false)},
    };
    QWidget parent;
    for (const Case& c : cases) {
        AccountView v;
        v.mode = QString::fromLatin1(c.mode);
        // An empty string is not a JSON document and cannot be parsed, so a default Json stands
        // for the missing token.
        v.token = *c.token ? Json::parse(c.token) : Json();
        v.balance = c.balance;
        // The returned menu is owned here and deleted at the end of each round, before parent
        // goes; a QObject deleted first takes itself off its parent's list of children.
        std::unique_ptr<QMenu> m(build_acct_menu(&parent, v, c.installer ? std::optional(inst) : std::nullopt, "0.1.4.7"));
        EXPECT_EQ(entries(*m), c.menu) << c.what;
        // The head line is a label, not a command, so it must be disabled in both modes.
        EXPECT_FALSE(m->actions().first()->isEnabled()) << c.what;
    }
}

// Runs acct_menu() as a whole, with menu_pick standing in for the user's click. Each block sets
// pick, opens the menu once and looks at what the chosen entry did.
TEST_F(AccountMenuTest, EntriesReachTheirActions)
{
    QWidget parent;
    QPushButton chip(&parent);
    std::vector<std::pair<QString, QString>> installs;
    // The version given to acct_menu() must reach the search unchanged, as the search has nothing
    // else here to compare a downloaded installer with.
    face_seams().find_downloaded = [](const QString& v) -> std::optional<DownloadedInstaller> {
        EXPECT_EQ(v, QStringLiteral("0.1.4.7"));
        return DownloadedInstaller{QStringLiteral("0.1.5.0"), QStringLiteral("/u/Setup-Orlavex-v0.1.5.0.exe"), 1};
    };
    // Records the request instead of starting an installer. The window passed on must be the
    // menu's parent, not the chip button.
    face_seams().ask_install = [&](QWidget* p, const QString& path, const QString& ver) {
        EXPECT_EQ(p, &parent);
        installs.emplace_back(path, ver);
    };
    QString pick;
    QStringList seen;
    // Plays the user: notes what the menu shows, then returns the action whose text equals pick,
    // or nullptr when there is none, as for a menu that was dismissed. pick and seen are captured
    // by reference, so later blocks change the choice without installing the seam again.
    face_seams().menu_pick = [&](QMenu& m) -> QAction* {
        seen = entries(m);
        for (QAction* a : m.actions())
            if (a->text() == pick)
                return a;
        return nullptr;
    };
    // The match is on the full text, so this also checks that the version in the entry is the one
    // find_downloaded returned.
    pick = QStringLiteral("⬆ 安装已下载的 v0.1.5.0");
    acct_menu(&parent, &chip, QStringLiteral("0.1.4.7"));
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0], std::pair(QStringLiteral("/u/Setup-Orlavex-v0.1.5.0.exe"), QStringLiteral("0.1.5.0")));
    EXPECT_EQ(seen.first(), QStringLiteral("👤 未登录"));

    // A search that fails only leaves the entry out.
    face_seams().find_downloaded = [](const QString&) -> std::optional<DownloadedInstaller> {
        // The exception has to be caught inside acct_menu(); otherwise it would leave the call
        // below and end the test.
        throw std::runtime_error("update folder unreadable");
    };
    // No entry is meant to run here: an empty pick equals at most the empty text of a separator.
    // The list noted in seen is what counts.
    pick.clear();
    acct_menu(&parent, &chip, QStringLiteral("0.1.4.7"));
    EXPECT_FALSE(seen.join('|').contains(QStringLiteral("安装已下载")));

    // The help entry opens the home page in the browser.
    TempDir d;
    const QString log = d.file("opened.txt");
    const QString opener = d.write("opener.sh", ("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n").toUtf8());
    // A freshly written file is not executable, and the script has to be run as a program.
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    platform::set_opener_for_tests(opener);
    pick = QStringLiteral("📖 帮助与反馈");
    acct_menu(&parent, &chip, QStringLiteral("0.1.4.7"));
    // Put back before the assertion below, since a failing ASSERT leaves the test at once and the
    // script would stay the opener for the tests that follow.
    platform::set_opener_for_tests(QStringLiteral("xdg-open"));
    // The script runs as a process of its own and may finish after acct_menu() has returned. The
    // newline ends the printed line, so once it is there the address before it is complete.
    ASSERT_TRUE(wait_until([&] { return read_all(log).contains("\n"); }));
    EXPECT_EQ(QString::fromUtf8(read_all(log)).trimmed(), HOME_URL);
}

// Covers the text of the top-up box and where its contact line comes from: the local configuration
// file, with a fixed sentence when that gives nothing usable.
TEST_F(AccountMenuTest, TopUpTerms)
{
    const QString golden = QStringLiteral(
        "充值档位（1 元 = 1 积分）：\n"
        "\u300010 元 → 10 积分\n\u300050 元 → 50 积分\n\u3000100 元 → 100 积分\n\u3000200 元 → 200 积分\n"
        "\u3000500 元 → 500 积分\n\u30001000 元 → 1000 积分\n\u30002000 元 → 2000 积分\n\n"
        "支付方式多样，联系作者时说明所选档位即可。\n到账后余额自动更新（本页 60 秒内刷新）。\n\n联系作者：");
    struct Case {
        const char* config;
        const char* contact;
    };
    // No file, no contact key and a contact of nothing but blanks all give the fallback sentence.
    // A real contact is trimmed at both ends, ideographic spaces included, while the space inside
    // "微信 abc" stays.
    const Case cases[] = {
        {"", "请通过购买渠道联系作者"},
        {R"({"mode": "user"})", "请通过购买渠道联系作者"},
        {R"({"contact": " \u3000 "})", "请通过购买渠道联系作者"},
        {R"({"contact": "  微信 abc\u3000"})", "微信 abc"},
    };
    QWidget parent;
    for (const Case& c : cases) {
        // Each row starts without a configuration file, so nothing from the row before can be
        // read; an empty config means that the file stays absent.
        QFile::remove(QDir(data_dir()).filePath("config.json"));
        if (*c.config)
            dir.write("video_data/config.json", c.config);
        // Cleared for each row, so that boxes[0] is the box of this very call.
        boxes.clear();
        recharge_info_flow(&parent);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("充值"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("选择档位，联系作者完成充值"));
        EXPECT_EQ(boxes[0].info, golden + QString::fromUtf8(c.contact)) << c.config;
        EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    }
    // Rates and tiers other than the built-in ones show that the points are worked out: 3 × 1.5 =
    // 4.5 and 7 × 1.5 = 10.5, with the fraction kept.
    TopUpTerms t{{3, 7}, 1.5, QStringLiteral("x")};
    EXPECT_EQ(recharge_info_text(t),
              QStringLiteral("充值档位（1 元 = 1.5 积分）：\n\u30003 元 → 4.5 积分\n\u30007 元 → 10.5 积分\n\n"
                             "支付方式多样，联系作者时说明所选档位即可。\n到账后余额自动更新（本页 60 秒内刷新）。\n\n联系作者：x"));
    // The terms are put together locally; opening the box must not cost a request.
    EXPECT_EQ(fake.requests().size(), 0u);
}

// Backs out of the log-out twice, then goes through with it, then repeats it without a follower.
// The counters run through the whole test, so the later numbers are totals.
TEST_F(AccountMenuTest, LogOut)
{
    const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("pw"));
    QWidget window;
    // The generation page's account controls follow every change of the login.
    int refreshed = 0;
    const auto follow = [&] { ++refreshed; };
    int logins = 0;
    // Turns every dialog away and counts those that are login dialogs; the cast gives nullptr for
    // other types, which adds 0. The log-out must hold even when the login offered after it is
    // declined.
    face_seams().dialog = [&](QDialog& d) {
        logins += qobject_cast<LoginDialog*>(&d) != nullptr;
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    const QByteArray before = read_all(token_path());
    // An empty answer stands for a box closed without choosing a button, which must count as a
    // refusal just like "取消".
    for (const char* answer : {"取消", ""}) {
        answers = {QString::fromUtf8(answer)};
        EXPECT_FALSE(logout_flow(&window, follow)) << answer;
        // Compares the bytes of the file, so even a harmless rewrite of the same login would have
        // to come out identical.
        EXPECT_EQ(read_all(token_path()), before);
    }
    // boxes has not been cleared, so index 0 is the box of the first refusal above.
    EXPECT_EQ(boxes[0].title, QStringLiteral("退出登录"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("退出当前账号？"));
    EXPECT_EQ(boxes[0].info, QStringLiteral("退出后需要重新登录（记住的密码会预填，可直接改账号切换）。"));
    EXPECT_EQ(boxes[0].buttons, (QStringList{QStringLiteral("退出"), QStringLiteral("取消")}));

    // A known balance is set first, so that finding none afterwards shows that the log-out dropped
    // it.
    set_cached_balance(50);
    answers = {QStringLiteral("退出")};
    EXPECT_TRUE(logout_flow(&window, follow));  // true although the login was cancelled
    EXPECT_EQ(logins, 1);
    // A total over the three calls so far, the two refused ones included.
    EXPECT_EQ(refreshed, 2);
    // The file stays, with its token emptied and auto_login off; the user name remains for the
    // next login. The comparison is exact, so key order and spacing count too.
    EXPECT_EQ(read_all(token_path()), R"({"token": "", "username": "op", "auto_login": false})");
    EXPECT_FALSE(cached_balance());
    EXPECT_EQ(fake.count("/api/me"), 0);  // no token left to check

    // Called without a follower, as the page itself calls it: nothing else follows.
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    answers = {QStringLiteral("退出")};
    EXPECT_TRUE(logout_flow(&window));
    // Still the total from before: the default follower must not reach the one passed in earlier.
    EXPECT_EQ(refreshed, 2);
}

// Takes the deletion through its outcomes in order: backed out, refused, unclear, done, and asked
// without a login. The order matters, as the first three must leave the same token file that the
// fourth removes.
TEST_F(AccountMenuTest, DeleteAccount)
{
    QWidget window;
    // The generation page's account controls follow every change of the login.
    int refreshed = 0;
    const auto follow = [&] { ++refreshed; };
    int logins = 0;
    face_seams().dialog = [&](QDialog& d) {
        logins += qobject_cast<LoginDialog*>(&d) != nullptr;
        return int(QDialog::Rejected);
    };
    // What the confirmation input returns: nullopt for a cancelled input, otherwise the typed
    // text. The seam reads it by reference, so each step sets it before calling the flow.
    std::optional<QString> typed;
    int asked = 0;
    face_seams().get_text = [&](QWidget*, const QString& title, const QString& label) {
        ++asked;
        EXPECT_EQ(title, QStringLiteral("注销账号"));
        EXPECT_EQ(label, QStringLiteral("请输入「确认注销」以执行（不可恢复）："));
        return typed;
    };
    const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    const QByteArray before = read_all(token_path());

    // answer is the button of the first box, "" for a closed one; typed is what the input would
    // return if it were reached.
    struct Backout {
        const char* what;
        const char* answer;
        std::optional<QString> typed;
    };
    // The first two rows carry the right words, so the button alone has to stop them. The last
    // shows that a space inside the phrase is not forgiven, unlike blanks around it.
    const Backout backouts[] = {
        {"算了", "算了", QStringLiteral("确认注销")},
        {"box closed", "", QStringLiteral("确认注销")},
        {"input cancelled", "继续注销", std::nullopt},
        {"a word short", "继续注销", QStringLiteral("确认")},
        {"something else", "继续注销", QStringLiteral("确认 注销")},
    };
    for (const Backout& b : backouts) {
        answers = {QString::fromUtf8(b.answer)};
        typed = b.typed;
        EXPECT_FALSE(delete_account_flow(&window, follow)) << b.what;
        EXPECT_EQ(read_all(token_path()), before) << b.what;
    }
    // Two of the five rows end at the first box, so the input is opened for the other three: 5 − 2
    // = 3.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(fake.count("/api/delete_account"), 0);
    EXPECT_EQ(boxes[0].title, QStringLiteral("注销账号"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("⚠ 确定要注销账号吗？"));
    EXPECT_EQ(boxes[0].info, QStringLiteral("注销后将删除账号与全部记录，不可恢复；\n未消费的积分请联系作者返还。"));
    EXPECT_EQ(boxes[0].buttons, (QStringList{QStringLiteral("继续注销"), QStringLiteral("算了")}));
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);

    // Refused by the service: the warning with its message, the token kept.
    set_cached_balance(7);
    fake.script("POST", "/api/delete_account", {FakeReply::error(400, QStringLiteral("确认文字不对"))});
    boxes.clear();
    answers = {QStringLiteral("继续注销")};
    // Blanks around the phrase, ideographic ones too, are accepted. The request is checked below
    // to carry the bare words, so they are trimmed before sending.
    typed = QStringLiteral(" 确认注销\u3000");
    EXPECT_FALSE(delete_account_flow(&window, follow));
    // One box asks, the second reports the outcome; the confirmation input goes through its own
    // seam and is not counted here.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral("注销失败"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("账号没有注销：确认文字不对"));
    EXPECT_EQ(boxes[1].info, QString());
    EXPECT_EQ(boxes[1].icon, QMessageBox::Warning);
    EXPECT_EQ(read_all(token_path()), before);
    EXPECT_EQ(cached_balance(), 7.0);
    EXPECT_EQ(fake.requests_to("/api/delete_account").back().json().value(), Json({{"confirm", "确认注销"}}));
    // A server error may come after the deletion was made: no failure, and
    // the login stays.
    fake.script("POST", "/api/delete_account", {FakeReply::text("<html>busy</html>", 502)});
    boxes.clear();
    answers = {QStringLiteral("继续注销")};
    EXPECT_FALSE(delete_account_flow(&window, follow));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral("注销账号"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("没等到服务器的确切回复。"));
    // The details come from the HTTP status; the HTML body of the reply is not shown to the user.
    EXPECT_EQ(boxes[1].info, QStringLiteral("账号可能已经注销，也可能没有：稍后登录一下就知道了。本机的登录先留着。\n"
                                            "详情：HTTP Error 502: Bad Gateway"));
    EXPECT_EQ(read_all(token_path()), before);

    // Brings back the working handlers in place of the scripted replies, so this call really
    // removes the account from state. typed still holds the phrase accepted before.
    install_service_routes(fake, state);
    boxes.clear();
    answers = {QStringLiteral("继续注销")};
    EXPECT_TRUE(delete_account_flow(&window, follow));  // true although the login was cancelled
    // The file goes altogether, whereas a log-out keeps it with the user name: there is no account
    // left to log in to.
    EXPECT_FALSE(QFile::exists(token_path()));
    EXPECT_FALSE(state.accounts.count(QStringLiteral("op")));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral("已注销"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("账号已注销，剩余积分请联系作者返还。\n请重新登录或注册新账号。"));
    EXPECT_EQ(boxes[1].icon, QMessageBox::Information);
    EXPECT_EQ(logins, 1);
    // Also a total for the whole test: the backed-out, refused and unclear attempts above are
    // included in it.
    EXPECT_EQ(refreshed, 2);

    // Without a stored login the service is not asked.
    boxes.clear();
    // The token file is gone since the step before, so the same answers now end in the "not
    // deleted" wording with the missing login as its reason.
    answers = {QStringLiteral("继续注销")};
    EXPECT_FALSE(delete_account_flow(&window, follow));
    EXPECT_EQ(boxes.back().text, QStringLiteral("账号没有注销：未登录"));
}

using ChangePasswordTest = FacesTest;

// Feeds lists of tries to the dialog, several of them within one opening, because a refusal must
// leave it usable for the next attempt. tries and msgs are shared with the seam by reference and
// set anew before each opening.
TEST_F(ChangePasswordTest, RefusalsAndSuccess)
{
    const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("old-pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    struct Try {
        const char* old_pw;
        const char* new_pw;
        const char* new2;
        std::optional<FakeReply> reply;  // a scripted answer of "/password"
        const char* msg;                 // after "确定"; "" for none
    };
    std::vector<Try> tries;
    QStringList msgs;
    int requests_before = 0;
    // Takes the place of the dialog's own event loop: fills in the fields, clicks "确定", waits for
    // the outcome and notes the message, once per try. Its return value is what the caller gets as
    // the dialog's result.
    face_seams().dialog = [&](QDialog& d) {
        auto field = [&](const char* n) { return d.findChild<QLineEdit*>(QString::fromLatin1(n)); };
        EXPECT_EQ(d.windowTitle(), QStringLiteral("修改密码"));
        EXPECT_EQ(field("ed_new")->echoMode(), QLineEdit::Password);
        for (const Try& t : tries) {
            // A scripted reply stays out of tries that have none: those get the working handlers
            // installed again, which check the old password against state.
            if (t.reply)
                fake.script("POST", "/api/password", {*t.reply});
            else
                install_service_routes(fake, state);
            field("ed_old")->setText(QString::fromUtf8(t.old_pw));
            field("ed_new")->setText(QString::fromUtf8(t.new_pw));
            field("ed_new2")->setText(QString::fromUtf8(t.new2));
            auto* okb = d.findChild<QPushButton*>(QStringLiteral("okb"));
            okb->click();
            // The change goes out on a worker; the dialog waits for its answer.
            EXPECT_TRUE(wait_until([&] { return okb->isEnabled() || d.result() == QDialog::Accepted; }));
            msgs << d.findChild<QLabel*>(QStringLiteral("msg"))->text();
            // An accepted dialog is finished, so any tries left in the list are not made.
            if (d.result() == QDialog::Accepted)
                break;
        }
        return d.result();
    };
    // The first row is refused by the dialog itself. The last three are refusals whose body has no
    // usable text: HTML, nothing at all, and a detail that is a number. All three fall back to the
    // general "修改失败".
    tries = {
        {"old-pw", "abc", "abd", std::nullopt, "两次输入的新密码不一致"},
        {"x", "", "", std::nullopt, "原密码不对"},  // equal but empty: the service decides
        {"old-pw", "n", "n", FakeReply::text("<html>oops</html>", 400), "修改失败"},
        {"old-pw", "n", "n", FakeReply::text("", 400), "修改失败"},
        {"old-pw", "n", "n", FakeReply::json({{"detail", 3}}, 400), "修改失败"},
    };
    requests_before = fake.count("/api/password");
    QWidget parent;
    EXPECT_FALSE(show_change_password(&parent));  // every try failed; the box is closed
    EXPECT_EQ(msgs, (QStringList{"两次输入的新密码不一致", "原密码不对", "修改失败", "修改失败", "修改失败"}));
    // Five tries but four requests: the two differing new passwords never leave the dialog.
    EXPECT_EQ(fake.count("/api/password") - requests_before, 4);
    EXPECT_TRUE(is_logged_in());

    // Several failures, then a success in one dialog: true, the login gone.
    msgs.clear();
    // The spaces around the new password belong to it. Unlike the confirmation phrase of a
    // deletion it is not trimmed, and the stored password below is compared with both spaces in
    // place.
    tries = {{"wrong", " new pw ", " new pw ", std::nullopt, "原密码不对"},
             {"old-pw", " new pw ", " new pw ", std::nullopt, ""}};
    EXPECT_TRUE(show_change_password(&parent));
    EXPECT_EQ(state.accounts[QStringLiteral("op")].password, QStringLiteral(" new pw "));
    EXPECT_FALSE(QFile::exists(token_path()));

    // No login: "网络异常：未登录", nothing sent; offline: the failure's text.
    msgs.clear();
    const int sent = fake.count("/api/password");
    // The file with the login was removed by the success above, so this try has no token to send.
    tries = {{"a", "b", "b", std::nullopt, ""}};
    EXPECT_FALSE(show_change_password(&parent));
    EXPECT_EQ(msgs, QStringList{QStringLiteral("网络异常：未登录")});
    EXPECT_EQ(fake.count("/api/password"), sent);

    // Any token that is not empty will do, since the request never reaches the service.
    ASSERT_TRUE(save_token(QStringLiteral("t"), QStringLiteral("op"), true));
    // Points the calls at a loopback port where no service is expected, so connecting fails; the
    // certificate file plays no part before that.
    configure_service(ServiceConfig{QStringLiteral("https://127.0.0.1:1"), fake.ca_file()});
    msgs.clear();
    EXPECT_FALSE(show_change_password(&parent));
    ASSERT_EQ(msgs.size(), 1);
    EXPECT_TRUE(msgs[0].startsWith(QStringLiteral("网络异常："))) << msgs[0].toStdString();
    // The prefix "网络异常：" is five characters long, so anything longer means that a reason follows
    // it.
    EXPECT_GT(msgs[0].size(), 5);
    EXPECT_TRUE(is_logged_in());
}

// A refusal makes the dialog as tall as its words need, up to a bound: a
// long one is shown whole, one of a thousand lines scrolls, and the buttons
// stay inside the dialog and the dialog inside the screen.
TEST_F(ChangePasswordTest, RefusalsOfAnyLengthKeepTheButtonsOnTheScreen)
{
    const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("old-pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    // 29 repeats of a ten-character phrase and an ending of 16 give 306 characters: several lines
    // once wrapped, yet within the bound that needs no scrolling.
    QString long_detail;
    for (int i = 0; i < 29; ++i)
        long_detail += QStringLiteral("旧密码校验没有通过，");
    long_detail += QStringLiteral("请确认后再试 (code 42)");
    // A thousand separate lines, far more than fit on a screen, so the area has to stop growing
    // and scroll.
    QStringList lines;
    for (int i = 1; i <= 1000; ++i)
        lines << QStringLiteral("第 %1 行：密码不符合规则。").arg(i);
    const struct {
        const char* name;
        QString detail;
        bool scrolls;
    } rows[] = {{"300 characters", long_detail, false}, {"1,000 lines", lines.join('\n'), true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fake.script("POST", "/api/password", {FakeReply::error(400, row.detail)});
        // The measurements are taken inside the seam, while the dialog is laid out and shown, and
        // are compared after show_change_password() has returned.
        struct Seen {
            QString text;
            int start_h = 0, dialog_h = 0, area_h = 0, area_max = 0;
            bool bar = false, msg_inside = false, buttons_inside = false, on_screen = false;
        } seen;
        face_seams().dialog = [&](QDialog& d) {
            // The seam replaces the call that would have shown the dialog. Without this the
            // layouts would not be worked out and isVisible() of the scroll bar would be false in
            // both rows.
            d.show();
            QApplication::processEvents();
            // The height before any refusal, against which the growth is measured.
            seen.start_h = d.height();
            d.findChild<QLineEdit*>(QStringLiteral("ed_old"))->setText(QStringLiteral("old-pw"));
            d.findChild<QLineEdit*>(QStringLiteral("ed_new"))->setText(QStringLiteral("n"));
            d.findChild<QLineEdit*>(QStringLiteral("ed_new2"))->setText(QStringLiteral("n"));
            auto* okb = d.findChild<QPushButton*>(QStringLiteral("okb"));
            okb->click();
            EXPECT_TRUE(wait_until([&] { return okb->isEnabled(); }));
            // The condition never holds, so this simply lets events run for 100 ms; the result is
            // of no interest.
            wait_until([] { return false; }, 100);  // the layouts settle
            auto* msg = d.findChild<QLabel*>(QStringLiteral("msg"));
            auto* area = d.findChild<BoundedText*>();
            auto* btns = d.findChild<QDialogButtonBox*>();
            seen.text = msg->text();
            seen.dialog_h = d.height();
            seen.area_h = area->height();
            seen.area_max = area->max_height();
            seen.bar = area->verticalScrollBar()->isVisible();
            // geometry() is given in the parent's coordinates and rect() in the dialog's own,
            // which agree for a direct child. contains() asks for the whole rectangle, not just a
            // corner.
            seen.msg_inside = d.rect().contains(area->geometry());
            // Lying inside the dialog is not enough: the lower edge of the message must also be
            // above the upper edge of the buttons, or the two would overlap.
            seen.buttons_inside = d.rect().contains(btns->geometry()) && area->geometry().bottom() < btns->geometry().top();
            // Compares heights, not positions: the dialog with its window frame must fit the part
            // of the screen left free by panels.
            seen.on_screen = d.screen()->availableGeometry().height() >= d.frameGeometry().height();
            return int(QDialog::Rejected);
        };
        QWidget parent;
        EXPECT_FALSE(show_change_password(&parent));
        EXPECT_EQ(seen.text, row.detail);
        EXPECT_GT(seen.dialog_h, seen.start_h);
        // Separates the rows: the 306 characters show without a scroll bar, the thousand lines
        // need one.
        EXPECT_EQ(seen.bar, row.scrolls);
        EXPECT_LE(seen.area_h, seen.area_max);
        EXPECT_TRUE(seen.msg_inside);
        EXPECT_TRUE(seen.buttons_inside);
        EXPECT_TRUE(seen.on_screen);
    }
}

// A change whose answer trickles ends within the call's deadline while the
// window answers, saying the password may have changed; closed while it is on
// its way, the call is cancelled, the box says the same, and the login stays.
TEST_F(ChangePasswordTest, ASlowChangeEndsWithItsReasonOrIsClosed)
{
    const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("old-pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    // Sent at one byte a second, a body of over 300 bytes takes more than five minutes. Bytes keep
    // arriving all the while, so a limit on silence alone would not end the call; the limit of 2 s
    // on the whole call has to.
    FakeReply trickle = FakeReply::json({{"ok", true}, {"pad", std::string(300, 'x')}});
    trickle.chunk_bytes = 1;
    trickle.chunk_delay_ms = 1000;
    fake.script("POST", "/api/password", {trickle});
    ServiceConfig cfg{fake.origin(), fake.ca_file()};
    cfg.call_deadline_s = 2;
    configure_service(cfg);
    int ticks = 0;
    // Fires only while the event loop runs, which makes its count a measure of whether the window
    // stayed responsive.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    QString said;
    bool close_early = false;
    face_seams().dialog = [&](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("ed_old"))->setText(QStringLiteral("old-pw"));
        d.findChild<QLineEdit*>(QStringLiteral("ed_new"))->setText(QStringLiteral("new-pw"));
        d.findChild<QLineEdit*>(QStringLiteral("ed_new2"))->setText(QStringLiteral("new-pw"));
        auto* okb = d.findChild<QPushButton*>(QStringLiteral("okb"));
        okb->click();
        // click() returns while the request is still out. The disabled button keeps the same
        // change from being sent a second time meanwhile.
        EXPECT_FALSE(okb->isEnabled());
        EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("msg"))->text(), QStringLiteral("正在提交…"));
        ticker.start(50);
        if (close_early) {
            // Closing waits until the request has arrived; closed sooner, the change might not
            // have been sent, and the message about it would be another matter.
            EXPECT_TRUE(fake.wait_for("/api/password", 1));
            d.reject();
        } else {
            EXPECT_TRUE(wait_until([&] { return okb->isEnabled(); }));
        }
        ticker.stop();
        said = d.findChild<QLabel*>(QStringLiteral("msg"))->text();
        return d.result();
    };
    QWidget parent;
    EXPECT_FALSE(show_change_password(&parent));
    // Part of its answer came: the change arrived, and may stand.
    EXPECT_EQ(said, QStringLiteral("没等到服务器的确切回复。服务器可能已经收到了这次修改：要是旧密码登录不上，就用新密码登录。\n"
                                   "详情：too slow: no whole reply from 127.0.0.1 within 2 s"));
    // At 50 ms a tick, a wait of 2 s has room for about 40. Asking for more than 10 leaves a
    // margin for a slow machine, while a blocked window would give next to none.
    EXPECT_GT(ticks, 10);  // the window went on while the change waited
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(is_logged_in());

    // Long enough that the deadline cannot end the second call during the test, which leaves the
    // closing as the cause.
    cfg.call_deadline_s = 120;
    configure_service(cfg);
    close_early = true;
    // The box that says so is up while the cancelled call ends, as a real
    // box would be: that end must change nothing.
    const auto record = face_seams().box;
    // Wraps the fixture's box seam: for this box it first lets the cancelled worker finish, then
    // records as usual. record is a copy of the former function, as the seam itself is being
    // replaced.
    face_seams().box = [record](QMessageBox& box) {
        if (box.windowTitle() == QStringLiteral("修改密码"))
            wait_until([] { return ApiWorker::alive() == 0; });
        return record(box);
    };
    EXPECT_FALSE(show_change_password(&parent));
    // The cancelled call's own end comes later; it changes nothing more.
    EXPECT_TRUE(wait_until([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ApiWorker::alive() == 0;
    }));
    // The first run left boxes empty, so this one comes from the closed dialog.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("修改密码"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("已停止等待服务器的回复。"));
    EXPECT_EQ(boxes[0].info, QStringLiteral("服务器可能已经收到了这次修改：要是旧密码登录不上，就用新密码登录。"));
    EXPECT_TRUE(is_logged_in());
}

// The deletion waits for its call behind a box that may be closed: closing
// it cancels the call, says the account may or may not be gone and keeps the
// login; the login check behind its box the same way answers false.
TEST_F(AccountMenuTest, ClosingTheWaitStopsTheDeletionAndTheLoginCheck)
{
    const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    // A reply that never comes, so neither call can end by being answered; closing the box has to
    // end it.
    FakeReply silent = FakeReply::silence();
    fake.script("POST", "/api/delete_account", {silent});
    fake.script("GET", "/api/me", {silent});
    int waited = 0;
    // Closes each waiting box after 100 ms, from a timer so that the hook returns first. With the
    // box as the timer's context, the closing is dropped if the box is destroyed before then. Its
    // single button is the way to stop waiting.
    detail::waiting_box_hook = [&](QMessageBox& box) {
        ++waited;
        EXPECT_EQ(box.buttons().size(), 1);
        QTimer::singleShot(100, &box, [&box] { box.reject(); });
    };
    face_seams().get_text = [](QWidget*, const QString&, const QString&) {
        return std::optional<QString>(QStringLiteral("确认注销"));
    };
    int logins = 0;
    face_seams().dialog = [&](QDialog&) {
        ++logins;
        return int(QDialog::Rejected);
    };
    QWidget window;
    answers = {QStringLiteral("继续注销")};
    EXPECT_FALSE(delete_account_flow(&window));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral("注销账号"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("已停止等待服务器的回复。"));
    EXPECT_TRUE(is_logged_in());

    EXPECT_FALSE(ensure_logged_in(&window));
    // One waiting box for the deletion and one for the login check.
    EXPECT_EQ(waited, 2);
    EXPECT_EQ(logins, 0);  // backing out is no reason to log in again
    EXPECT_TRUE(is_logged_in());
    // The hook refers to the local counter waited, so it must not outlive this test.
    detail::waiting_box_hook = nullptr;
    EXPECT_TRUE(wait_until([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ApiWorker::alive() == 0;
    }));
}

// The service makes the change as the request arrives and its answer comes a
// minute late (or never: the connection drops): the change is sent once, the
// operator is told it may have happened, and the login stays. Asked again,
// the service refuses the old login: that says the change took effect.
TEST_F(AccountMenuTest, AnAccountChangeWhoseAnswerIsLateIsSentOnceAndMayHaveHappened)
{
    enum class What { deletion, password };
    struct Case {
        const char* name;
        What what;
        bool drop;  // else the answer comes 60 s late
    } cases[] = {
        {"deletion answered late", What::deletion, false},
        {"deletion, then the connection dropped", What::deletion, true},
        {"password answered late", What::password, false},
        {"password, then the connection dropped", What::password, true},
    };
    QWidget window;
    face_seams().get_text = [](QWidget*, const QString&, const QString&) {
        return std::optional<QString>(QStringLiteral("确认注销"));
    };
    int logins = 0;
    QStringList msgs;
    int sent_first = 0;
    // Serves two kinds of dialog: a login dialog is counted and declined, anything else is taken
    // to be the password dialog.
    face_seams().dialog = [&](QDialog& d) {
        if (qobject_cast<LoginDialog*>(&d)) {
            ++logins;
            return int(QDialog::Rejected);
        }
        // The password dialog: two tries of one change.
        d.findChild<QLineEdit*>(QStringLiteral("ed_old"))->setText(QStringLiteral("old-pw"));
        d.findChild<QLineEdit*>(QStringLiteral("ed_new"))->setText(QStringLiteral("new-pw"));
        d.findChild<QLineEdit*>(QStringLiteral("ed_new2"))->setText(QStringLiteral("new-pw"));
        auto* okb = d.findChild<QPushButton*>(QStringLiteral("okb"));
        // Stops early if the first click is already accepted. The number of requests is noted
        // after the first click, so an automatic repeat would show there and not be mistaken for
        // the second try.
        for (int i = 0; i < 2 && d.result() != QDialog::Accepted; ++i) {
            okb->click();
            EXPECT_TRUE(wait_until([&] { return okb->isEnabled() || d.result() == QDialog::Accepted; }));
            msgs << d.findChild<QLabel*>(QStringLiteral("msg"))->text();
            if (i == 0)
                sent_first = fake.count("/api/password");
        }
        return d.result();
    };
    ServiceConfig cfg{fake.origin(), fake.ca_file()};
    cfg.call_deadline_s = 2;  // the program waits 30 s; the answer is later still
    configure_service(cfg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before has deleted the account or changed its password, and also ended without a
        // login, so both are made afresh.
        state.accounts.clear();
        const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("old-pw"));
        ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
        const QByteArray path = c.what == What::deletion ? "/api/delete_account" : "/api/password";
        // Must come before the handler is fetched: otherwise the wrapper of an earlier row on the
        // same path would be picked up and wrapped again.
        install_service_routes(fake, state);
        // Made as it arrives; its answer late or lost.
        const FakeHandler service = fake.handler("POST", path);
        // The real handler runs first, so state has changed before the reply is held back or
        // dropped. Only a 200 is treated so: a refusal goes out at once, and that is what the
        // second request of each row relies on. The captures are copies, so the handler does not
        // depend on the loop's variables.
        fake.route("POST", path, [service, drop = c.drop](const FakeRequest& req) {
            FakeReply r = service(req);
            if (r.status == 200) {
                if (drop)
                    r = FakeReply::dropped();
                else
                    r.delay_ms = 60000;
            }
            return r;
        });
        // Makes the counts below start from zero in each row.
        fake.clear_log();
        boxes.clear();
        msgs.clear();
        logins = 0;
        if (c.what == What::deletion) {
            answers = {QStringLiteral("继续注销")};
            EXPECT_FALSE(delete_account_flow(&window));
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].title, QStringLiteral("注销账号"));
            EXPECT_EQ(boxes[1].text, QStringLiteral("没等到服务器的确切回复。"));
            EXPECT_TRUE(boxes[1].info.startsWith(
                QStringLiteral("账号可能已经注销，也可能没有：稍后登录一下就知道了。本机的登录先留着。")));
            EXPECT_TRUE(is_logged_in());
            EXPECT_EQ(logins, 0);
            // Without its answer the call must not be repeated on its own, as a second request
            // would meet an account that is already gone.
            EXPECT_EQ(fake.count(path), 1);
            EXPECT_FALSE(state.accounts.count(QStringLiteral("op")));  // it was done all the same

            // Asked again: the refusal of the login says the account is gone.
            boxes.clear();
            answers = {QStringLiteral("继续注销")};
            // The same flow with the same token, which belongs to no account now. This time it
            // returns true and offers the login dialog, although the service answered with a
            // refusal.
            EXPECT_TRUE(delete_account_flow(&window));
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].text, QStringLiteral("账号多半已经注销。"));
            EXPECT_FALSE(is_logged_in());
            // Here the file stays with the user name but counts as logged out, unlike after a
            // confirmed deletion, where it is removed.
            EXPECT_EQ(load_token().value_or(Json())["username"], "op");  // for the login dialog
            EXPECT_EQ(logins, 1);
        } else {
            // Both tries happen inside this one call; it returns true because the second one
            // accepts the dialog.
            EXPECT_TRUE(show_change_password(&window));
            ASSERT_FALSE(msgs.isEmpty());
            EXPECT_TRUE(msgs[0].startsWith(QStringLiteral(
                "没等到服务器的确切回复。服务器可能已经收到了这次修改：要是旧密码登录不上，就用新密码登录。")))
                << msgs[0].toStdString();
            // The first click sent one request even though its answer never came in time.
            EXPECT_EQ(sent_first, 1);
            EXPECT_EQ(state.accounts[QStringLiteral("op")].password, QStringLiteral("new-pw"));
            // The operator's second try meets the refusal of the old login:
            // the new password holds, a new login is due.
            EXPECT_EQ(fake.count(path), 2);
            // The unclear first try shows its message inside the dialog, so the one box belongs to
            // the second try.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, QStringLiteral("修改密码"));
            EXPECT_EQ(boxes[0].text, QStringLiteral("新密码多半已经生效。"));
            EXPECT_FALSE(QFile::exists(token_path()));
        }
    }
}
