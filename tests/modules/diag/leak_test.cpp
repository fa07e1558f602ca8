// The leak proof: an operator's machine full of names, folders, secrets and
// addresses in every file the package reads; the package built from it holds
// none of them, in no entry's bytes, entry name or the zip's own name, and
// the card copy still describes the cards with their numbers.
#include "modules/diag/diag.h"
#include "modules/diag/sections/sections.h"

#include "common/app_files.h"
#include "common/ui_log.h"
#include "diag_test_util.h"
#include "engine/normalize/tools.h"
#include "modules/account/feedback.h"
#include "modules/asset_normalize/run_thread.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/paths.h"
#include "session/card_save_trouble.h"
#include "support/by_mode_bits.h"
#include "support/clip_fixtures.h"
#include "support/fake_service.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using namespace ovx;
using namespace ovx::diag;
using test::write_file;

namespace {

QString made(const QString& dir)
{
    QDir().mkpath(dir);
    return dir;
}

// An operator's machine: a home folder named after the user, the user's
// names in the environment, and a program folder of its own.
struct Machine {
    explicit Machine(const QByteArray& user)
        : home(made(sandbox.file(QStringLiteral("home/") + QString::fromUtf8(user)))),
          env_home("HOME", QFile::encodeName(home)),
          env_user("USER", user),
          env_logname("LOGNAME", user),
          env_username("USERNAME", QByteArray())
    {
        init_paths(base.path());
    }
    test::TempDir sandbox;
    QString home;
    test::ScopedEnv env_home, env_user, env_logname, env_username;
    test::ScopedBaseDir base;
};

// The window with the card's editor built, and its side-list entry.
DiagSnapshot one_editor(const Json& card)
{
    DiagSnapshot snap;
    EditorSnap e;
    e.enabled = true;
    e.record = std::make_shared<const Json>(card);
    e.identity = 1;
    snap.editors.push_back(e);
    snap.list_entries.push_back({e.record, 1});
    return snap;
}

// None of `planted` in the zip's name, in an entry's name or in its bytes.
void expect_none_of(const QStringList& planted, const QString& zip, const test::ZipFile& z)
{
    for (const QString& p : planted) {
        EXPECT_FALSE(QFileInfo(zip).fileName().contains(p, Qt::CaseInsensitive)) << p.toStdString();
        for (const auto& entry : z.entries) {
            EXPECT_FALSE(entry.name.contains(p)) << entry.name.toStdString() << " names " << p.toStdString();
            EXPECT_FALSE(QString::fromUtf8(entry.data).contains(p))
                << entry.name.toStdString() << " holds " << p.toStdString() << "\n"
                << entry.data.left(4000).toStdString();
            EXPECT_FALSE(entry.data.contains(p.toUtf8())) << entry.name.toStdString();
        }
    }
}

}  // namespace

TEST(DiagLeakProof, NothingOfTheOperatorLeavesTheMachine)
{
    Machine m("zhangsan_u");
    const QString& home = m.home;
    const test::TempDir& sandbox = m.sandbox;
    const test::ScopedBaseDir& base = m.base;

    const QString token = QStringLiteral("tk-Zs-8f7e6d5c4b3a2910");
    const QString key = QStringLiteral("sk-live-99aa88bb77cc66dd");
    const QString email = QStringLiteral("zhangsan@example.com");
    const QString phone = QStringLiteral("13812345678");
    const QString ip = QStringLiteral("192.168.1.23");
    const QString host = QSysInfo::machineHostName();
    const QString src = home + QStringLiteral("/客户资料/张三旗舰店/春季拍摄");
    const QString out = QStringLiteral("/mnt/外部盘/交付文件夹");
    const QString border = home + QStringLiteral("/客户资料/审核图/张三旗舰店_审核.png");
    const QString clip1 = src + QStringLiteral("/主图视频/张三旗舰店_01.mp4");
    const QString clip2 = src + QStringLiteral("/主图视频/春季拍摄_02.mp4");

    write_file(QDir(video_data_dir()).filePath(QStringLiteral("token.json")),
               QStringLiteral(R"({"token": "%1", "username": "%2", "auto_login": true})").arg(token, email).toUtf8());
    write_file(QDir(video_data_dir()).filePath(QStringLiteral("key.txt")), key.toUtf8() + '\n');

    Json card = Json::object();
    card["uid"] = "9f1c2e3d4b5a69788796a5b4c3d2e1f0";
    card["product"] = u8(QStringLiteral("张三旗舰店"));
    card["operator"] = u8(QStringLiteral("张三"));
    card["name_prefix"] = u8(QStringLiteral("张三旗舰店_"));
    card["count"] = 100;
    card["dedup_mode"] = "direct";
    card["src_dir"] = u8(src);
    card["out_dir"] = u8(out);
    card["qing_border_file"] = u8(border);
    card["out_dir_by_group"] = Json::object({{u8(QStringLiteral("张三的组")), u8(out + QStringLiteral("/组"))}});
    card["groups"] = Json::array({u8(QStringLiteral("张三的组"))});
    Json track = Json::object();
    track["name"] = u8(QStringLiteral("主图视频"));
    track["path"] = u8(src + QStringLiteral("/主图视频"));
    track["clips"] = Json::array({u8(clip1), u8(clip2)});
    track["count"] = 2;
    track["tid"] = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
    track["take"] = 1;
    track["use"] = 2;
    track["picked"] = Json::array({u8(clip1)});
    card["tracks"] = Json::array({track});
    card["excluded"] = Json::array({Json::object({{"file", u8(QStringLiteral("张三旗舰店_废片.mp4"))},
                                                  {"path", u8(src + QStringLiteral("/主图视频/张三旗舰店_废片.mp4"))},
                                                  {"reason", u8(QStringLiteral("解码失败：") + clip1)},
                                                  {"date", "2024-05-06"}})});
    card["param_cache"] = Json::parse(
        u8(QStringLiteral(R"({"_v": 6, "items": {"主图视频/张三旗舰店_01.mp4|1234567": {"w": 1080, "h": 1920, "br": 2500.5}},
                            "extra": {"主图视频/春季拍摄_02.mp4|7654321": {"dur": 12.25}}})")));
    const std::string card_before = json_dump(card);
    write_file(CARDS_FILE(), QByteArray::fromStdString(json_dump(Json::array({card}), JsonStyle::compact())));
    const QByteArray cards_file_before = test::read_all(CARDS_FILE());

    // Every log and report carries all of it.
    const QString lines = QStringLiteral(
        "[2024-05-06 10:00:00] [BOOT] 版本 0.1.4.7 | 会话 s1\n"
        "[2024-05-06 10:00:01] run_one: 张三旗舰店 点击\n"
        "[2024-05-06 10:00:02] _start_worker: 张三旗舰店 启动\n"
        "[2024-05-06 10:00:03] [FAIL] 合成 | 模式=direct | 卡=张三旗舰店 | 轨=主图视频 | 源=%1 输出=%2\n"
        "[2024-05-06 10:00:04] [WARN] 登录 | Authorization: Bearer %3\n"
        "[2024-05-06 10:00:05] 账号密钥 %4 令牌 %3 token=%3\n"
        "[2024-05-06 10:00:06] 用户 %5 电话 %6 来自 %7 主机 %8\n"
        "[2024-05-06 10:00:07] 保存到%2/张三旗舰店_成片.mp4，边框 %9\n"
        "[2024-05-06 10:00:08] 跳过 张三旗舰店：素材不够 (\"%10\")\n"
        "[2024-05-06 10:00:09] 家目录 %11 用户名 zhangsan_u\n"
        "[2024-05-06 10:00:10] 预览铺页 [主图视频] 张三旗舰店_01.mp4 / 春季拍摄_02.mp4\n")
                              .arg(clip1, out, token, key, email, phone, ip, host, border, clip2, home);
    for (const char* f : {"ovx_ui.log", "ovx_ui.log.old", "ovx_engine.log", "gpu_diag.txt", "gpu_diag_2.txt", "gpu_diag_3.txt"})
        write_file(base.file(QString::fromUtf8(f)), (QString::fromUtf8(f) + '\n' + lines).toUtf8());

    DiagSnapshot snap = one_editor(card);
    snap.has_norm_rows = true;
    NormRowSnap row;
    row.path = src;
    row.status = QStringLiteral("未检查");
    snap.norm_rows.push_back(row);

    test::TempDir outdir;
    const QString zip = build_report(snap, outdir.path());
    const test::ZipFile z = test::read_zip(zip);
    ASSERT_TRUE(z.ok);
    ASSERT_EQ(z.entries.size(), 16u);

    QStringList planted{QStringLiteral("张三"),      QStringLiteral("旗舰店"),     QStringLiteral("主图视频"),
                        QStringLiteral("zhangsan"),  QStringLiteral("客户资料"),   QStringLiteral("春季拍摄"),
                        QStringLiteral("外部盘"),    QStringLiteral("交付文件夹"), QStringLiteral("审核图"),
                        QStringLiteral("张三的组"),  QStringLiteral("废片"),       QStringLiteral("/mnt"),
                        QStringLiteral("_01.mp4"),   QStringLiteral("_02.mp4"),
                        token,  key,  email,  phone,  ip,  home,  sandbox.path()};
    if (host.size() >= 2)
        planted << host;
    expect_none_of(planted, zip, z);

    // The copy of the cards: one card, its numbers as they were.
    const auto& copy = z.entries.back();
    ASSERT_EQ(copy.name, QStringLiteral("卡片原始配置_已脱敏.json"));
    const auto parsed = json_parse(copy.data);
    ASSERT_TRUE(parsed && parsed->is_array());
    ASSERT_EQ(parsed->size(), 1u);
    const Json& c = (*parsed)[0];
    EXPECT_EQ(c.at("count"), 100);
    EXPECT_EQ(c.at("tracks")[0].at("take"), 1);
    EXPECT_EQ(c.at("tracks")[0].at("use"), 2);
    EXPECT_EQ(c.at("tracks")[0].at("picked"), Json::array({"f1"}));
    EXPECT_EQ(c.at("param_cache").at("items").at("d1/f1|1234567").at("br"), 2500.5);
    EXPECT_EQ(c.at("param_cache").at("extra").at("d1/f2|7654321").at("dur"), 12.25);
    EXPECT_EQ(c.at("uid"), card.at("uid"));

    // The masking happened (the logs are still read), and nothing was changed at home.
    bool saw_log = false;
    for (const auto& entry : z.entries)
        if (entry.name == QStringLiteral("日志_UI.txt"))
            saw_log = QString::fromUtf8(entry.data).contains(QStringLiteral("run_one: <产品1> 点击"));
    EXPECT_TRUE(saw_log);
    EXPECT_EQ(json_dump(card), card_before);
    EXPECT_EQ(test::read_all(CARDS_FILE()), cards_file_before);
}

namespace {

// The figures of a text: its runs of digits, placeholders' numbers left out.
QStringList figures(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("<产品\\d+>")));
    QStringList out;
    auto it = QRegularExpression(QStringLiteral("\\d+")).globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(0);
    return out;
}

}  // namespace

// Every other spelling of the same secrets: the account in login lines, a
// name prefix and operator, a deleted card known only to the stores and an
// old engine log, the host in capitals, a JSON-escaped product, IPv6, a phone
// glued to Chinese, drive and network paths. None of them reaches the zip,
// and the sections' figures stay as the sections wrote them.
TEST(DiagLeakProof, EveryFormOfTheSameSecretIsGone)
{
    Machine m("op_user");
    const test::ScopedBaseDir& base = m.base;
    const QString today = QDate::currentDate().toString(Qt::ISODate);

    write_file(QDir(video_data_dir()).filePath(QStringLiteral("token.json")),
               R"({"token": "tk-77aa66bb55cc", "username": "XiaoLin_88", "auto_login": true})");

    // The live card: its product, operator and prefix, and folders brought
    // over from another machine.
    // A second track named like its folder, with blanks, below the home
    // folder, and a clip whose file name holds blanks.
    const QString shoot = m.home + QStringLiteral("/原片_0612/Shoot Day 赵敏");
    const QString clip = shoot + QStringLiteral("/赵敏 口播 01.mp4");
    Json card = Json::parse(u8(QStringLiteral(R"({"uid": "uid-live", "product": "张三旗舰店", "operator": "小王",
        "name_prefix": "ZS春款-", "count": 100, "dedup_mode": "direct", "enabled": true,
        "src_dir": "E:\\客户素材\\张三旗舰店", "out_dir": "\\\\nas01\\交付盘\\张三成片",
        "tracks": [{"name": "主图视频", "tid": "tid-live", "path": "E:\\客户素材\\张三旗舰店\\主图视频",
                    "clips": ["E:\\客户素材\\张三旗舰店\\主图视频\\a1.mp4"], "count": 1, "take": 1, "use": 0},
                   {"name": "Shoot Day 赵敏", "tid": "tid-shoot", "path": "%1", "clips": ["%2"], "count": 1, "take": 1, "use": 0}]})")
                                  .arg(shoot, clip)));
    write_file(CARDS_FILE(), QByteArray::fromStdString(json_dump(Json::array({card}), JsonStyle::compact())));

    // A card deleted since: its product is the run history's key, its track
    // folder in the use records, its prefix and operator in an output name,
    // its folder in the round records.
    write_file(base.file(QStringLiteral("history.json")),
               R"({"李四专营店":[{"time":"2024-04-01 09:00","count":2,"ok":true,"out":"/mnt/成片/李四交付","mode":"direct","err":""}]})");
    write_file(base.file(QStringLiteral("mix_used.json")),
               QStringLiteral(R"({"_date": "%1", "scopes": {"uid-live": {"tid-live": {"E:\\客户素材\\张三旗舰店\\主图视频\\a1.mp4": {"n": 3, "t": 0.0}}},
                   "uid-gone": {"tid-gone": {"/mnt/素材/李四的货/李四口播素材/c1.mp4": {"n": 2, "t": 0.0}}}}})")
                   .arg(today).toUtf8());
    write_file(base.file(QStringLiteral("mix_combos_%1.jsonl").arg(today)),
               R"({"c": [["/mnt/素材/李四的货/李四口播素材/c1.mp4", 10, 1]], "d": "/mnt/成片/李四交付", "f": "LS老款-24年4月1日-拼老李-李四专营店-c1.mp4", "r": 1})"
               "\n");
    write_file(base.file(QStringLiteral("mix_rounds.json")),
               R"({"version": 1, "spaces": {"k1": {"round": 1, "last_dir": "/mnt/成片/李四轮次目录", "seed_dirs": []}}})");

    const QString host = QSysInfo::machineHostName();
    const QString ui_lines = QStringLiteral(
        "[2024-05-06 10:00:00] [BOOT] 版本 0.1.4.7 | 会话 s1\n"
        "[2024-05-06 10:00:01] 登录成功 user=xiaolin_88 余额 30\n"
        "[2024-05-06 10:00:02] run_one: 张三旗舰店 点击\n"
        "[2024-05-06 10:00:03] 输出 ZS春款-24年5月6日-拼小王-张三旗舰店-a1.mp4\n"
        "[2024-05-06 10:00:04] 主机 %1 就绪\n"
        "[2024-05-06 10:00:05] 参数 {\"product\": \"\\u5f20\\u4e09\\u65d7\\u8230\\u5e97\", \"n\": 3}\n"
        "[2024-05-06 10:00:06] 来自 fe80::1c2:3dff:fe4e:5f60 与 2001:db8:85a3::8a2e:370:7334\n"
        "[2024-05-06 10:00:07] 客户电话13912345678请回电\n"
        "[2024-05-06 10:00:08] 报价 E:\\私人文件夹\\报价单.xlsx，已打开\n"
        "[2024-05-06 10:00:09] 同步到 \\\\fileserver9\\财务共享\\年度\\a.docx 失败\n"
        "[2024-05-06 10:00:10] [FAIL] 合成 | mode=direct | card=张三旗舰店 | track=Shoot Day 赵敏 | 源=%2 打不开\n"
        "[2024-05-06 10:00:11] 店长 小雨店长@qq.com、boss@蓝心茶舍.中国 与 张经理.tea@163.com\n"
        "[2024-05-06 10:00:12] 备份 bkXiaoLin_88_2 与 XIAOLIN_88a\n"
        "[2024-05-06 10:00:13] 本次最多能出 3 条，素材不够：%3\n")
                                 .arg(host.toUpper(), clip, shoot);
    write_file(base.file(QStringLiteral("ovx_ui.log")), ui_lines.toUtf8());
    // A card deleted long ago, named only in a failure far back in the
    // previous UI log, where the failure list still reads it.
    QByteArray old_ui = "[2024-03-01 08:00:00] [FAIL] 合成 | mode=direct | card=孙七的店 | track=孙七 口播 | 源=/mnt/孙七素材/x.mp4\n";
    for (int i = 0; i < 12000; ++i)
        old_ui += "[2024-03-01 08:00:01] 心跳 ok\n";
    write_file(base.file(QStringLiteral("ovx_ui.log.old")), old_ui);
    write_file(base.file(QStringLiteral("ovx_engine.log")),
               QStringLiteral("ffmpeg -hide_banner -i \"%1\" -y out.mp4\n"
                              "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '%1':\n"
                              "ffmpeg -i \"/mnt/陌生目录/陌生 文件 7.mp4\" -y b.mp4\n")
                   .arg(clip)
                   .toUtf8());
    write_file(base.file(QStringLiteral("ovx_engine.log.old")),
               QStringLiteral("[2024-04-01 09:00:00] 合成 李四专营店 轨=李四口播素材 输出 LS老款-24年4月1日-拼老李-李四专营店-c1.mp4\n"
                              "[2024-04-01 09:00:01] 轮次目录 李四轮次目录 已满\n"
                              "[2024-04-01 09:00:02] 删除旧卡 «王五小铺»：输出目录 /mnt/成片/王五 保留\n")
                   .toUtf8());

    const DiagSnapshot snap = one_editor(card);
    test::TempDir outdir;
    const QString zip = build_report(snap, outdir.path());
    const test::ZipFile z = test::read_zip(zip);
    ASSERT_TRUE(z.ok);
    ASSERT_EQ(z.entries.size(), 16u);

    QStringList planted{QStringLiteral("XiaoLin"),   QStringLiteral("xiaolin"),  QStringLiteral("ZS春款"),
                        QStringLiteral("小王"),      QStringLiteral("李四专营店"), QStringLiteral("李四口播素材"),
                        QStringLiteral("LS老款"),    QStringLiteral("老李"),      QStringLiteral("李四轮次目录"),
                        QStringLiteral("张三"),      QStringLiteral("\\u5f20\\u4e09"), QStringLiteral("fe80"),
                        QStringLiteral("2001:db8"),  QStringLiteral("13912345678"), QStringLiteral("E:\\"),
                        QStringLiteral("私人文件夹"), QStringLiteral("报价单"),    QStringLiteral("nas01"),
                        QStringLiteral("交付盘"),    QStringLiteral("fileserver9"), QStringLiteral("财务共享"),
                        QStringLiteral("客户素材"),  QStringLiteral("tk-77aa66bb55cc"),
                        QStringLiteral("Shoot"),     QStringLiteral("Day 赵敏"),  QStringLiteral("赵敏"),
                        QStringLiteral("口播 01"),   QStringLiteral("原片_0612"), QStringLiteral("小雨店长"),
                        QStringLiteral("蓝心茶舍"),  QStringLiteral("张经理"),    QStringLiteral("163.com"),
                        QStringLiteral("qq.com"),    QStringLiteral("XIAOLIN"),   QStringLiteral("孙七"),
                        QStringLiteral("王五小铺"),  QStringLiteral("陌生"),      m.home};
    if (host.size() >= 2)
        planted << host << host.toUpper();
    expect_none_of(planted, zip, z);

    // The card copy: the prefix by its placeholder, no operator.
    const auto copy = json_parse(z.entries.back().data);
    ASSERT_TRUE(copy && copy->is_array() && copy->size() == 1u);
    EXPECT_EQ((*copy)[0].value("name_prefix", std::string()).rfind("<产品", 0), 0u);
    EXPECT_FALSE((*copy)[0].contains("operator"));

    // Each form left its token behind, and the words around it.
    QString ui_log;
    for (const auto& entry : z.entries)
        if (entry.name == QStringLiteral("日志_UI.txt"))
            ui_log = QString::fromUtf8(entry.data);
    for (const char* shown : {"user=<ACCOUNT> 余额 30", "主机 <PC> 就绪", "来自 <IP> 与 <IP>", "客户电话<PHONE>请回电",
                              "报价 <PATH>，已打开", "同步到 <UNC> 失败", "\"product\": \"<产品",
                              "源=<HOME> 打不开", "店长 <EMAIL>、<EMAIL> 与 <EMAIL>", "备份 bk<ACCOUNT>_2 与 <ACCOUNT>a"})
        EXPECT_TRUE(ui_log.contains(QString::fromUtf8(shown))) << shown << "\n" << ui_log.toStdString();

    // The sections' figures are those the sections wrote.
    const std::pair<QString, QString> sections[] = {
        {QStringLiteral("配置摘要.txt"), _cards_text(snap)},
        {QStringLiteral("组合与已用.txt"), _combos_text(snap)},
        {QStringLiteral("素材概况.txt"), _materials_text(snap)},
    };
    for (const auto& [name, raw] : sections)
        for (const auto& entry : z.entries)
            if (entry.name == name) {
                EXPECT_EQ(figures(QString::fromUtf8(entry.data)), figures(raw)) << name.toStdString();
            }
    for (const auto& entry : z.entries)
        if (entry.name == QStringLiteral("配置摘要.txt")) {
            EXPECT_TRUE(QString::fromUtf8(entry.data).contains(QStringLiteral("目标条数    100")));
        }
}

namespace {

// A clip whose header reads while its picture data is noise: the
// normalisation probes it and then fails to encode it.
QByteArray undecodable_clip()
{
    const QString whole = test::make_clip(test::clip_spec(3.0, [](test::ClipSpec& c) {
        c.width = 720;
        c.height = 1280;
        c.faststart = true;
    }));
    QByteArray bytes = test::read_all(whole);
    const qsizetype mdat = bytes.indexOf("mdat");
    bytes.truncate(bytes.size() / 2);
    for (qsizetype i = mdat + 4; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) & 0xff);
    return bytes;
}

// The client pointed at a stand-in service for the test's length.
struct FeedbackService {
    FeedbackService()
    {
        test::install_service_routes(fake, state);
        configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    }
    ~FeedbackService() { configure_service(ServiceConfig{}); }
    test::FakeServiceState state;
    test::FakeService fake;
};

}  // namespace

// The normalisation's own lines, as a real batch writes them, name no clip
// or folder in any entry: the clips it set aside, the failures with their
// file and folder, a folder that was never on the page. A clip name holding
// a tab, and an address whose name mixes scripts, go too. The feedback
// description holding the same, and the forms of paths an operator types,
// reaches the service masked as the package masks them.
TEST(DiagLeakProof, TheNormalisationsLinesAndTheFeedbackDescription)
{
    Machine m("op_xu");
    FeedbackService service;
    const QString token = service.state.add_user(QStringLiteral("蓝心茶舍"), QStringLiteral("pw"));
    ASSERT_TRUE(save_token(token, QStringLiteral("蓝心茶舍"), true));

    // A card whose track holds a clip with a tab in its name.
    const QString track = m.sandbox.file(QStringLiteral("素材盘/周芳直播间/口播段"));
    const QString tab_clip = track + QStringLiteral("/赵敏\t口播 01.mp4");
    Json card = Json::parse(u8(QStringLiteral(R"({"uid": "uid-n", "product": "周芳直播间", "count": 5,
        "tracks": [{"name": "口播段", "tid": "t1", "count": 1, "take": 1, "use": 0}]})")));
    card["src_dir"] = u8(QFileInfo(track).path());
    card["tracks"][0]["path"] = u8(track);
    card["tracks"][0]["clips"] = Json::array({u8(tab_clip)});
    write_file(CARDS_FILE(), QByteArray::fromStdString(json_dump(Json::array({card}), JsonStyle::compact())));
    write_file(m.base.file(QStringLiteral("ovx_engine.log")),
               QStringLiteral("预览铺页 [口播段] 赵敏\t口播 01.mp4 / 别的.mp4\n店长 小雨store@qq.com 与 Zhang小雨@qq.com\n").toUtf8());

    // The page lists one folder; the batch also takes one that is not listed.
    const QString listed = m.sandbox.file(QStringLiteral("移动硬盘/客户 严秀英"));
    const QString unlisted = m.sandbox.file(QStringLiteral("外接盘/郑爽试镜素材"));
    write_file(m.base.file(QStringLiteral("ui/normalize_state.json")),
               QByteArray::fromStdString(json_dump(Json{{"left", Json::array({u8(listed)})}, {"rotate", 0}})));
    const QByteArray broken = undecodable_clip();
    write_file(listed + QStringLiteral("/严秀英_直播_01.mp4"), "not a clip, a shopping list\n");
    write_file(listed + QStringLiteral("/严秀英 口播 02.mp4"), broken);
    write_file(listed + QStringLiteral("/严秀英_口播_03.mp4"), broken);
    write_file(unlisted + QStringLiteral("/郑爽 试镜.mp4"), broken);
    normalize::FingerprintStore store{{QString(), QString()}};
    asset_normalize::RunSeams seams;
    seams.fp_store = &store;
    asset_normalize::RunTh batch({listed, unlisted}, false, m.base.file(QStringLiteral("ui")), true, 0, {}, false, nullptr,
                                 seams);
    std::atomic<bool> finished{false};
    QObject::connect(&batch, &asset_normalize::RunTh::finished_all, &batch,
                     [&](int, int, int, bool, double) { finished = true; }, Qt::DirectConnection);
    batch.start();
    ASSERT_TRUE(batch.wait(test::test_limit_ms(600000)));
    ASSERT_TRUE(finished.load());
    // The lines are there to be masked.
    const QString ui_log = QString::fromUtf8(test::read_all(UI_LOG_FILE()));
    for (const char* line : {"已跳过（不计失败）：严秀英_直播_01.mp4=", "[FAIL] 规整 | 文件=严秀英", "文件夹=客户 严秀英",
                             "文件=郑爽 试镜.mp4 | 文件夹=郑爽试镜素材"})
        EXPECT_TRUE(ui_log.contains(QString::fromUtf8(line))) << line << "\n" << ui_log.toStdString();

    DiagSnapshot snap = one_editor(card);
    snap.has_norm_rows = true;
    NormRowSnap row;
    row.path = listed;
    row.status = QStringLiteral("⚠️ 完成（有失败）");
    snap.norm_rows.push_back(row);
    test::TempDir outdir;
    const QString zip = build_report(snap, outdir.path());
    const test::ZipFile z = test::read_zip(zip);
    ASSERT_TRUE(z.ok);

    const QStringList planted{QStringLiteral("严秀英"),  QStringLiteral("郑爽"),   QStringLiteral("周芳"),
                              QStringLiteral("赵敏"),    QStringLiteral("口播 01"), QStringLiteral("口播 02"),
                              QStringLiteral("口播_03"), QStringLiteral("试镜"),   QStringLiteral("小雨"),
                              QStringLiteral("store@"), QStringLiteral("Zhang"),  QStringLiteral("移动硬盘"),
                              QStringLiteral("外接盘"), QStringLiteral("蓝心茶舍"), m.sandbox.path()};
    expect_none_of(planted, zip, z);
    QString log_entry;
    for (const auto& entry : z.entries)
        if (entry.name == QStringLiteral("日志_UI.txt"))
            log_entry = QString::fromUtf8(entry.data);
    EXPECT_TRUE(log_entry.contains(QStringLiteral("已跳过（不计失败）：<目录>="))) << log_entry.toStdString();
    EXPECT_TRUE(log_entry.contains(QStringLiteral("[FAIL] 规整 | 文件=<目录> | 文件夹=<目录>"))) << log_entry.toStdString();

    // The description, sent the way the feedback dialog sends it.
    const QString desc = QStringLiteral(
        "打开 /mnt/移动硬盘/客户 许志强/许志强 样片.mp4 失败；D:\\My Videos\\客户 王小明\\王小明 口播.mp4 也是；"
        "见 file:///mnt/%E5%AE%A2%E6%88%B7%20%E8%AE%B8/a.mp4；店长 小雨store@qq.com；"
        "规整时 严秀英_直播_01.mp4 和 郑爽 试镜.mp4 跳过了，文件夹 客户 严秀英 与 郑爽试镜素材；"
        "预览 赵敏\t口播 01.mp4 卡住，账号 蓝心茶舍Lanxin_备份");
    ASSERT_TRUE(report_feedback(QStringLiteral("出片"), desc));
    ASSERT_EQ(service.state.feedback.size(), 1u);
    const QString arrived = qs(service.state.feedback.back()["desc"].get<std::string>());
    EXPECT_EQ(arrived, QStringLiteral("打开 <PATH> 失败；<PATH> 也是；见 file:<PATH>；店长 <EMAIL>；"
                                      "规整时 <目录> 和 <目录> 跳过了，文件夹 <目录> 与 <目录>；"
                                      "预览 <目录> 卡住，账号 <ACCOUNT>Lanxin_备份"));
    for (const QString& p : planted + QStringList{QStringLiteral("许志强"), QStringLiteral("王小明"), QStringLiteral("%E5")})
        EXPECT_FALSE(arrived.contains(p)) << p.toStdString();
}

namespace {

// The text of the package's entry `name`; a null text when there is none.
QString entry_text(const test::ZipFile& z, const QString& name)
{
    for (const auto& entry : z.entries)
        if (entry.name == name)
            return QString::fromUtf8(entry.data);
    return {};
}

// The failure list's line holding `needle`, as the package wrote it.
QString package_fail_line(const test::ZipFile& z, const QString& needle)
{
    for (const QString& line : entry_text(z, QStringLiteral("00_失败清单.txt")).split('\n'))
        if (line.contains(needle))
            return line;
    return {};
}

}  // namespace

// The feedback's description loses what the package loses in the same
// program folder, names the UI log gives only far back included: a few weeks
// of daily use after a normalisation batch set clips aside, the failure list
// still reads that line while the logs' tails no longer reach it.
TEST(DiagLeakProof, TheFeedbackLosesWhatThePackageLosesFromAsFarBack)
{
    Machine m("op_liu");
    FeedbackService service;
    const QString clips = QStringLiteral("柳如烟_直播 (1).mp4、张晓燕、李秋月合拍.mp4、客户【柳青青】样片.mp4");
    normalize::_nwarn(QStringLiteral("规整"), QStringLiteral("预检：3 个素材转不了，已跳过（不计失败）：柳如烟_直播 (1).mp4=读不出画面尺寸、"
                                                          "张晓燕、李秋月合拍.mp4=文件不完整、客户【柳青青】样片.mp4=不是视频"));
    const QString skip_line = QString::fromUtf8(test::read_all(UI_LOG_FILE())).split('\n').filter(QStringLiteral("不计失败")).value(0);
    ASSERT_FALSE(skip_line.isEmpty());
    {
        QFile log(UI_LOG_FILE());
        ASSERT_TRUE(log.open(QIODevice::Append));
        const QByteArray line = "[2025-03-07 10:00:00] run_all: 定时批次开始，共 3 张卡\n";
        for (qint64 n = 0; n < 600 * 1024; n += line.size())
            log.write(line);
    }

    test::TempDir outdir;
    const test::ZipFile z = test::read_zip(build_report(std::nullopt, outdir.path()));
    ASSERT_TRUE(z.ok);
    const QString packaged = package_fail_line(z, QStringLiteral("不计失败"));
    EXPECT_TRUE(packaged.endsWith(QStringLiteral("已跳过（不计失败）：<目录>=读不出画面尺寸、<目录>=文件不完整、<目录>=不是视频")))
        << packaged.toStdString();
    // The same line through the feedback's masking reads as the package wrote it.
    EXPECT_EQ(scrub_free_text(skip_line), packaged);

    ASSERT_TRUE(report_feedback(QStringLiteral("出片"), QStringLiteral("规整跳过了 ") + clips + QStringLiteral(" 这几个")));
    const QString arrived = qs(service.state.feedback.back()["desc"].get<std::string>());
    EXPECT_EQ(arrived, QStringLiteral("规整跳过了 <目录>、<目录>、<目录> 这几个"));
    const QStringList planted{QStringLiteral("柳如烟"), QStringLiteral("张晓燕"), QStringLiteral("李秋月"), QStringLiteral("柳青青")};
    expect_none_of(planted, QStringLiteral("zip"), z);
    for (const QString& p : planted)
        EXPECT_FALSE(arrived.contains(p)) << p.toStdString();
}

// Names the window holds and has not saved yet (an editor's new product, a
// folder just put on the normalisation page) are in the package through its
// snapshot of the window; the feedback given that snapshot loses them too.
TEST(DiagLeakProof, TheFeedbackLosesTheNamesOnlyTheWindowHolds)
{
    Machine m("op_he");
    FeedbackService service;
    DiagSnapshot snap = one_editor(Json::parse(u8(QStringLiteral(
        R"({"uid": "uid-w", "product": "何美玲定制款", "count": 1, "tracks": [{"name": "口播", "tid": "t1"}]})"))));
    snap.has_norm_rows = true;
    NormRowSnap row;
    row.path = m.sandbox.file(QStringLiteral("新盘/客户 韩雪梅"));
    snap.norm_rows.push_back(row);

    const QString desc = QStringLiteral("何美玲定制款 出片慢，客户 韩雪梅 那个文件夹也规整不了");
    ASSERT_TRUE(report_feedback(QStringLiteral("出片"), desc, {}, nullptr, snap));
    ASSERT_EQ(service.state.feedback.size(), 1u);
    const QString arrived = qs(service.state.feedback.back()["desc"].get<std::string>());
    EXPECT_EQ(arrived, scrub_free_text(desc, snap));
    for (const QString& p : {QStringLiteral("何美玲"), QStringLiteral("韩雪梅")})
        EXPECT_FALSE(arrived.contains(p)) << arrived.toStdString();
}

// Names only the program's newer lines give: cards added while the cards
// file could not be written, named by the line the program leaves as it
// ends (nothing stored names them), and another account the watch names,
// which the task queue holds too. The package, its failure list and the
// feedback lose them all.
TEST(DiagLeakProof, TheNamesOnlyTheNewLinesGive)
{
    Machine m("op_lin");
    FeedbackService service;
    write_file(CARDS_FILE(), R"([{"uid": "uid-1", "product": "旧款", "tracks": []}])");
    UnsavedCards lost;
    lost.added << QStringLiteral("柳青青婚礼专场") << QStringLiteral("韩雪梅旗舰店 #2");
    const UnsavedFile cards{CARDS_FILE(), ENOSPC, QStringLiteral("[Errno 28] No space left on device"),
                            QDateTime(QDate(2025, 3, 7), QTime(14, 5))};
    warn_log(QStringLiteral("保存卡片"), unsaved_dropped_line(cards, lost, QDateTime(QDate(2025, 3, 7), QTime(18, 0)),
                                                          QStringLiteral("程序被要求退出")));
    write_file(QDir(video_data_dir()).filePath(QStringLiteral("queue.jsonl")),
               R"({"task_id": "t-1", "status": "failed", "account": "HanMeimei88", "refund_req": "due"})"
               "\n");
    warn_log(QStringLiteral("生成任务"), QStringLiteral("有 1 个任务是账号 HanMeimei88 提交的，登录这个账号后才能查询、下载或退款"));
    // The watch's line for an account the queue no longer holds.
    warn_log(QStringLiteral("生成任务"), QStringLiteral("有 2 个任务是账号 lilei_2024 提交的，登录这个账号后才能查询、下载或退款"));

    test::TempDir outdir;
    const test::ZipFile z = test::read_zip(build_report(std::nullopt, outdir.path()));
    ASSERT_TRUE(z.ok);
    const QString dropped = package_fail_line(z, QStringLiteral("程序被要求退出"));
    EXPECT_TRUE(dropped.contains(QStringLiteral("卡片改动没有存下：新加的「<产品"))) << dropped.toStdString();
    const QString other = package_fail_line(z, QStringLiteral("有 2 个任务"));
    EXPECT_TRUE(other.contains(QStringLiteral("是账号 <ACCOUNT> 提交的"))) << other.toStdString();
    const QStringList planted{QStringLiteral("柳青青"), QStringLiteral("韩雪梅"), QStringLiteral("HanMeimei"),
                              QStringLiteral("lilei_2024")};
    expect_none_of(planted, QStringLiteral("zip"), z);

    const QString desc = QStringLiteral("柳青青婚礼专场和韩雪梅旗舰店都没了；hanmeimei88 的任务退不了款，有 2 个任务是账号 lilei_2024 提交的");
    ASSERT_TRUE(report_feedback(QStringLiteral("出片"), desc));
    const QString arrived = qs(service.state.feedback.back()["desc"].get<std::string>());
    for (const QString& p : planted)
        EXPECT_FALSE(arrived.contains(p, Qt::CaseInsensitive)) << arrived.toStdString();
}

namespace {

// `path` becomes a file this user may not read: another user's, mode 0600
// (read by a thread under test::ByModeBits when the tests run as root), or
// one of mode 000.
void make_unreadable(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(native.constData(), ::geteuid() == 0 ? 0600 : 0), 0);
}

}  // namespace

// A source that cannot be read costs only itself: root's UI log after a start
// with sudo leaves the names of the operator's own log beside it masked, in
// the package and in the feedback, and the package's failure list names that
// log, and a cards file that cannot be read, as sources it could not read.
TEST(DiagLeakProof, ASourceThatCannotBeReadCostsOnlyItself)
{
    Machine m("op_su");
    write_file(UI_LOG_FILE(), "[2025-03-07 09:00:00] run_one: 根用户的店 点击\n");
    ASSERT_NO_FATAL_FAILURE(make_unreadable(UI_LOG_FILE()));
    write_file(m.base.file(ui_log_own_name()), "[2025-03-07 10:00:00] run_one: 苏小妹的店 点击\n"
                                                "[2025-03-07 10:00:01] _start_worker: 苏小妹的店 启动\n");
    write_file(CARDS_FILE(), R"([{"uid": "u1", "product": "秦淮茶社", "count": 3}])");
    ASSERT_NO_FATAL_FAILURE(make_unreadable(CARDS_FILE()));

    test::ByModeBits as_anyone;
    ASSERT_TRUE(as_anyone.ok()) << "no power to drop here";
    ASSERT_FALSE(QFile(UI_LOG_FILE()).open(QIODevice::ReadOnly)) << "the log should be closed to this thread";
    test::TempDir outdir;
    const test::ZipFile z = test::read_zip(build_report(std::nullopt, outdir.path()));
    ASSERT_TRUE(z.ok);
    expect_none_of({QStringLiteral("苏小妹")}, QStringLiteral("zip"), z);
    const QString own_log = entry_text(z, QStringLiteral("日志_UI_另写.txt"));
    EXPECT_TRUE(own_log.contains(QStringLiteral("run_one: <产品1> 点击"))) << own_log.toStdString();
    const QString fail_list = entry_text(z, QStringLiteral("00_失败清单.txt"));
    EXPECT_EQ(fail_list.count(QStringLiteral("（读取 ovx_ui.log 失败：")), 1) << "named once, by the list that read it:\n"
                                                                           << fail_list.toStdString();
    const QString unread_cards = package_fail_line(z, QStringLiteral("（读取 halvane_cards.json 失败："));
    EXPECT_TRUE(unread_cards.contains(QStringLiteral("Permission denied"))) << unread_cards.toStdString();
    EXPECT_EQ(scrub_free_text(QStringLiteral("苏小妹的店 跑不出来")), QStringLiteral("<产品1> 跑不出来"));
}
