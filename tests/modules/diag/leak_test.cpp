// The leak proof: an operator's machine full of names, folders, secrets and
// addresses in every file the package reads; the package built from it holds
// none of them, in no entry's bytes, entry name or the zip's own name, and
// the card copy still describes the cards with their numbers.
#include "modules/diag/diag.h"

#include "common/app_files.h"
#include "diag_test_util.h"
#include "modules/video_engine/paths.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;
using test::write_file;

namespace {

}  // namespace

TEST(DiagLeakProof, NothingOfTheOperatorLeavesTheMachine)
{
    test::TempDir sandbox;
    const QString home = sandbox.file(QStringLiteral("home/zhangsan_u"));
    QDir().mkpath(home);
    test::ScopedEnv env_home("HOME", QFile::encodeName(home));
    test::ScopedEnv env_user("USER", QByteArray("zhangsan_u"));
    test::ScopedEnv env_logname("LOGNAME", QByteArray("zhangsan_u"));
    test::ScopedEnv env_username("USERNAME", QByteArray());
    test::ScopedBaseDir base;
    init_paths(base.path());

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

    DiagSnapshot snap;
    EditorSnap e;
    e.enabled = true;
    e.record = std::make_shared<const Json>(card);
    e.identity = 1;
    snap.editors.push_back(e);
    ListEntrySnap l;
    l.record = e.record;
    l.identity = 1;
    snap.list_entries.push_back(l);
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
    for (const QString& p : planted) {
        EXPECT_FALSE(QFileInfo(zip).fileName().contains(p)) << p.toStdString();
        for (const auto& entry : z.entries) {
            EXPECT_FALSE(entry.name.contains(p)) << entry.name.toStdString() << " names " << p.toStdString();
            EXPECT_FALSE(QString::fromUtf8(entry.data).contains(p))
                << entry.name.toStdString() << " holds " << p.toStdString() << "\n"
                << entry.data.left(4000).toStdString();
            EXPECT_FALSE(entry.data.contains(p.toUtf8())) << entry.name.toStdString();
        }
    }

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
