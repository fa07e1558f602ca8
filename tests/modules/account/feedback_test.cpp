// The feedback report: what the description looks like when it leaves the
// machine, and what the service's answers make of a report.
#include "modules/account/feedback.h"

#include "service_fixture.h"

#include <QFile>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

TEST(FeedbackDiagText, VersionAndSystem)
{
    const QByteArray prev = qgetenv("OS");
    qputenv("OS", "Debian");
    EXPECT_EQ(feedback_diag_text(), QStringLiteral("ver=0.1.4.7;os=Debian"));
    qunsetenv("OS");
    EXPECT_EQ(feedback_diag_text(), QStringLiteral("ver=0.1.4.7;os=") + QSysInfo::prettyProductName());
    EXPECT_FALSE(feedback_diag_text().endsWith(QStringLiteral("Windows")));
    if (!prev.isNull())
        qputenv("OS", prev);
}

using FeedbackReport = ServiceTest;

TEST_F(FeedbackReport, BodyCutsAndToken)
{
    const QString kind = QString(25, QChar(0x4E00));  // 25 Chinese characters
    const QString desc = QStringLiteral("连 10.0.0.1 ") + QString(700, QLatin1Char('x'));
    const QString diag = QString(250, QLatin1Char('d'));
    ASSERT_TRUE(report_feedback(kind, desc, diag));
    ASSERT_EQ(state.feedback.size(), 1u);
    const Json& b = state.feedback[0];
    std::vector<std::string> keys;
    for (auto it = b.begin(); it != b.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "desc", "diag"}));
    EXPECT_EQ(qs(b["kind"].get<std::string>()), kind.left(20));
    const QString sent_desc = qs(b["desc"].get<std::string>());
    EXPECT_EQ(sent_desc.size(), 600);
    EXPECT_TRUE(sent_desc.startsWith(QStringLiteral("连 <IP> x")));
    EXPECT_EQ(qs(b["diag"].get<std::string>()).size(), 200);
    EXPECT_FALSE(fake.requests_to("/api/feedback")[0].header("Authorization"));

    // Code points, not UTF-16 units: an emoji is one character and never split.
    const QString emoji = QString::fromUcs4(U"😀");
    ASSERT_TRUE(report_feedback(emoji.repeated(25), QStringLiteral("四个字呀"), QString()));
    EXPECT_EQ(qs(state.feedback[1]["kind"].get<std::string>()), emoji.repeated(20));
    EXPECT_EQ(state.feedback[1]["diag"], "");

    const QString token = state.add_user(QStringLiteral("op"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("op"), true));
    ASSERT_TRUE(report_feedback(QStringLiteral("其他"), QStringLiteral("带上令牌")));
    EXPECT_EQ(fake.requests_to("/api/feedback").back().bearer(), token);
}

TEST_F(FeedbackReport, OnlyATrueOkCounts)
{
    struct Case {
        const char* what;
        FakeReply reply;
        bool accepted;
    };
    const Case cases[] = {
        {"ok true", FakeReply::json({{"ok", true}}), true},
        {"ok 1", FakeReply::json({{"ok", 1}}), true},
        {"ok false", FakeReply::json({{"ok", false}}), false},
        {"no ok", FakeReply::json({{"status", "done"}}), false},
        {"an empty object", FakeReply::json(Json::object()), false},
        {"a list", FakeReply::json(Json::array({1})), false},
        {"HTTP 500", FakeReply::error(500, QStringLiteral("坏了")), false},
        {"not JSON", FakeReply::text("<html>"), false},
    };
    for (const Case& c : cases) {
        fake.script("POST", "/api/feedback", {c.reply});
        EXPECT_EQ(report_feedback(QStringLiteral("其他"), QStringLiteral("说明一下")), c.accepted) << c.what;
    }
    configure_service(ServiceConfig{QStringLiteral("https://127.0.0.1:1"), fake.ca_file()});
    EXPECT_FALSE(report_feedback(QStringLiteral("其他"), QStringLiteral("没有网络")));
}

// The description keeps the operator's words and loses what the diagnostics
// package masks: the account, drive paths, numbers, addresses.
TEST_F(FeedbackReport, DescriptionLosesEveryPrivateForm)
{
    const QString token = state.add_user(QStringLiteral("XiaoLin_88"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("XiaoLin_88"), true));
    ASSERT_TRUE(report_feedback(QStringLiteral("出片"),
                                QStringLiteral("账号 xiaolin_88 在 E:/素材 跑，电话13912345678，邮箱 a@b.cn，来自 fe80::1")));
    EXPECT_EQ(qs(state.feedback.back()["desc"].get<std::string>()),
              QStringLiteral("账号 <ACCOUNT> 在 <PATH> 跑，电话<PHONE>，邮箱 <EMAIL>，来自 <IP>"));
}

namespace {

// An operator's machine for the description: a home folder, the user's
// names, a program folder whose cards file names a product, its operator, a
// track and clips (one with a tab in its name), and a logged-in account.
class FeedbackMasks : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        const QString card = QStringLiteral(R"([{"uid": "u1", "product": "张三旗舰店", "operator": "小王", "count": 3,
            "src_dir": "/mnt/移动硬盘/张三旗舰店", "tracks": [{"name": "主图视频", "path": "/mnt/移动硬盘/张三旗舰店/主图视频",
            "clips": ["/mnt/移动硬盘/张三旗舰店/主图视频/张三旗舰店_01.mp4", "/mnt/移动硬盘/张三旗舰店/主图视频/赵敏\t口播.mp4"]}]}])");
        QFile f(base.file(QStringLiteral("halvane_cards.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(card.toUtf8());
        f.close();
        const QString token = state.add_user(QStringLiteral("蓝心茶舍"), QStringLiteral("pw"));
        ASSERT_TRUE(save_token(token, QStringLiteral("蓝心茶舍"), true));
    }

    // The description as it arrived at the service.
    QString sent(const QString& desc)
    {
        EXPECT_TRUE(report_feedback(QStringLiteral("出片"), desc));
        return state.feedback.empty() ? QString() : qs(state.feedback.back()["desc"].get<std::string>());
    }

    ScopedBaseDir base;
    ScopedEnv home{"HOME", QByteArray("/home/op_li")};
    ScopedEnv user{"USER", QByteArray("op_li")};
    ScopedEnv logname{"LOGNAME", QByteArray("op_li")};
    ScopedEnv username{"USERNAME", QByteArray()};
};

}  // namespace

// What the operator types reaches the service as the diagnostics package
// writes it: every path whole (blanks, quotes and brackets, drives, shares,
// file addresses, the home folder), the cards' names, the account glued to
// other letters, an address whose name mixes scripts, numbers.
TEST_F(FeedbackMasks, DescriptionArrivesMaskedAsThePackageMasks)
{
    struct Case {
        const char* what;
        const char* desc;
        const char* arrives;
    };
    const Case cases[] = {
        {"an absolute path with blanks", "打开 /mnt/移动硬盘/客户 许志强/许志强 样片.mp4 失败", "打开 <PATH> 失败"},
        {"a drive path with blanks", R"(素材 D:\My Videos\客户 王小明\王小明 口播.mp4 跑到一半停了)", "素材 <PATH> 跑到一半停了"},
        {"a drive path with a forward slash", "在 E:/素材/a.mp4 跑", "在 <PATH> 跑"},
        {"a percent-encoded file address", "见 file:///mnt/%E5%AE%A2%E6%88%B7%20%E8%AE%B8/a.mp4 打不开", "见 file:<PATH> 打不开"},
        {"the home folder and all below it", "/home/op_li/客户 许志强/样片 01.mp4 打不开", "<HOME> 打不开"},
        {"a network share", R"(同步 \\nas01\交付 盘\客户 王小明\a.mp4 失败)", "同步 <UNC> 失败"},
        {"paths in every quoting",
         "「/mnt/客户 许志强/a b.mp4」“D:\\客户 王小明\\c d.mp4”‘/mnt/e f/g.mp4’【/mnt/【许志强】样片/h i.mp4】"
         "《/mnt/j k/l.mp4》`/mnt/m n/o.mp4` \"/mnt/p q/r.mp4\" '/mnt/s t/u.mp4'",
         "「<PATH>」“<PATH>”‘<PATH>’【<PATH>】《<PATH>》`<PATH>` \"<PATH>\" '<PATH>'"},
        {"a web address", "见 https://a.example/b/c 页面", "见 https:<PATH> 页面"},
        {"the cards' product, track, operator and clips",
         "张三旗舰店 的 主图视频 轨，小王 做的，张三旗舰店_01.mp4 和 赵敏\t口播.mp4 出不来",
         "<产品1> 的 <产品2> 轨，<产品3> 做的，<目录> 和 <目录> 出不来"},
        {"the account glued to other letters", "账号 蓝心茶舍Lanxin_备份 登不上", "账号 <ACCOUNT>Lanxin_备份 登不上"},
        {"an address whose name mixes scripts", "店长 小雨store@qq.com 和 联系zs@a.com谢谢", "店长 <EMAIL> 和 <EMAIL>谢谢"},
        {"numbers and addresses", "电话13912345678，来自 192.168.1.10 与 fe80::1", "电话<PHONE>，来自 <IP> 与 <IP>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sent(QString::fromUtf8(c.desc)), QString::fromUtf8(c.arrives)) << c.what;
}
