// The password reset and login dialogs and the login check, against the
// stand-in service: their messages, buttons, count-down, stored login and
// what reaches the service.
#include "modules/account/page/forgot_dialog.h"
#include "modules/account/page/login_dialog.h"

#include "common/values.h"
#include "faces_fixture.h"
#include "modules/account/api_worker.h"
#include "modules/account/session.h"
#include "modules/account/err_text.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/bounded_text.h"
#include "ui/widgets/soft_dialogs.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace ovx;
using namespace ovx::test;

namespace {

// The complete style strings of the message line. The tests compare them exactly, so a change of
// colour or size in the dialogs has to be made here too.
const QString GREEN = QStringLiteral("color:#3B6D11; font-size:12.5px;");
const QString RED = QStringLiteral("color:#A32D2D; font-size:12.5px;");

// Return pressed in `w` as the keyboard delivers it (unhandled, it goes on
// to the dialog).
void press_return(QWidget* w)
{
    // sendEvent() returns after the event was handled, so whatever the key starts has been started
    // when this function ends.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

void settle(int ms)
{
    // The condition never holds, so the wait lasts its full time while events go on being handled.
    // Tests use it to show that something does not happen late; a plain sleep would hold back the
    // very signals they look for.
    wait_until([] { return false; }, ms);
}

Json token_file(const QString& path)
{
    // Text that does not parse gives a null value, which equals none of the expected objects, so
    // the comparison fails with a message.
    return json_parse(read_all(path)).value_or(Json());
}

}  // namespace

using ForgotDialogTest = FacesTest;

TEST_F(ForgotDialogTest, PrefillAndInputChecks)
{
    struct Prefill {
        const char* value;
        const char* field;
    };
    // Only a value with an "@" is taken as an address, and it is trimmed first. The login name
    // "op" and an empty value leave the field as it was.
    for (const Prefill& p : {Prefill{"op", "keep@x.cn"}, Prefill{"  a@b.cn  ", "a@b.cn"}, Prefill{"", "keep@x.cn"}}) {
        ForgotDialog d;
        d.ed_email->setText(QStringLiteral("keep@x.cn"));
        d.prefill(QString::fromUtf8(p.value));
        EXPECT_EQ(d.ed_email->text(), QString::fromUtf8(p.field)) << p.value;
    }

    struct Case {
        const char* email;
        const char* code;
        const char* pw;
        const char* pw2;
        const char* msg;
    };
    // The checks run in a fixed order and the first failure gives the message: blank address or
    // code, then password length, then equality. Passwords are not trimmed: " abcde" and "abcde "
    // both pass as six characters and then fail as different.
    const Case cases[] = {
        {"", "123456", "abcdef", "abcdef", "邮箱和验证码都要填"},
        {"a@b.cn", "  ", "abcdef", "abcdef", "邮箱和验证码都要填"},
        {"a@b.cn", "1", "abcde", "zzzzz", "新密码至少 6 位"},  // length first, even when they differ
        {"a@b.cn", "1", "", "", "新密码至少 6 位"},
        {"a@b.cn", "1", "abcdef", "abcdeg", "两次输入的新密码不一致"},
        {"a@b.cn", "1", " abcde", "abcde ", "两次输入的新密码不一致"},
    };
    for (const Case& c : cases) {
        ForgotDialog d;
        d.ed_email->setText(QString::fromUtf8(c.email));
        d.ed_code->setText(QString::fromUtf8(c.code));
        d.ed_pw->setText(QString::fromUtf8(c.pw));
        d.ed_pw2->setText(QString::fromUtf8(c.pw2));
        d._reset();
        EXPECT_EQ(d.lbl_err->text(), QString::fromUtf8(c.msg)) << c.msg;
        EXPECT_EQ(d.lbl_err->styleSheet(), RED);
        // No request was started, so the button must not be left disabled: nothing would come back
        // to enable it.
        EXPECT_TRUE(d.btn_ok->isEnabled());
    }
    ForgotDialog d;
    d.ed_email->setText(QStringLiteral("   "));
    d._send();
    EXPECT_EQ(d.lbl_err->text(), QStringLiteral("请先填注册邮箱"));
    EXPECT_TRUE(d.btn_send->isEnabled());
    EXPECT_EQ(d.btn_send->text(), QStringLiteral("发送验证码"));
    // Every refusal above happened in the dialog, before anything was sent.
    EXPECT_EQ(fake.count("/api/reset_password") + fake.count("/api/forgot_code"), 0);
    EXPECT_EQ(d.ed_pw->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.ed_pw2->echoMode(), QLineEdit::Password);
}

TEST_F(ForgotDialogTest, CodeCountDownAndReset)
{
    state.add_user(QStringLiteral("op"), QStringLiteral("old-pw"), 0, QStringLiteral("op@x.cn"));
    ForgotDialog d;
    d.ed_email->setText(QStringLiteral("nobody@x.cn"));
    d._send();
    // Checked right after the call, before any event is handled, so the button is already locked
    // against a second click while the request runs.
    EXPECT_FALSE(d.btn_send->isEnabled());
    EXPECT_EQ(d.btn_send->text(), QStringLiteral("发送中…"));
    ASSERT_TRUE(wait_until([&] { return d.btn_send->isEnabled(); }));
    // A refused request frees the button at once: no count-down.
    EXPECT_EQ(d.btn_send->text(), QStringLiteral("发送验证码"));
    EXPECT_EQ(d.lbl_err->text(), QStringLiteral("发送失败：该邮箱未注册"));
    EXPECT_EQ(d.lbl_err->styleSheet(), RED);
    EXPECT_FALSE(d._timer->isActive());

    d.ed_email->setText(QStringLiteral(" op@x.cn "));
    d._send();
    // The full 60 is shown only until the first tick of the timer, one second after the answer.
    ASSERT_TRUE(wait_until([&] { return d.btn_send->text() == QStringLiteral("60 秒后重发"); }));
    // The address is trimmed for the request only; the field keeps its spaces, as a check near the
    // end shows.
    EXPECT_EQ(fake.requests_to("/api/forgot_code").back().json().value(), Json({{"email", "op@x.cn"}}));
    EXPECT_EQ(d.lbl_err->text(), QStringLiteral("验证码已发出，请查收邮箱（有时会进垃圾箱）"));
    EXPECT_EQ(d.lbl_err->styleSheet(), GREEN);
    EXPECT_TRUE(d._timer->isActive());
    EXPECT_EQ(d._timer->interval(), 1000);
    // Without this the real timer could tick in between and shift the count.
    d._timer->stop();  // the test ticks
    d._tick();
    EXPECT_EQ(d.btn_send->text(), QStringLiteral("59 秒后重发"));
    // The tick above made it 59; these 58 more (i from 2 to 59) bring it to 1, still locked. The
    // next one gives the button back.
    for (int i = 2; i < 60; ++i)
        d._tick();
    EXPECT_EQ(d.btn_send->text(), QStringLiteral("1 秒后重发"));
    EXPECT_FALSE(d.btn_send->isEnabled());
    d._tick();  // the sixtieth
    EXPECT_EQ(d.btn_send->text(), QStringLiteral("发送验证码"));
    EXPECT_TRUE(d.btn_send->isEnabled());

    // A wrong code: the service's words, in red, and the button back.
    d.ed_code->setText(QStringLiteral("000000"));
    // The spaces belong to the password and have to reach the service and the stored account
    // unchanged.
    d.ed_pw->setText(QStringLiteral(" new-pw "));
    d.ed_pw2->setText(QStringLiteral(" new-pw "));
    d._reset();
    EXPECT_FALSE(d.btn_ok->isEnabled());
    EXPECT_EQ(d.lbl_err->text(), QStringLiteral("提交中…"));
    EXPECT_EQ(d.lbl_err->styleSheet(), GREEN);
    ASSERT_TRUE(wait_until([&] { return d.btn_ok->isEnabled(); }));
    EXPECT_EQ(d.lbl_err->text(), QStringLiteral("重置失败：验证码不对或已过期"));
    EXPECT_EQ(d.lbl_err->styleSheet(), RED);

    d.ed_code->setText(QStringLiteral(" 123456 "));
    d._reset();
    ASSERT_TRUE(wait_until([&] { return d.result() == QDialog::Accepted; }));
    // The refusals before went to the message line; only the success opened a box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("完成"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("密码已重置，请用新密码登录。"));
    EXPECT_EQ(d.ed_email->text(), QStringLiteral(" op@x.cn "));
    // Address and code are sent trimmed, the password as typed.
    EXPECT_EQ(fake.requests_to("/api/reset_password").back().json().value(),
              Json({{"email", "op@x.cn"}, {"code", "123456"}, {"new_password", " new-pw "}}));
    EXPECT_EQ(state.accounts[QStringLiteral("op")].password, QStringLiteral(" new-pw "));
}

using LoginDialogTest = FacesTest;

TEST_F(LoginDialogTest, CaptchaAndInputChecks)
{
    {
        LoginDialog d;
        // The constructor itself asks for the question, but the answer can only arrive once events
        // are handled, so the loading text is certain here.
        EXPECT_EQ(d.lbl_cap->text(), QStringLiteral("加载中…"));
        ASSERT_TRUE(wait_until([&] { return d.lbl_cap->text() == QStringLiteral("3 + 4 = ?"); }));
        EXPECT_TRUE(d.chk_auto->isChecked());
        EXPECT_TRUE(d.chk_remember->isChecked());
        EXPECT_EQ(d.ed_pw->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(d.findChild<QLabel*>(QStringLiteral("lbl_register"))->text().contains(REGISTER_URL()));

        // A name of blanks counts as empty. Both attempts must end in the dialog, as the zero
        // login requests below confirm.
        for (const auto& [user, pw] : {std::pair{"   ", "pw"}, std::pair{"op", ""}}) {
            d.ed_user->setText(QString::fromUtf8(user));
            d.ed_pw->setText(QString::fromUtf8(pw));
            d._do_login();
            EXPECT_EQ(d.lbl_msg->text(), QStringLiteral("请填全账号和密码"));
            EXPECT_TRUE(d.btn_login->isEnabled());
        }
        EXPECT_EQ(fake.count("/api/login"), 0);
    }

    // "换一个" while a question is on its way changes nothing.
    fake.script("GET", "/api/captcha", [] {
        // The list is built by a function called on the spot, because the delay has to be set on
        // the reply before it goes in.
        FakeReply r = FakeReply::json({{"captcha_id", "c2"}, {"question", "5 - 1 = ?"}});
        // Long enough for the click below to fall before the answer.
        r.delay_ms = 1500;
        return std::vector<FakeReply>{r};
    }());
    {
        LoginDialog d;
        // The first dialog made request 1; this waits until request 2 has reached the service, so
        // the click comes while it is open.
        ASSERT_TRUE(fake.wait_for("/api/captcha", 2));
        d.btn_refresh->click();
        ASSERT_TRUE(wait_until([&] { return d.lbl_cap->text() == QStringLiteral("5 - 1 = ?"); }));
        // The text appears before the worker is gone. A click is only sure to start a new request
        // once the worker pointer is empty.
        ASSERT_TRUE(wait_until([&] { return !d._cap_w; }));
        // Still 2: the click during the request was dropped, not queued for later.
        EXPECT_EQ(fake.count("/api/captcha"), 2);
        d.btn_refresh->click();
        EXPECT_EQ(d.lbl_cap->text(), QStringLiteral("加载中…"));
        ASSERT_TRUE(fake.wait_for("/api/captcha", 3));
    }

    // No question: "加载失败", the hint and the full text in the tool tip.
    fake.script("GET", "/api/captcha", {FakeReply::text("", 404)});
    LoginDialog d;
    ASSERT_TRUE(wait_until([&] { return d.lbl_cap->text() == QStringLiteral("加载失败"); }));
    // The line gets a sentence made for status 404, while the raw HTTP text goes to the tool tip,
    // where it is still at hand for support.
    EXPECT_EQ(d.lbl_msg->text(), QStringLiteral("⚠ 验证码加载失败：该功能暂不可用（服务器尚未更新）"));
    EXPECT_EQ(d.lbl_msg->toolTip(), QStringLiteral("HTTP Error 404: Not Found"));
}

TEST_F(LoginDialogTest, StoresTheChoiceOfBothBoxes)
{
    state.add_user(QStringLiteral("op"), QStringLiteral(" p w "), 12.5);
    std::vector<Json> synced;
    // Collects the balance passed on at each login, to be compared with the account's 12.5.
    set_credits_sync([&](const Json& t) { synced.push_back(t); });
    struct Case {
        bool autolog;
        bool remember;
        bool stored;
    };
    // Automatic login is stored only when both boxes are ticked: ticking it without "remember"
    // gives false, and so does "remember" alone.
    for (const Case& c : {Case{true, false, false}, Case{true, true, true}, Case{false, true, false}}) {
        LoginDialog d;
        d.ed_user->setText(QStringLiteral("  op  "));
        d.ed_pw->setText(QStringLiteral(" p w "));
        d.chk_auto->setChecked(c.autolog);
        d.chk_remember->setChecked(c.remember);
        Q_EMIT d.ed_pw->returnPressed();  // Return starts it as the button does
        EXPECT_FALSE(d.btn_login->isEnabled());
        EXPECT_EQ(d.btn_login->text(), QStringLiteral("登录中…"));
        ASSERT_TRUE(wait_until([&] { return d.result() == QDialog::Accepted; }));
        const Json f = token_file(token_path());
        // The token is written whatever the boxes say; they decide only the auto_login flag beside
        // it.
        EXPECT_FALSE(is_empty(f["token"]));
        EXPECT_EQ(f["username"], "op");
        EXPECT_EQ(f["auto_login"], c.stored) << c.autolog << c.remember;
        // As in the reset dialog, the name is trimmed and the password is sent as typed.
        EXPECT_EQ(fake.requests_to("/api/login").back().json().value(), Json({{"username", "op"}, {"password", " p w "}}));
    }
    ASSERT_EQ(synced.size(), 3u);
    EXPECT_EQ(synced[0], 12.5);

    // A failing ledger sync does not stop the login.
    set_credits_sync([](const Json&) { throw std::runtime_error("ledger locked"); });
    LoginDialog d;
    d.ed_user->setText(QStringLiteral("op"));
    d.ed_pw->setText(QStringLiteral(" p w "));
    d._do_login();
    EXPECT_TRUE(wait_until([&] { return d.result() == QDialog::Accepted; }));
    // The hook outlives the dialog, so it is taken out again before other tests log in.
    set_credits_sync({});
}

TEST_F(LoginDialogTest, RefusalsShowDetailOrText)
{
    // Stores a name without a token, which gives the dialog a name to bring back and gives the
    // checks below a file to compare byte by byte.
    ASSERT_TRUE(save_token(QString(), QStringLiteral("op"), false));
    const QByteArray before = read_all(token_path());
    struct Case {
        const char* what;
        FakeReply reply;
        const char* msg;
    };
    // The service's own detail is shown alone when there is one. Otherwise the status picks the
    // sentence, one for 403 and another for 502, and the HTTP text follows on a second line.
    const Case cases[] = {
        {"detail", FakeReply::error(401, QStringLiteral("账号或密码错误")), "登录失败：账号或密码错误"},
        {"no detail", FakeReply::json({{"error", "x"}}, 403),
         "登录失败：服务器拒绝了这个请求（HTTP 403）\n详情：HTTP Error 403: Forbidden"},
        {"not JSON", FakeReply::text("<html>busy</html>", 502),
         "登录失败：服务器出错了（HTTP 502），请稍后再试\n详情：HTTP Error 502: Bad Gateway"},
    };
    for (const Case& c : cases) {
        fake.script("POST", "/api/login", {c.reply});
        LoginDialog d;
        // The remembered name comes back, with the focus on the password.
        EXPECT_EQ(d.ed_user->text(), QStringLiteral("op"));
        EXPECT_FALSE(d.chk_auto->isChecked());
        EXPECT_TRUE(d.chk_remember->isChecked());
        EXPECT_EQ(d.focusWidget(), d.ed_pw);
        // The question first: its arrival clears the message line.
        ASSERT_TRUE(wait_until([&] { return d.lbl_cap->text() == QStringLiteral("3 + 4 = ?"); }));
        d.ed_pw->setText(QStringLiteral("pw"));
        d._do_login();
        ASSERT_TRUE(wait_until([&] { return d.btn_login->isEnabled(); }));
        EXPECT_EQ(d.btn_login->text(), QStringLiteral("登 录"));
        EXPECT_EQ(d.lbl_msg->text(), QString::fromUtf8(c.msg)) << c.what;
        EXPECT_NE(d.result(), QDialog::Accepted);
        // A refused login must not touch the stored name or flag.
        EXPECT_EQ(read_all(token_path()), before);
    }
}

// A refusal of a thousand lines scrolls in its bounded line: the dialog stays
// inside the screen with its login button on it (before, the dialog grew with
// every line of it, its buttons far below the screen).
TEST_F(LoginDialogTest, ALongRefusalKeepsTheButtonsOnTheScreen)
{
    QStringList lines;
    for (int i = 1; i <= 1000; ++i)
        lines << QStringLiteral("第 %1 行：账号暂时不能登录。").arg(i);
    fake.script("POST", "/api/login", {FakeReply::error(403, lines.join('\n'))});
    LoginDialog d;
    d.show();
    ASSERT_TRUE(wait_until([&] { return d.lbl_cap->text() == QStringLiteral("3 + 4 = ?"); }));
    d.ed_user->setText(QStringLiteral("op"));
    d.ed_pw->setText(QStringLiteral("pw"));
    d._do_login();
    ASSERT_TRUE(wait_until([&] { return d.btn_login->isEnabled(); }));
    // Gives the layout time to react to the new text before sizes are measured.
    settle(100);
    // The label holds the whole text down to its last line; the bounded area limits what is
    // visible, not what is kept.
    EXPECT_TRUE(d.lbl_msg->text().endsWith(QStringLiteral("第 1000 行：账号暂时不能登录。")));
    EXPECT_LE(d.frameGeometry().height(), d.screen()->availableGeometry().height());
    // The button's place is mapped to the dialog's own coordinates, because its geometry is
    // relative to its direct parent.
    const QRect btn(d.btn_login->mapTo(&d, QPoint(0, 0)), d.btn_login->size());
    EXPECT_TRUE(d.rect().contains(btn));
    auto* area = d.findChild<BoundedText*>();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->verticalScrollBar()->isVisible());
    // The message area must end above the button and not merely be clipped behind it.
    EXPECT_LT(area->geometry().bottom(), btn.top());
}

// What the service says is shown as text: its markup takes no effect and its
// links open nothing, in the login dialog, its tool tip and a failure box.
TEST_F(LoginDialogTest, TheServicesWordsAreShownAsText)
{
    const QString markup = QStringLiteral("<h1>大</h1><a href=\"https://evil.example/\">点我</a> & <font color=red>x</font><br>");
    fake.script("GET", "/api/captcha", {FakeReply::json({{"captcha_id", "c9"}, {"question", u8(markup)}})});
    fake.script("POST", "/api/login", {FakeReply::error(401, markup)});
    LoginDialog d;
    ASSERT_TRUE(wait_until([&] { return d.lbl_cap->text() == markup; }));
    // text() gives back the raw string in any format, so the format has to be checked as well:
    // left to guess, Qt would draw this string as rich text.
    EXPECT_EQ(d.lbl_cap->textFormat(), Qt::PlainText);
    d.ed_user->setText(QStringLiteral("op"));
    d.ed_pw->setText(QStringLiteral("pw"));
    d._do_login();
    ASSERT_TRUE(wait_until([&] { return d.btn_login->isEnabled(); }));
    EXPECT_EQ(d.lbl_msg->text(), QStringLiteral("登录失败：") + markup);
    EXPECT_EQ(d.lbl_msg->textFormat(), Qt::PlainText);
    EXPECT_FALSE(d.lbl_msg->openExternalLinks());

    // A failure box: the sentence and the detail, both as text.
    const ServiceError e = ServiceError::make(ServiceError::Kind::network, markup);
    SoftMessageBox box;
    set_failure(box, QStringLiteral("检查更新"), failure_words(QStringLiteral("检查更新失败"), e));
    // The sentence comes from the kind of the error; the service's words appear only in the
    // detail.
    EXPECT_EQ(box.text(), QStringLiteral("检查更新失败：网络异常，没能连上服务器"));
    EXPECT_EQ(box.informativeText(), QStringLiteral("详情：") + markup);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    box.show();
    // Goes through the labels inside the box, since the format of the box does not by itself show
    // how the detail is drawn. Empty labels show nothing and are skipped.
    for (QLabel* l : box.findChildren<QLabel*>()) {
        if (l->text().isEmpty())
            continue;
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
        EXPECT_FALSE(l->openExternalLinks()) << l->objectName().toStdString();
    }
    // The tool tip of a failure that looks like markup is escaped.
    EXPECT_EQ(plain_tip(markup).contains(QStringLiteral("&lt;h1&gt;")), true);
    EXPECT_EQ(plain_tip(QStringLiteral("HTTP Error 404: Not Found")), QStringLiteral("HTTP Error 404: Not Found"));
}

TEST_F(LoginDialogTest, ReturnInThePasswordOnlyLogsIn)
{
    LoginDialog d;
    d.show();
    // The question has to be there first, because its arrival would clear the refusal this test
    // waits for.
    ASSERT_TRUE(wait_until([&] { return d.lbl_cap->text() == QStringLiteral("3 + 4 = ?"); }));
    d.ed_user->setText(QStringLiteral("op"));
    d.ed_pw->setText(QStringLiteral("wrong"));
    d.ed_pw->setFocus();
    // A dialog may click one of its buttons on a Return that its field leaves unhandled. If the
    // key went on that way, the button for a new question could be pressed along with the login.
    press_return(d.ed_pw);
    ASSERT_TRUE(wait_until([&] { return d.lbl_msg->text() == QStringLiteral("登录失败：账号或密码错误"); }));
    // No new question was asked for: the refusal stays on the message line.
    settle(300);
    // The one question is the one asked for at the start.
    EXPECT_EQ(fake.count("/api/captcha"), 1);
    EXPECT_EQ(fake.count("/api/login"), 1);
    EXPECT_EQ(d.lbl_msg->text(), QStringLiteral("登录失败：账号或密码错误"));
    press_return(d.ed_user);  // Return elsewhere starts nothing
    settle(300);
    // One login and one question, both from before: Return in the name field added neither.
    EXPECT_EQ(fake.count("/api/login") + fake.count("/api/captcha"), 2);
}

TEST_F(LoginDialogTest, ResetTurnsTheMessageLineGreen)
{
    int shown = 0;
    QString prefilled;
    QString typed = QStringLiteral("  new@x.cn ");
    // Answers for the reset dialog in place of a user: it notes what the dialog was prefilled
    // with, types an address and accepts. `typed` is held by reference, so changing it later
    // changes the next answer.
    face_seams().dialog = [&](QDialog& dlg) {
        auto* f = qobject_cast<ForgotDialog*>(&dlg);
        ++shown;
        prefilled = f->ed_email->text();
        f->ed_email->setText(typed);
        return int(QDialog::Accepted);
    };
    LoginDialog d;
    d.ed_user->setText(QStringLiteral("old@x.cn"));
    d.ed_pw->setText(QStringLiteral("typed"));
    d.btn_forgot->click();
    EXPECT_EQ(prefilled, QStringLiteral("old@x.cn"));
    // The address used for the reset is taken over trimmed, while a password already typed stays.
    EXPECT_EQ(d.ed_user->text(), QStringLiteral("new@x.cn"));
    EXPECT_EQ(d.ed_pw->text(), QStringLiteral("typed"));
    EXPECT_EQ(d.lbl_msg->text(), QStringLiteral("密码已重置，请用新密码登录"));
    EXPECT_EQ(d.lbl_msg->styleSheet(), GREEN);
    d.ed_pw->clear();
    d._do_login();
    EXPECT_EQ(d.lbl_msg->text(), QStringLiteral("请填全账号和密码"));
    EXPECT_EQ(d.lbl_msg->styleSheet(), GREEN);  // later messages stay green

    typed.clear();  // accepted with an empty address: the name stays
    d.btn_forgot->click();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(d.ed_user->text(), QStringLiteral("new@x.cn"));
    EXPECT_EQ(d.lbl_msg->text(), QStringLiteral("密码已重置，请用新密码登录"));
}

// A dialog closed while its login is on its way cancels the login: nothing
// is stored, however late the service answers.
TEST_F(LoginDialogTest, ClosingTheDialogCancelsItsLogin)
{
    state.add_user(QStringLiteral("op"), QStringLiteral("pw"));
    // A full, valid login answer: if the cancelled request were still handled, this token would
    // end up in the file.
    FakeReply slow = FakeReply::json({{"token", "late-token"}, {"username", "op"}, {"balance", 1}});
    slow.delay_ms = 800;
    fake.script("POST", "/api/login", {slow});
    // Turns null when the worker is destroyed, so the test can watch it after the dialog is gone.
    QPointer<ApiWorker> w;
    {
        auto d = std::make_unique<LoginDialog>();
        d->ed_user->setText(QStringLiteral("op"));
        d->ed_pw->setText(QStringLiteral("pw"));
        d->_do_login();
        w = d->_login_w;
        ASSERT_TRUE(w);
        // The dialog is closed only when the service has the request, so this cancels a login on
        // its way and not one that never left.
        ASSERT_TRUE(fake.wait_for("/api/login", 1));
    }
    ASSERT_TRUE(wait_until([&] { return !w; }));
    // The answer is due 800 ms after the request, so it has had its chance to do harm before the
    // file is checked.
    settle(1200);  // past the late answer
    EXPECT_FALSE(QFile::exists(token_path()));
}

using LoginCheckTest = FacesTest;

TEST_F(LoginCheckTest, OnlyARefusedTokenAsksAgain)
{
    const QString good = state.add_user(QStringLiteral("op"), QStringLiteral("pw"));
    // A case sets up the stored login and the service, then says whether a dialog must open, what
    // it answers, what the check returns and what is left in the token file.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        // -1 cannot be mistaken for an answer: Rejected is 0 and Accepted is 1.
        int dialog_result;  // -1: no dialog expected
        bool result;
        const char* token_after;  // "=": unchanged; "": the name kept without a token; "none": no file
    };
    int dialogs = 0;
    QString prefill;
    // Only 401 and 403 count as a refused token. A failing or unreachable service keeps the login
    // and lets the user in without a dialog, so a fault on the service's side does not log people
    // out.
    const Case cases[] = {
        {"accepted token", [&] { save_token(good, "op", true); }, -1, true, "="},
        {"401", [&] { save_token("stale", "op", true); }, QDialog::Rejected, false, ""},
        {"403", [&] {
             save_token(good, "op", true);
             fake.script("GET", "/api/me", {FakeReply::error(403, QStringLiteral("封禁"))});
         },
         QDialog::Accepted, true, ""},
        {"500", [&] {
             save_token(good, "op", true);
             fake.script("GET", "/api/me", {FakeReply::error(500, QStringLiteral("坏了"))});
         },
         -1, true, "="},
        {"offline", [&] {
             save_token(good, "op", true);
             // Points the client away from the running service, so the check gets no HTTP answer
             // at all.
             configure_service(ServiceConfig{QStringLiteral("https://127.0.0.1:1"), fake.ca_file()});
         },
         -1, true, "="},
        {"no token", [&] { clear_token(false); }, QDialog::Rejected, false, "none"},
    };
    for (const Case& c : cases) {
        // Earlier cases may have scripted their own /api/me answer or moved the client elsewhere.
        // Both are put back first, so that what arrange() changes holds for its own case only.
        install_service_routes(fake, state);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
        c.arrange();
        // Read after arrange(), so "=" means unchanged by the check itself.
        const QByteArray before = read_all(token_path());
        dialogs = 0;
        prefill.clear();
        // The dialog is answered without logging in. Even in the accepted 403 case the token file
        // therefore shows what the refusal alone left behind.
        face_seams().dialog = [&, answer = c.dialog_result](QDialog& dlg) {
            ++dialogs;
            prefill = qobject_cast<LoginDialog*>(&dlg)->ed_user->text();
            return answer;
        };
        EXPECT_EQ(ensure_logged_in(nullptr), c.result) << c.what;
        EXPECT_EQ(dialogs, c.dialog_result < 0 ? 0 : 1) << c.what;
        const QString after = QString::fromUtf8(c.token_after);
        if (after == QStringLiteral("="))
            EXPECT_EQ(read_all(token_path()), before) << c.what;
        else if (after == QStringLiteral("none"))
            EXPECT_FALSE(QFile::exists(token_path())) << c.what;
        else {
            // The refused token is wiped and automatic login goes from true to false, but the name
            // stays, and the dialog opens with it filled in.
            EXPECT_EQ(token_file(token_path()), Json({{"token", ""}, {"username", "op"}, {"auto_login", false}})) << c.what;
            EXPECT_EQ(prefill, QStringLiteral("op")) << c.what;
        }
    }
}
