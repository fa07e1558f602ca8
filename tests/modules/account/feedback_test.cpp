// The feedback report: what the description looks like when it leaves the
// machine, and what the service's answers make of a report.
#include "modules/account/feedback.h"

#include "service_fixture.h"

#include <QSysInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

TEST(FeedbackScrub, MasksHomePathsAndAddresses)
{
    struct Case {
        const char* what;
        const char* home;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a drive path under the home folder keeps its rest", R"(C:\Users\op)", R"(看 C:\Users\op\Desktop\a.mp4 这个)",
         R"(看 <HOME>\Desktop\a.mp4 这个)"},
        {"a drive path ends at a blank", "", R"(D:\素材\a.mp4 跑到一半停了)", "<P:5adb4223> 跑到一半停了"},
        {"Chinese words run on into the path", "", R"(D:\素材\a.mp4然后就停了)", "<P:11e67222>"},
        {"letter case and slashes give one digest", "", R"(d:\Video\A.MP4 和 D:\video/a.mp4)",
         "<P:38e05e41> 和 <P:38e05e41>"},
        {"a drive letter with a forward slash is no path", "", "D:/素材/a.mp4 不算", "D:/素材/a.mp4 不算"},
        {"an address between blanks", "", "连 192.168.1.10 失败", "连 <IP> 失败"},
        {"an address right after a Chinese character stays", "", "地址192.168.1.10 失败", "地址192.168.1.10 失败"},
        {"a four-part version is masked as well", "", "版本 0.1.4.7 出错", "版本 <IP> 出错"},
        {"five parts: the first four", "", "1.2.3.4.5", "<IP>.5"},
        {"a Linux home keeps the rest of the path", "/home/op", "/home/op/视频/a.mp4 打不开", "<HOME>/视频/a.mp4 打不开"},
        {"an absolute path after a blank", "/home/op", "打开 /mnt/素材/春季/a.mp4 失败", "打开 <P:9b585ded> 失败"},
        {"an absolute path starting the text", "", "/mnt/a 不行", "<P:149a139a> 不行"},
        {"a single component is no path", "", "/tmp 满了", "/tmp 满了"},
        {"an address keeps its path", "", "见 https://x.example/a/b 页面", "见 https://x.example/a/b 页面"},
        {"a path glued to a word is left", "", "文件a/b/c 和 x:/y/z", "文件a/b/c 和 x:/y/z"},
        {"an absolute path glued to Chinese words", "", "保存到/mnt/素材/a.mp4 失败", "保存到<P:45c58bd8> 失败"},
        {"an absolute path after a bracket or an equals sign", "", "(src=/mnt/a/b)", "(src=<P:0d1928e3>)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub_with_home(QString::fromUtf8(c.in), QString::fromUtf8(c.home)), QString::fromUtf8(c.out)) << c.what;
}

TEST(FeedbackScrub, HomeComesFromTheEnvironment)
{
    const QByteArray prev = qgetenv("HOME");
    qputenv("HOME", "/home/zhangsan/");
    EXPECT_EQ(_scrub(QStringLiteral("/home/zhangsan/a/b.mp4 坏了")), QStringLiteral("<HOME>/a/b.mp4 坏了"));
    qputenv("HOME", "/");  // a root home masks no slash
    EXPECT_EQ(_scrub(QStringLiteral("a/b")), QStringLiteral("a/b"));
    qputenv("HOME", prev);
    EXPECT_EQ(_hash_path(QStringLiteral("D:/Video/A.mp4")), QStringLiteral("<P:38e05e41>"));
}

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

// The description is masked once: the home folder keeps the rest of its path
// and a web address stays, while the account, glued to other letters, and
// an address in Chinese still go.
TEST_F(FeedbackReport, DescriptionIsMaskedOnce)
{
    test::ScopedEnv home("HOME", QByteArray("/home/op_li"));
    const QString token = state.add_user(QStringLiteral("蓝心茶舍"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("蓝心茶舍"), true));
    ASSERT_TRUE(report_feedback(QStringLiteral("出片"),
                                QStringLiteral("/home/op_li/x.mp4 打不开，见 https://a.example/b/c 页面；账号 蓝心茶舍Lanxin_备份，"
                                               "店长 小雨店长@qq.com，保存到/mnt/素材/a.mp4 失败")));
    EXPECT_EQ(qs(state.feedback.back()["desc"].get<std::string>()),
              QStringLiteral("<HOME>/x.mp4 打不开，见 https://a.example/b/c 页面；账号 <ACCOUNT>Lanxin_备份，"
                             "店长 <EMAIL>，保存到") + _hash_path(QStringLiteral("/mnt/素材/a.mp4")) + QStringLiteral(" 失败"));
}
