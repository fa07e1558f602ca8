// The pattern scrubber: every kind of find in its form on this system, the
// secrets, the machine's names, and what must stay untouched.
#include "modules/diag/scrub.h"

#include "common/app_files.h"
#include "diag_test_util.h"
#include "modules/video_engine/paths.h"
#include "support/temp_dirs.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;

namespace {

ScrubEnv fixed_env()
{
    ScrubEnv e;
    e.home = QStringLiteral("/home/zs_li");
    e.pc_names = {QStringLiteral("vm"), QStringLiteral("")};
    e.user_names = {QStringLiteral("zs_li"), QStringLiteral("Zhang San"), QStringLiteral("z")};
    e.secrets = {QStringLiteral("tok_ABCdef123456"), QStringLiteral("sk-99887766")};
    return e;
}

}  // namespace

TEST(DiagScrub, PatternTable)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"", ""},
        // The home folder takes the rest of its path with it.
        {"打开 /home/zs_li/客户资料/a.mp4 失败", "打开 <HOME> 失败"},
        {"'/home/zs_li/x/y.png'", "'<HOME>'"},
        {"/home/zs_li", "<HOME>"},
        {"/HOME/ZS_LI/x", "<PATH>"},  // another letter case is no home: a path all the same
        // Absolute paths up to a stop character.
        {"输出 /mnt/外部盘/交付 完成", "输出 <PATH> 完成"},
        {"(见 /mnt/a/b)", "(见 <PATH>)"},
        {"文件 /mnt/a，已完成 下一步", "文件 <PATH>，已完成 下一步"},  // the sentence after the path stays
        {"src=/data/x;k", "src=<PATH>;k"},
        {"/var/log/syslog", "<PATH>"},
        {"see https://example.com/a?b", "see https:<PATH>"},
        {"保存到/mnt/外部盘/交付文件夹", "保存到<PATH>"},
        // What is no absolute path stays.
        {"a/b/c ./x/y 1/2 50/50", "a/b/c ./x/y 1/2 50/50"},
        {"3 物理核 / 4 逻辑核", "3 物理核 / 4 逻辑核"},
        {"其它目录/其它卡：3 条", "其它目录/其它卡：3 条"},
        {"所在盘 /", "所在盘 /"},
        // Network shares go with their folders.
        {R"(\\server\share\dir\f.mp4)", R"(<UNC>)"},
        {R"(\\s\share\x)", R"(\\s\share\x)"},
        // IPv4 addresses.
        {"addr 192.168.1.23, ok", "addr <IP>, ok"},
        {"a192.168.1.1 _10.0.0.1", "a192.168.1.1 _10.0.0.1"},
        {"1.2.3.4.5", "<IP>.5"},
        {"256.1.1.1 0.1.2.3", "256.1.1.1 0.1.2.3"},
        {"127.0.0.1", "<IP>"},
        {"ip １９２.１６８.１.１", "ip <IP>"},
        // E-mail addresses.
        {"mail zs@example.com ok", "mail <EMAIL> ok"},
        {"联系zs@example.com", "<EMAIL>"},  // the words glued before it are the name
        {"zs@example.", "zs@example."},
        // Mobile numbers.
        {"电话 13812345678 。", "电话 <PHONE> 。"},
        {"电话13812345678", "电话<PHONE>"},
        {"12812345678 138123456789", "12812345678 138123456789"},
        // The machine's and the user's names, inside longer words too.
        {"kvm-vmx", "k<PC>-<PC>x"},
        {"by Zhang San and zs_li", "by <USER> and <USER>"},
        {"z x", "z x"},
        // Secrets: the stored values, bearer tokens and key=value forms.
        {"Authorization: Bearer tok_ABCdef123456", "Authorization: Bearer <SECRET>"},
        {"x tok_ABCdef123456 y sk-99887766", "x <SECRET> y <SECRET>"},
        {"auth bearer abc.def-ghi", "auth bearer <SECRET>"},
        {"password=hunter22 api_key: abc123", "password=<SECRET> api_key: <SECRET>"},
        {R"({"token": "zzz", "k": 1})", R"({"token": "<SECRET>", "k": 1})"},
        {"SECRET:xyz key_mode=alpha", "SECRET:<SECRET> key_mode=alpha"},
    };
    const ScrubEnv env = fixed_env();
    for (const Case& c : cases)
        EXPECT_EQ(scrub_with(QString::fromUtf8(c.in), env), QString::fromUtf8(c.out)) << c.in;
}

// The other spellings of what the package must not carry, each with the words
// around it kept.
TEST(DiagScrub, OtherFormsOfTheSameSecret)
{
    ScrubEnv env = fixed_env();
    env.pc_names = {QStringLiteral("OVX-Build07"), QString()};
    env.accounts = {QStringLiteral("XiaoLin_88"), QStringLiteral("小林")};
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // The logged-in account, in any letter case and JSON-escaped.
        {"[10:00:01] 登录成功 user=xiaolin_88 余额 30", "[10:00:01] 登录成功 user=<ACCOUNT> 余额 30"},
        {R"({"username": "\u5c0f\u6797", "n": 2})", R"({"username": "<ACCOUNT>", "n": 2})"},
        {R"(账号 \u5C0F\u6797 与 小林)", "账号 <ACCOUNT> 与 <ACCOUNT>"},
        // The host name in another letter case.
        {"主机 ovx-build07 就绪", "主机 <PC> 就绪"},
        // IPv6, full and short, beside times, versions, MAC addresses and C++ names.
        {"来自 2001:0db8:85a3:0000:0000:8a2e:0370:7334 的请求", "来自 <IP> 的请求"},
        {"fe80::1ff:fe23:4567:890a%eth0 与 [::1]:8080", "<IP>%eth0 与 [<IP>]:8080"},
        {"地址fe80::1。下一步 2001:db8::7.", "地址<IP>。下一步 <IP>."},
        {"::ffff:192.168.1.9", "::ffff:<IP>"},
        {"12:30:45 版本 0.1.4.7 比分 3:2 00:1a:2b:3c:4d:5e", "12:30:45 版本 0.1.4.7 比分 3:2 00:1a:2b:3c:4d:5e"},
        {"ovx::diag::build Face::x :: 1:2:3:4:5:6:7", "ovx::diag::build Face::x :: 1:2:3:4:5:6:7"},
        // A mobile number glued to Chinese text or after the country code;
        // glued to ASCII letters or digits it is part of an id.
        {"客户电话13912345678请回电", "客户电话<PHONE>请回电"},
        {"tel +8613912345678 ok", "tel <PHONE> ok"},
        {"id a13912345678b 213912345678", "id a13912345678b 213912345678"},
        // Drive and network paths, also as JSON writes them.
        {R"(素材在 E:\客户\张三旗舰店\a.mp4，请查收)", "素材在 <PATH>，请查收"},
        {"输出到D:/交付/春季 完成", "输出到<PATH> 完成"},
        {R"({"src_dir": "E:\\客户\\x", "n": 1})", R"({"src_dir": "<PATH>", "n": 1})"},
        {R"(同步 \\nas01\交付盘\张三\x.mp4 失败)", "同步 <UNC> 失败"},
        {R"({"out": "\\\\nas01\\交付盘\\x"})", R"({"out": "<UNC>"})"},
        // E-mail addresses glued to Chinese text: the name goes whole, the
        // words after the domain stay.
        {"联系我zs.li@example.com谢谢", "<EMAIL>谢谢"},
        // Free text keeps its words and loses every private form.
        {R"(我在 E:\素材 跑了 20 条，只出 3 条，电话13912345678，邮箱 a@b.cn，账号 XIAOLIN_88)",
         "我在 <PATH> 跑了 20 条，只出 3 条，电话<PHONE>，邮箱 <EMAIL>，账号 <ACCOUNT>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub_with(QString::fromUtf8(c.in), env), QString::fromUtf8(c.out)) << c.in;
}

// The forms that slipped through: paths with blanks (quoted in each way, and
// bare), addresses in every script, and the account glued to other letters.
TEST(DiagScrub, PathsWithBlanksAddressesInAnyScriptAndTheGluedAccount)
{
    ScrubEnv env = fixed_env();
    env.accounts = {QStringLiteral("XiaoLin_88"), QStringLiteral("蓝心茶舍")};
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // A quoted path goes whole up to its closing quote.
        {R"(ffmpeg -i "/mnt/原片_0612/Shoot Day 赵敏/赵敏 口播 01.mp4" -y out.mp4)", R"(ffmpeg -i "<PATH>" -y out.mp4)"},
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/home/zs_li/原片/Shoot Day 赵敏/赵敏 口播 01.mp4':",
         "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '<HOME>':"},
        {R"({"src": "E:\\原片\\Shoot Day 赵敏", "n": 1})", R"({"src": "<PATH>", "n": 1})"},
        {R"(同步 "\\nas01\交付 盘\a b.mp4" 失败)", R"(同步 "<UNC>" 失败)"},
        {"Couldn't open '/mnt/a b/c d.mp4': No such file", "Couldn't open '<PATH>': No such file"},
        {R"(说 "好的 /mnt/a b.mp4 了")", R"(说 "好的 <PATH> 了")"},
        {R"(it's "a b" and 'c/d e')", R"(it's "a b" and 'c/d e')"},
        // ... and so does one in the brackets and quotes of Chinese text, in
        // backticks and brackets, inner pairs of its kind counted.
        {"路径「/mnt/客户 许志强/许志强 样片.mp4」打不开", "路径「<PATH>」打不开"},
        {R"(“D:\My Videos\客户 王小明\a.mp4”、‘/mnt/a b/c.mp4’、`/mnt/a b/c d.mp4`、(/mnt/e f/g h.mp4))",
         "“<PATH>”、‘<PATH>’、`<PATH>`、(<PATH>)"},
        {"【/mnt/素材/【许志强】样片/a b.mp4】与《/home/zs_li/x y.mp4》", "【<PATH>】与《<HOME>》"},
        {R"("file:///mnt/客户 许志强/a.mp4" 和 file:///mnt/%E5%AE%A2%20%E8%AE%B8/b.mp4)", R"("file:<PATH>" 和 file:<PATH>)"},
        // Unclosed on its line, a bracket leaves the path to the bare rule,
        // which ends a following word at a closing bracket.
        {"「/mnt/a b/c.mp4 没关\n」", "「<PATH> 没关\n」"},
        {"见/mnt/客户 许志强/样片.mp4」再说", "见<PATH>」再说"},
        // An unclosed one leaves a later bracket of its kind on the line whole.
        {"(/mnt/a 开 (/mnt/客户 许志强/b c.mp4) 与 【/mnt/d (/mnt/e 【/mnt/f g】", "(<PATH> 开 (<PATH>) 与 【<PATH> 【<PATH>】"},
        // A bare path goes on over a blank to a further folder or a media file.
        {"[FAIL] 合成 | 源=/home/zs_li/原片_0612/Shoot Day 赵敏/赵敏 口播 01.mp4 输出=/mnt/成 片/a b.mp4",
         "[FAIL] 合成 | 源=<HOME> 输出=<PATH>"},
        {"打开 /mnt/Shoot Day 1/a b.mp4 失败 3 次", "打开 <PATH> 失败 3 次"},
        {"/home/zs_li/Shoot Day 1/a b.mp4: Invalid data found", "<HOME>: Invalid data found"},
        {R"(素材 E:\拍摄 素材\第 2 天\口播 01.MOV，已排除)", "素材 <PATH>，已排除"},
        // ... and stops at the words and figures after it.
        {"移动 /mnt/a/x.mp4 到 /mnt/b/y.mp4 完成", "移动 <PATH> 到 <PATH> 完成"},
        {"目录 /mnt/a 共 3 条/5 条", "目录 <PATH> 共 3 条/5 条"},
        {"输出 /mnt/a 完成 | 用时 3 s", "输出 <PATH> 完成 | 用时 3 s"},
        // Addresses in any script, a name mixing scripts whole; Chinese text
        // after the domain's Latin letters stays outside the address.
        {"店长邮箱 小雨店长@qq.com 已加", "店长邮箱 <EMAIL> 已加"},
        {"店长 小雨store@qq.com、Zhang小雨.店@qq.com", "店长 <EMAIL>、<EMAIL>"},
        {"回信 boss@蓝心茶舍.中国，谢谢", "回信 <EMAIL>，谢谢"},
        {"找 张经理.tea@163.com 对账", "找 <EMAIL> 对账"},
        {"邮箱：иван@почта.рф。", "邮箱：<EMAIL>。"},
        {"联系zs@example.com谢谢", "<EMAIL>谢谢"},
        {"a@b @home x@y. 1@2", "a@b @home x@y. 1@2"},
        // The account glued to letters, digits or "_" on either side.
        {"备份xiaolin_88x 与 _XIAOLIN_88_2", "备份<ACCOUNT>x 与 _<ACCOUNT>_2"},
        {"蓝心茶舍Lanxin_备份 A蓝心茶舍9", "<ACCOUNT>Lanxin_备份 A<ACCOUNT>9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub_with(QString::fromUtf8(c.in), env), QString::fromUtf8(c.out)) << c.in;
    // An account of digits alone leaves the longer numbers that hold it.
    env.accounts = {QStringLiteral("8866")};
    EXPECT_EQ(scrub_with(QStringLiteral("账号8866 余额 188660 条"), env), QStringLiteral("账号<ACCOUNT> 余额 188660 条"));
}

// A disk whose label holds a blank is masked whole wherever its mount point
// stands, alone or heading a path; the watch's words for another account
// lose it, known here or not.
TEST(DiagScrub, ADiskLabelWithBlanksAndAnotherAccountTheWatchNames)
{
    ScrubEnv env = fixed_env();
    env.mounts = {QStringLiteral("/media/wei/My Wei Passport"), QStringLiteral("/media/wei/My Wei")};
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"安装包写不进去：下载文件夹 /media/wei/My Wei Passport/下载 所在的磁盘 /media/wei/My Wei Passport 满了（只剩 0 KB）",
         "安装包写不进去：下载文件夹 <PATH> 所在的磁盘 <PATH> 满了（只剩 0 KB）"},
        {"输出盘 /media/wei/My Wei Passport 满了", "输出盘 <PATH> 满了"},
        {"输出盘 /media/wei/My Wei 满了", "输出盘 <PATH> 满了"},
        // A text that only looks like it keeps its words.
        {"My Wei Passport 满了", "My Wei Passport 满了"},
        {"有 1 个任务是账号 HanMeimei88 提交的，登录这个账号后才能查询、下载或退款",
         "有 1 个任务是账号 <ACCOUNT> 提交的，登录这个账号后才能查询、下载或退款"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scrub_with(QString::fromUtf8(c.in), env), QString::fromUtf8(c.out)) << c.in;
}

TEST(DiagScrub, ReIpTable)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"10.0.0.1", "<IP>"},           {"x 8.8.8.8 y", "x <IP> y"},      {"999.1.1.1", "999.1.1.1"},
        {"1.2.3", "1.2.3"},             {"v1.2.3.4", "v1.2.3.4"},         {"1.2.3.4/24", "<IP>/24"},
        {"0.0.0.0", "0.0.0.0"},         {"255.255.255.255", "<IP>"},      {"1.2.3.256", "1.2.3.256"},
        {"１.２.３.４", "<IP>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_re_ip(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(DiagScrub, ReadsThisMachineEachCall)
{
    test::ScopedEnv home("HOME", QByteArray("/home/wang_wu"));
    test::ScopedEnv un("USERNAME", QByteArray());
    test::ScopedEnv user("USER", QByteArray("wang_wu"));
    test::ScopedEnv logname("LOGNAME", QByteArray("ww"));
    EXPECT_EQ(_scrub(QStringLiteral("/home/wang_wu/a b wang_wu ww")), QStringLiteral("<HOME> b <USER> <USER>"));
    {
        test::ScopedEnv user2("USER", QByteArray("li_si"));
        EXPECT_EQ(_scrub(QStringLiteral("li_si wang_wu")), QStringLiteral("<USER> wang_wu"));
    }
    EXPECT_EQ(_scrub(QString()), QString());
}

TEST(DiagScrub, StoredSecretsAreTheTokenTheKeyAndTheAccount)
{
    test::ScopedBaseDir base;
    init_paths(base.path());
    const QString data = video_data_dir();
    QFile t(QDir(data).filePath(QStringLiteral("token.json")));
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(R"({"token": "tk-5f4e3d2c1b", "username": "小林", "auto_login": true})");
    t.close();
    QFile k(QDir(data).filePath(QStringLiteral("key.txt")));
    ASSERT_TRUE(k.open(QIODevice::WriteOnly));
    k.write("  up-KEY-0011223344\n");
    k.close();
    EXPECT_EQ(stored_secrets(), (QStringList{QStringLiteral("tk-5f4e3d2c1b"), QStringLiteral("up-KEY-0011223344")}));
    EXPECT_EQ(_scrub(QStringLiteral("t=tk-5f4e3d2c1b | up-KEY-0011223344")), QStringLiteral("t=<SECRET> | <SECRET>"));
    // The login's account name goes the same way.
    EXPECT_EQ(stored_account(), QStringLiteral("小林"));
    EXPECT_EQ(_scrub(QStringLiteral("user=小林 登录")), QStringLiteral("user=<ACCOUNT> 登录"));
    // A blank key and a token file that is no record give nothing.
    ASSERT_TRUE(k.open(QIODevice::WriteOnly | QIODevice::Truncate));
    k.write(" \n");
    k.close();
    ASSERT_TRUE(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
    t.write("[1, 2]");
    t.close();
    EXPECT_TRUE(stored_secrets().isEmpty());
}
