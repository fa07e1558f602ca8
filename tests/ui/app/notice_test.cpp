// The window's notice part: server notices in their floating box, the
// feedback dialog against the stand-in service, the change log, and the
// diagnostics export with its result boxes (through a stand-in builder).
#include "ui/app/app_access.h"
#include "page_fakes.h"
#include "window_fixture.h"

#include "common/values.h"
#include "modules/account/api_worker.h"
#include "modules/account/heartbeat.h"
#include "modules/account/page/face_seams.h"
#include "modules/account/page/forgot_dialog.h"
#include "modules/account/page/login_dialog.h"
#include "modules/service/call.h"
#include "modules/video_engine/paths.h"
#include "platform/shell.h"
#include "support/fake_service.h"
#include "support/test_time.h"
#include "ui/app/notice_texts.h"
#include "ui/common/theme.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace ovx::test {
namespace {

struct SeenBox {
    QString title;
    QString text;
    QString info;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
};

// The kind of a box: its icon, or the kind whose soft picture it shows.
QMessageBox::Icon kind_of(const QMessageBox& box)
{
    if (box.icon() != QMessageBox::NoIcon || box.iconPixmap().isNull())
        return box.icon();
    const QImage shown = box.iconPixmap().toImage();
    for (QMessageBox::Icon k : {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Question})
        if (const auto pm = _icon_pixmap(k); pm && pm->toImage() == shown)
            return k;
    return QMessageBox::NoIcon;
}

bool wait_for(const std::function<bool()>& done, int ms = 30000)
{
    return spin_until_limit(done, std::chrono::milliseconds(ms));
}

// A window with the stand-in service and every box of the notice part
// recorded and answered by the button named in `answers`.
class NoticeWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        face_seams() = {};
        face_seams().box = [this](QMessageBox& box) -> std::optional<QAbstractButton*> {
            SeenBox s{box.windowTitle(), box.text(), box.informativeText(), {}, kind_of(box), box.parentWidget()};
            for (QAbstractButton* b : box.buttons())
                s.buttons << b->text();
            boxes.push_back(s);
            const QString want = answers.empty() ? QString() : answers.front();
            if (!answers.empty())
                answers.pop_front();
            for (QAbstractButton* b : box.buttons())
                if (b->text() == want)
                    return b;
            return static_cast<QAbstractButton*>(nullptr);
        };
        f = std::make_unique<WindowFixture>();
        install_service_routes(fake, state);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
        token = state.add_user(QStringLiteral("op"), QStringLiteral("pw"));
        while (!pop_notice().empty()) {
        }
    }
    void TearDown() override
    {
        f.reset();
        face_seams() = {};
        configure_service(ServiceConfig{});
    }

    // The service hands `n` out with the next heartbeat, which leaves it pending.
    void deliver(const Json& n)
    {
        {
            std::lock_guard lk(state.mu);
            state.notice = n;
        }
        heartbeat(QStringLiteral("客户端"), token);
    }
    QFrame* box() const { return f->win->findChild<QFrame*>(QStringLiteral("noticeBox")); }
    // The live notice box after deleted ones are gone.
    QFrame* settled_box() const
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return box();
    }

    // The routes' state outlives the service: a request that comes in late
    // (from a thread the test did not wait for) still finds it.
    FakeServiceState state;
    FakeService fake;
    QString token;
    std::unique_ptr<WindowFixture> f;
    std::deque<QString> answers;
    std::vector<SeenBox> boxes;
};

}  // namespace

TEST_F(NoticeWindow, WhichNoticesShowAndHow)
{
    f->win->show();
    struct Case {
        const char* what;
        const char* notice;  // "" : nothing pending
        const char* seen;    // notice_seen before the check
        const char* title;   // nullptr: no box
        const char* text;
        bool warn;
    };
    const Case cases[] = {
        {"nothing pending", "", "", nullptr, nullptr, false},
        {"no id", R"({"title": "t"})", "", nullptr, nullptr, false},
        {"id null", R"({"id": null, "title": "t"})", "", nullptr, nullptr, false},
        {"id empty", R"({"id": "", "title": "t"})", "", nullptr, nullptr, false},
        {"id 0", R"({"id": 0, "title": "t"})", "", nullptr, nullptr, false},
        {"id false", R"({"id": false, "title": "t"})", "", nullptr, nullptr, false},
        {"number 7 equals text 7", R"({"id": 7, "title": "t"})", "7", nullptr, nullptr, false},
        {"text 8 after 7", R"({"id": "8", "title": "维护", "text": "今晚 22 点维护"})", "7", "维护", "今晚 22 点维护", false},
        {"warn", R"({"id": 9, "level": "warn", "title": "注意"})", "", "注意", "", true},
        {"WARN is no warning", R"({"id": 10, "level": "WARN", "text": "x"})", "", "通知", "x", false},
        {"title empty", R"({"id": 11, "title": "", "level": 3})", "", "通知", "", false},
        {"markup stays text", R"({"id": 12, "title": "<b>粗</b>", "text": "<a href='http://x'>点</a><img src='y'>"})", "",
         "<b>粗</b>", "<a href='http://x'>点</a><img src='y'>", false},
    };
    for (const Case& c : cases) {
        if (QFrame* old = box())
            delete old;
        if (*c.notice)
            deliver(json_parse(c.notice).value());
        AppAccess::state(*f->win).notice.notice_seen = QString::fromUtf8(c.seen);
        f->win->_check_notice();
        QFrame* b = settled_box();
        if (!c.title) {
            EXPECT_FALSE(b) << c.what;
            continue;
        }
        ASSERT_TRUE(b) << c.what;
        auto* title = b->findChild<QLabel*>(QStringLiteral("noticeTitle"));
        auto* text = b->findChild<QLabel*>(QStringLiteral("noticeText"));
        EXPECT_EQ(title->text(), QString::fromUtf8(c.title)) << c.what;
        EXPECT_EQ(text->text(), QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(title->textFormat(), Qt::PlainText);
        EXPECT_EQ(text->textFormat(), Qt::PlainText);
        const QString accent = c.warn ? th("orange") : th("green");
        EXPECT_EQ(b->styleSheet(), QStringLiteral("QFrame#noticeBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                       .arg(th("card_bg"), accent))
            << c.what;
        EXPECT_EQ(title->styleSheet(), QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(accent));
        EXPECT_TRUE(text->wordWrap());
        EXPECT_EQ(text->maximumWidth(), 300);
        EXPECT_EQ(b->pos(), QPoint(std::max(10, f->win->width() - b->width() - 26), 70)) << c.what;
        EXPECT_TRUE(b->isVisible());
        EXPECT_EQ(b->parentWidget(), f->win.get());
    }
    // A window narrower than the box: x is 10.
    f->win->setMinimumWidth(0);
    f->win->resize(200, 600);
    deliver(Json{{"id", 20}, {"text", QString(200, QLatin1Char('w')).toStdString()}});
    f->win->_check_notice();
    ASSERT_TRUE(settled_box());
    EXPECT_EQ(settled_box()->pos(), QPoint(10, 70));
}

namespace {

// The colour on screen behind `w`, a label with no text near the spot: the
// middle of its right end, in a grab of its whole window.
QColor colour_behind(QWidget* w)
{
    QApplication::processEvents();
    QWidget* top = w->window();
    const QImage shot = top->grab().toImage();
    const QPoint at = w->mapTo(top, QPoint(w->width() - 4, w->height() / 2));
    return shot.pixelColor(at * shot.devicePixelRatio());
}

}  // namespace

// The window's frame colour stays in the window: the notice box and the login
// and reset dialogs opened over it show their own colours behind their labels.
TEST_F(NoticeWindow, FacesWithTheirOwnLookKeepTheirColours)
{
    f->win->resize(1200, 800);
    f->win->show();
    deliver(Json{{"id", "c1"}, {"title", "维护"}, {"text", std::string(120, 'x')}});
    f->win->_check_notice();
    QFrame* nb = settled_box();
    ASSERT_TRUE(nb);
    auto* title = nb->findChild<QLabel*>(QStringLiteral("noticeTitle"));
    ASSERT_TRUE(title && title->text() == QStringLiteral("维护"));
    EXPECT_EQ(colour_behind(title), QColor(th("card_bg")));

    LoginDialog login(f->win.get());
    login.show();
    EXPECT_EQ(colour_behind(login.lbl_msg), QColor(QStringLiteral("#F6F5EF")));
    ForgotDialog forgot(&login);
    forgot.show();
    EXPECT_EQ(colour_behind(forgot.lbl_err), QColor(QStringLiteral("#F6F5EF")));

    // The window itself is as it was: its frame colour behind its own labels.
    EXPECT_EQ(colour_behind(f->find<QLabel>("lbl_notice")), QColor(th("frame_bg")));
}

// Whatever its length, a notice fits inside its window at any size: the title
// is one line (the whole title then heads the body), the body scrolls, and
// "知道了" is in view, clear of the account chip, and closes it.
TEST_F(NoticeWindow, ALongNoticeFitsItsWindowAndCloses)
{
    QStringList lines;
    for (int i = 1; i <= 1000; ++i)
        lines << QStringLiteral("第 %1 行：今晚维护").arg(i);
    const QString long_title = QString(1000, QLatin1Char('T'));
    const struct {
        const char* what;
        Json notice;
        QSize window;
    } rows[] = {
        {"1,000 lines", Json{{"id", "L"}, {"title", "维护"}, {"text", u8(lines.join('\n'))}}, QSize(1200, 800)},
        {"1,000 lines, small window", Json{{"id", "L2"}, {"title", "维护"}, {"text", u8(lines.join('\n'))}}, QSize(640, 360)},
        {"a 1,000-character title", Json{{"id", "T"}, {"title", u8(long_title)}, {"text", "短"}}, QSize(1200, 800)},
        {"a 1,000-character title, narrow window", Json{{"id", "T2"}, {"title", u8(long_title)}}, QSize(300, 500)},
    };
    f->win->show();
    f->win->setMinimumSize(0, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        f->win->resize(row.window);
        QApplication::processEvents();
        deliver(row.notice);
        f->win->_check_notice();
        QFrame* b = settled_box();
        ASSERT_TRUE(b);
        QApplication::processEvents();
        const QRect inside = f->win->rect();
        auto* close = b->findChild<QPushButton*>(QStringLiteral("noticeClose"));
        auto* title = b->findChild<QLabel*>(QStringLiteral("noticeTitle"));
        auto* text = b->findChild<QLabel*>(QStringLiteral("noticeText"));
        ASSERT_TRUE(close && title && text);
        EXPECT_TRUE(inside.contains(b->geometry())) << b->geometry().x() << "," << b->geometry().y() << " "
                                                    << b->width() << "x" << b->height();
        const QRect btn(close->mapTo(f->win.get(), QPoint(0, 0)), close->size());
        EXPECT_TRUE(inside.contains(btn));
        EXPECT_TRUE(close->isVisible());
        EXPECT_LE(title->height(), 2 * title->fontMetrics().height());
        const QString full = str_of(row.notice["title"]);
        if (full.size() > 100) {
            EXPECT_LT(title->text().size(), full.size());
            EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
            EXPECT_TRUE(text->text().startsWith(full));  // nothing of it is lost
        }
        // The chip stays clickable.
        auto* chip = f->find<QPushButton>("btn_acct_chip");
        const QRect chip_rect(chip->mapTo(f->win.get(), QPoint(0, 0)), chip->size());
        if (row.window.width() >= 640) {
            EXPECT_FALSE(b->geometry().intersects(chip_rect));
        }
        // A smaller window later: the box follows.
        f->win->resize(row.window.width(), std::max(300, row.window.height() - 150));
        QApplication::processEvents();
        EXPECT_TRUE(f->win->rect().contains(b->geometry()));
        close->click();
        EXPECT_FALSE(settled_box());
        EXPECT_EQ(AppAccess::state(*f->win).notice.notice_seen, str_of(row.notice["id"]));
    }
}

// A notice whose title would read otherwise through a directional override
// ("通知\u202egpj.exe" as "通知exe.jpg") is shown without it, title and body.
TEST_F(NoticeWindow, DirectionalControlsOfANoticeAreTakenOut)
{
    f->win->show();
    deliver(Json{{"id", "bidi"}, {"title", "通知\u202egpj.exe"}, {"text", "打开\u2066附件\u2069\u202b.exe"}});
    f->win->_check_notice();
    QFrame* b = settled_box();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("通知gpj.exe"));
    EXPECT_EQ(b->findChild<QLabel*>(QStringLiteral("noticeText"))->text(), QStringLiteral("打开附件.exe"));
    b->findChild<QPushButton*>(QStringLiteral("noticeClose"))->click();
}

TEST_F(NoticeWindow, ASecondNoticeReplacesAndClosingRecordsOnlyIt)
{
    deliver(Json{{"id", "A"}, {"title", "一"}});
    f->win->_check_notice();
    QPointer<QFrame> first = settled_box();
    ASSERT_TRUE(first);
    deliver(Json{{"id", "B"}, {"title", "二"}});
    f->win->_check_notice();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    ASSERT_TRUE(box());
    EXPECT_EQ(box()->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("二"));
    box()->findChild<QPushButton*>(QStringLiteral("noticeClose"))->click();
    EXPECT_FALSE(settled_box());
    const Json settings = json_parse(f->settings_file()).value_or(Json());
    EXPECT_EQ(member(settings, "notice_seen"), "B");

    // Restart: the closed notice stays closed, another one shows.
    f->win.reset();
    f->win = std::make_unique<HalvaneApp>();
    deliver(Json{{"id", "B"}, {"title", "二"}});
    f->win->_check_notice();
    EXPECT_FALSE(settled_box());
    deliver(Json{{"id", "A"}, {"title", "一"}});
    f->win->_check_notice();
    EXPECT_TRUE(settled_box());
}

TEST_F(NoticeWindow, FirstCheckFollowsTheBuildAndAFailedSaveKeepsTheId)
{
    // No direct call: the check armed by the window's build finds it.
    deliver(Json{{"id", 5}, {"title", "五"}});
    ASSERT_TRUE(wait_for([&] { return settled_box() != nullptr; }));

    // A settings file that cannot be written: the id still holds for this run.
    const QString settings = f->dir.file("halvane_settings.json");
    QFile::remove(settings);
    ASSERT_TRUE(QDir().mkpath(settings));  // a folder where the file belongs
    box()->findChild<QPushButton*>(QStringLiteral("noticeClose"))->click();
    EXPECT_FALSE(settled_box());
    deliver(Json{{"id", 5}, {"title", "五"}});
    f->win->_check_notice();
    EXPECT_FALSE(settled_box());
    QDir(settings).removeRecursively();
}

TEST_F(NoticeWindow, FeedbackDialog)
{
    struct Try {
        const char* desc;
        bool with_diag;
        int kind_index;
        std::optional<FakeReply> reply;
    };
    std::vector<Try> tries;
    std::vector<QString> after_click;  // the send button's text right after each click
    std::vector<QString> end_text;     // the description after each try
    bool sent_closed = false;
    face_seams().dialog = [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("问题反馈"));
        auto* kind = d.findChild<QComboBox*>(QStringLiteral("cb_kind"));
        EXPECT_EQ(kind->count(), 5);
        EXPECT_EQ(kind->currentIndex(), 0);
        auto* desc = d.findChild<QPlainTextEdit*>(QStringLiteral("ed_desc"));
        auto* diag = d.findChild<QCheckBox*>(QStringLiteral("chk_diag"));
        EXPECT_FALSE(diag->isChecked());
        auto* send = d.findChild<QPushButton*>(QStringLiteral("btn_send"));
        for (const Try& t : tries) {
            if (t.reply)
                fake.script("POST", "/api/feedback", {*t.reply});
            else
                install_service_routes(fake, state);
            desc->setPlainText(QString::fromUtf8(t.desc));
            diag->setChecked(t.with_diag);
            kind->setCurrentIndex(t.kind_index);
            const size_t boxes_before = boxes.size();
            send->click();
            after_click.push_back(send->text() + (send->isEnabled() ? "" : "|off"));
            wait_for([&] { return d.result() == QDialog::Accepted || boxes.size() > boxes_before; });
            EXPECT_TRUE(send->isEnabled());
            EXPECT_EQ(send->text(), QStringLiteral("发送"));
            end_text.push_back(desc->toPlainText());
            if (d.result() == QDialog::Accepted) {
                sent_closed = true;
                break;
            }
        }
        return d.result();
    };
    FakeReply slow_ok = FakeReply::json({{"ok", true}});
    slow_ok.delay_ms = 300;
    tries = {
        {"  三个字  ", false, 0, std::nullopt},
        {"四个字呀", true, 3, FakeReply::json({{"ok", false}})},
        {"四个字呀", true, 3, FakeReply::error(500, QStringLiteral("坏了"))},
        {"出片停在 D:\\My Videos\\客户 王小明\\a.mp4 上", false, 3, slow_ok},
    };
    f->win->_on_feedback();
    EXPECT_TRUE(sent_closed);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("写两句吧"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("描述太短了，说清「哪个板块 + 什么现象」就行。"));
    EXPECT_EQ(boxes[1].title, QStringLiteral("没发出去"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("网络不通或者服务端没响应。\n可以先点「导出诊断包」留个底，再找技术支持。"));
    // A server error may come after the report was taken: not said to have failed.
    EXPECT_EQ(boxes[2].title, QStringLiteral("问题反馈"));
    EXPECT_EQ(boxes[2].text, QStringLiteral("没等到服务器的确切回复，这条反馈可能已经送到，也可能没有。"));
    EXPECT_EQ(boxes[2].info, QStringLiteral("需要的话，过一会儿再发一次。\n详情：HTTP Error 500: Internal Server Error"));
    for (int i : {1, 2})
        EXPECT_EQ(end_text[i], QStringLiteral("四个字呀"));  // the input is kept
    EXPECT_EQ(after_click[0], QStringLiteral("发送"));  // nothing sent
    EXPECT_EQ(after_click[3], QStringLiteral("发送中…|off"));
    EXPECT_EQ(boxes[3].title, QStringLiteral("已收到"));
    EXPECT_EQ(boxes[3].text, QStringLiteral("反馈已经发到后台了，谢谢。"));
    EXPECT_EQ(boxes[3].parent, f->win.get());

    const auto reqs = fake.requests_to("/api/feedback");
    ASSERT_EQ(reqs.size(), 3u);
    const Json first = reqs[0].json().value();
    EXPECT_EQ(first["kind"], "数据");
    EXPECT_EQ(first["desc"], "四个字呀");
    EXPECT_TRUE(qs(first["diag"].get<std::string>()).startsWith(QStringLiteral("ver=0.1.4.7;os=")));
    const Json last = reqs[2].json().value();
    EXPECT_EQ(last["diag"], "");
    EXPECT_EQ(last["desc"], "出片停在 <PATH> 上");  // the path whole, blanks and all
}

// A folder the normalisation page holds and has not saved yet is a name
// the package masks; the feedback sent from the window masks it too.
TEST_F(NoticeWindow, FeedbackMasksTheNamesOnlyTheWindowHolds)
{
    struct OneRowPage : QuietNormPage {
        using QuietNormPage::QuietNormPage;
        std::vector<asset_normalize::NormRowFacts> diag_rows() const override
        {
            return {{QStringLiteral("/mnt/新盘/客户 韩雪梅"), true, Json::object(), QStringLiteral("未检查")}};
        }
    };
    f.reset();
    f = std::make_unique<WindowFixture>(QByteArray(), [] {
        HalvaneApp::seams.norm_page = [](QWidget* parent) -> asset_normalize::NormPageFace* {
            return new OneRowPage(parent);
        };
    });
    face_seams().dialog = [&](QDialog& d) {
        d.findChild<QPlainTextEdit*>(QStringLiteral("ed_desc"))->setPlainText(QStringLiteral("客户 韩雪梅 那个文件夹规整不了"));
        d.findChild<QPushButton*>(QStringLiteral("btn_send"))->click();
        wait_for([&] { return d.result() == QDialog::Accepted || !boxes.empty(); });
        return d.result();
    };
    f->win->_on_feedback();
    const auto reqs = fake.requests_to("/api/feedback");
    ASSERT_EQ(reqs.size(), 1u);
    const QString arrived = qs(reqs[0].json().value()["desc"].get<std::string>());
    EXPECT_FALSE(arrived.contains(QStringLiteral("韩雪梅"))) << arrived.toStdString();
    EXPECT_TRUE(arrived.endsWith(QStringLiteral("那个文件夹规整不了"))) << arrived.toStdString();
}

// A clip of the cards named in the operator's Chinese (between “…”, before
// "。") and as the stem of an output's name leaves the window masked.
TEST_F(NoticeWindow, FeedbackMasksTheCardsClipsWhereverTheyStand)
{
    f.reset();
    f = std::make_unique<WindowFixture>(QByteArray(), [] {
        QFile cards(CARDS_FILE());
        ASSERT_TRUE(cards.open(QIODevice::WriteOnly));
        cards.write(QStringLiteral(R"([{"uid": "u-clip", "product": "白茶礼盒", "count": 2, "tracks": [{"name": "开箱段",
            "tid": "t1", "path": "/mnt/素材/开箱段", "clips": ["/mnt/素材/开箱段/王芳芳_开箱_01.mp4", "/mnt/素材/开箱段/hook.mp4"]}]}])")
                        .toUtf8());
    });
    face_seams().dialog = [&](QDialog& d) {
        d.findChild<QPlainTextEdit*>(QStringLiteral("ed_desc"))
            ->setPlainText(QStringLiteral("“王芳芳_开箱_01.mp4”重复了。成片 25年3月7日-拼小王-白茶礼盒-hook+王芳芳_开箱_01.mp4 也是"));
        d.findChild<QPushButton*>(QStringLiteral("btn_send"))->click();
        wait_for([&] { return d.result() == QDialog::Accepted || !boxes.empty(); });
        return d.result();
    };
    f->win->_on_feedback();
    const auto reqs = fake.requests_to("/api/feedback");
    ASSERT_EQ(reqs.size(), 1u);
    const QString arrived = qs(reqs[0].json().value()["desc"].get<std::string>());
    EXPECT_EQ(arrived, QStringLiteral("“<目录>”重复了。成片 25年3月7日-拼小王-<产品1>-<目录>+<目录> 也是"));
}

// A report whose answer trickles ends within the call's deadline while the
// window answers, said to have maybe arrived; one whose dialog is closed while
// it is on its way is cancelled, and the operator told it may not have arrived.
TEST_F(NoticeWindow, FeedbackThatHangsEndsOrIsClosed)
{
    FakeReply trickle = FakeReply::json({{"ok", true}, {"pad", std::string(300, 'x')}});
    trickle.chunk_bytes = 1;
    trickle.chunk_delay_ms = 1000;
    fake.script("POST", "/api/feedback", {trickle});
    ServiceConfig cfg{fake.origin(), fake.ca_file()};
    cfg.call_deadline_s = 2;
    configure_service(cfg);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    bool close_while_sending = false;
    face_seams().dialog = [&](QDialog& d) {
        d.findChild<QPlainTextEdit*>(QStringLiteral("ed_desc"))->setPlainText(QStringLiteral("出片卡住不动了"));
        d.findChild<QPushButton*>(QStringLiteral("btn_send"))->click();
        ticker.start(50);
        if (close_while_sending) {
            EXPECT_TRUE(fake.wait_for("/api/feedback", 1));
            d.reject();
            return d.result();
        }
        EXPECT_TRUE(wait_for([&] { return !boxes.empty(); }));
        ticker.stop();
        return int(QDialog::Rejected);
    };
    f->win->_on_feedback();
    ASSERT_EQ(boxes.size(), 1u);
    // Part of its answer came: the report arrived, and is not sent again.
    EXPECT_EQ(boxes[0].title, QStringLiteral("问题反馈"));
    EXPECT_EQ(boxes[0].info, QStringLiteral("需要的话，过一会儿再发一次。\n"
                                            "详情：too slow: no whole reply from 127.0.0.1 within 2 s"));
    EXPECT_EQ(fake.count("/api/feedback"), 1);
    EXPECT_GT(ticks, 10);  // the window went on while the report waited

    boxes.clear();
    cfg.call_deadline_s = 120;
    configure_service(cfg);
    close_while_sending = true;
    // The box that says so is up while the cancelled call ends, as a real
    // box would be: that end must not bring another box.
    const auto record = face_seams().box;
    face_seams().box = [record](QMessageBox& box) {
        if (box.windowTitle() == QStringLiteral("问题反馈"))
            wait_for([] { return ApiWorker::alive() == 0; });
        return record(box);
    };
    f->win->_on_feedback();
    ticker.stop();
    // The cancelled call's own end comes later; it shows nothing more.
    EXPECT_TRUE(wait_for([] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return ApiWorker::alive() == 0;
    }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("问题反馈"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("已停止等待服务器的回复，这条反馈可能没有送到。"));
}

TEST(NoticeTexts, ChangeLogHtml)
{
    const QList<ChangeLogEntry> log{
        {QStringLiteral("0.1.4.0"), QStringLiteral("2026-10-28"), {QStringLiteral("一"), QStringLiteral("<b>二</b>")}},
        {QStringLiteral("0.1.3.5"), QString(), {QStringLiteral("三")}},
        {QStringLiteral("0.1.3.4"), QStringLiteral("2026-10-01"), {}},
        {QStringLiteral("0.1.3.0"), QStringLiteral("2026-09-01"), {QStringLiteral("不显示")}},
    };
    // What the dialog's text view shows: each header with its version and
    // date apart, items as markup, three entries.
    QTextDocument doc;
    doc.setHtml(changelog_html(log));
    const QStringList lines = doc.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("v0.1.4.0  2026-10-28"), QStringLiteral("一"), QStringLiteral("二"),
                                  QStringLiteral("v0.1.3.5"), QStringLiteral("三"), QStringLiteral("v0.1.3.4  2026-10-01")}));
    EXPECT_TRUE(changelog_html(log).contains(QStringLiteral("<li style='margin:3px 0;line-height:1.6;'><b>二</b></li>")));
}

TEST_F(NoticeWindow, ChangeLogDialog)
{
    QString html;
    face_seams().dialog = [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("更新日志"));
        EXPECT_EQ(d.size(), QSize(500, 430));
        auto* tb = d.findChild<QTextBrowser*>(QStringLiteral("changelogText"));
        EXPECT_FALSE(tb->openExternalLinks());
        html = tb->toPlainText();
        return int(QDialog::Accepted);
    };
    f->win->_on_changelog();
    EXPECT_TRUE(html.startsWith(QStringLiteral("v") + CHANGELOG_USER()[0].version));
}

// ---- the diagnostics export ----

namespace {

struct StandInBuilder {
    int calls = 0;
    diag::ProgressFn prog;
    diag::DoneFn done;
    bool had_snapshot = false;
};

QStringList log_lines()
{
    return QString::fromUtf8(read_all(UI_LOG_FILE())).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

TEST_F(NoticeWindow, ExportLocksUntilTheResultArrives)
{
    StandInBuilder b;
    HalvaneApp::seams.diag_builder = [&] {
        return DiagBuilder([&](std::optional<diag::DiagSnapshot> s, diag::ProgressFn p, diag::DoneFn d) {
            ++b.calls;
            b.had_snapshot = s.has_value();
            b.prog = std::move(p);
            b.done = std::move(d);
        });
    };
    auto* btn = f->find<QPushButton>("btn_diag");
    auto* notice = f->find<QLabel>("lbl_notice");
    btn->click();
    EXPECT_EQ(b.calls, 1);
    EXPECT_TRUE(b.had_snapshot);
    EXPECT_FALSE(btn->isEnabled());
    EXPECT_EQ(btn->text(), QStringLiteral("📦 正在收集…"));
    EXPECT_EQ(notice->text(), QStringLiteral("正在收集环境与日志，稍候…（可能要十几秒）"));
    EXPECT_TRUE(log_lines().last().endsWith(QStringLiteral("] diag: 开始导出诊断包")));

    // The tray's entry while a package is built: no second build.
    f->win->_on_export_diag();
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(notice->text(), QStringLiteral("诊断包正在生成中，稍等…"));

    // Progress and the end come from the package's thread.
    std::thread([&] {
        b.prog(QStringLiteral("收集环境…"));
        b.prog(QStringLiteral("打包…"));
    }).join();
    wait_for([&] { return notice->text() == QStringLiteral("诊断包：打包…"); });
    EXPECT_EQ(notice->text(), QStringLiteral("诊断包：打包…"));

    const QString err = QString(1000, QLatin1Char('a')) + QString(500, QLatin1Char('z'));
    std::thread([&] { b.done(std::nullopt, err); }).join();
    ASSERT_TRUE(wait_for([&] { return btn->isEnabled(); }));
    EXPECT_EQ(btn->text(), QStringLiteral("📦 导出诊断包"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("导出诊断包"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].text, QStringLiteral("生成失败。\n\n可能原因：桌面不可写、磁盘已满。\n可手动把程序目录下的 ovx_ui.log 发给我们。\n\n") +
                                 QString(500, QLatin1Char('z')));
    EXPECT_TRUE(log_lines().last().endsWith(QStringLiteral("] diag: 导出失败 ") + QString(200, QLatin1Char('a'))));
    EXPECT_EQ(notice->text(), QStringLiteral("诊断包：打包…"));  // the last progress stays

    // Unlocked: the next export starts.
    btn->click();
    EXPECT_EQ(b.calls, 2);
    // A result for a window that is gone goes nowhere.
    f->win.reset();
    std::thread([&] { b.done(QStringLiteral("/x/y.zip"), QString()); }).join();
    QCoreApplication::processEvents();
    HalvaneApp::seams.diag_builder = nullptr;
}

TEST_F(NoticeWindow, ExportThatCannotStart)
{
    auto* btn = f->find<QPushButton>("btn_diag");
    auto* notice = f->find<QLabel>("lbl_notice");
    notice->setText(QStringLiteral("before"));
    HalvaneApp::seams.diag_builder = []() -> DiagBuilder { throw std::runtime_error("组件加载失败"); };
    f->win->_on_export_diag();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("诊断模块不可用：组件加载失败"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(btn->isEnabled());
    EXPECT_EQ(notice->text(), QStringLiteral("before"));

    HalvaneApp::seams.diag_builder = [] {
        return DiagBuilder([](std::optional<diag::DiagSnapshot>, diag::ProgressFn, diag::DoneFn) {
            throw std::runtime_error("can't start new thread");
        });
    };
    f->win->_on_export_diag();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, QStringLiteral("导出诊断包"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("启动失败：can't start new thread"));
    EXPECT_TRUE(btn->isEnabled());
    EXPECT_EQ(btn->text(), QStringLiteral("📦 导出诊断包"));
    EXPECT_TRUE(log_lines().last().endsWith(QStringLiteral("] diag: 启动失败 can't start new thread")));
    // Idle again: a working builder is called.
    int calls = 0;
    HalvaneApp::seams.diag_builder = [&] {
        return DiagBuilder([&](std::optional<diag::DiagSnapshot>, diag::ProgressFn, diag::DoneFn) { ++calls; });
    };
    f->win->_on_export_diag();
    EXPECT_EQ(calls, 1);
    HalvaneApp::seams.diag_builder = nullptr;
}

TEST_F(NoticeWindow, ResultBoxes)
{
    TempDir d;
    const QString log = d.file("opened.txt");
    const QString opener = d.write("opener.sh", ("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\n").toUtf8());
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    platform::set_opener_for_tests(opener);
    auto* btn = f->find<QPushButton>("btn_diag");
    auto* notice = f->find<QLabel>("lbl_notice");
    const QString zip = d.file("桌面/诊断_0.1.4.7_20261217_140000.zip");
    struct Case {
        const char* what;
        QVariant path;
        QString err;
        const char* answer;
        bool failure;
    };
    const Case cases[] = {
        {"error beside a path", zip, QStringLiteral("boom"), "", true},
        {"no path, no error", QVariant(), QString(), "", true},
        {"done, 知道了", zip, QString(), "知道了", false},
        {"done, closed", zip, QString(), "", false},
        {"done, open the folder", zip, QString(), "打开所在文件夹", false},
    };
    for (const Case& c : cases) {
        btn->setEnabled(false);
        AppAccess::state(*f->win).notice.diag_busy = true;
        notice->setText(QStringLiteral("诊断包：打包…"));
        boxes.clear();
        answers = {QString::fromUtf8(c.answer)};
        Q_EMIT f->win->_diag_done(c.path, c.err);
        ASSERT_TRUE(wait_for([&] { return !boxes.empty(); })) << c.what;
        EXPECT_TRUE(btn->isEnabled()) << c.what;
        EXPECT_FALSE(AppAccess::state(*f->win).notice.diag_busy);
        EXPECT_EQ(boxes[0].title, QStringLiteral("导出诊断包"));
        if (c.failure) {
            EXPECT_EQ(notice->text(), QStringLiteral("诊断包：打包…")) << c.what;
            EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
            EXPECT_TRUE(boxes[0].text.endsWith(QStringLiteral("发给我们。\n\n") + c.err)) << c.what;
            EXPECT_TRUE(log_lines().last().endsWith(QStringLiteral("diag: 导出失败 ") + (c.err.isEmpty() ? QStringLiteral("unknown") : c.err)));
            continue;
        }
        EXPECT_EQ(notice->text(), QStringLiteral("诊断包已生成：诊断_0.1.4.7_20261217_140000.zip"));
        EXPECT_EQ(boxes[0].text, diag_done_box_text(zip));
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("\n   你可以先用记事本打开")));
        EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(boxes[0].buttons, (QStringList{QStringLiteral("打开所在文件夹"), QStringLiteral("知道了")}));
        EXPECT_TRUE(log_lines().last().endsWith(QStringLiteral("diag: 已生成 ") + zip));
    }
    platform::set_opener_for_tests(QStringLiteral("xdg-open"));
    // Only the folder button opened anything: the package's folder.
    ASSERT_TRUE(wait_for([&] { return read_all(log).contains("\n"); }));
    QThread::msleep(300);
    const QStringList opened = QString::fromUtf8(read_all(log)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith(QStringLiteral("file://"))) << opened[0].toStdString();
    EXPECT_TRUE(QUrl(opened[0]).toLocalFile() == QFileInfo(zip).absolutePath()) << opened[0].toStdString();
}

}  // namespace ovx::test
