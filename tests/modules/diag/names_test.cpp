// The name scrubber: where names come from, in which order they are numbered,
// which folder pieces count, and how a text comes out.
#include "modules/diag/names.h"
#include "modules/diag/diag.h"
#include "modules/diag/sections/store_names.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/text_forms.h"
#include "support/temp_dirs.h"
#include "diag_test_util.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::diag;
using test::write_file;

namespace {

EditorSnap editor(const char* json)
{
    EditorSnap e;
    e.enabled = true;
    e.record = std::make_shared<const Json>(Json::parse(json));
    return e;
}

}  // namespace

TEST(DiagNames, SourcesAndNumbering)
{
    test::ScopedBaseDir base;
    DiagSnapshot snap;
    // Editor 1: product of 4, track names of 4 and 2 characters, a 1-character track.
    snap.editors.push_back(editor(R"({"product": " 春季新品 ", "tracks": [{"name": "主图视频"}, {"name": "口播"}, {"name": "X"}],
        "src_dir": "/home/zs/客户资料/春季新品", "out_dir": "/mnt/out/交付", "qing_border_file": "/srv/审核图/b.png"})"));
    // Editor 2: a track entry that is a text ends this editor after its product.
    snap.editors.push_back(editor(R"({"product": "夏装", "tracks": ["bad"], "src_dir": "/data/夏装目录长名"})"));
    write_file(base.file(QStringLiteral("halvane_cards.json")),
               R"({"cards": [], "items": [{"product": "秋季", "tracks": [{"name": "春季新品长版"}], "src_dir": "C:\\Users\\zhangsan\\Desktop\\out"}]})");
    QByteArray log = "[t] run_one: 冬季大促 点击\n[t] _start_worker:  冬季大促 启动\n";
    log += "[t] _on_card_done: " + QByteArray(40, 'a') + " 完成 0 条\n";
    log += "[t] _on_card_error: " + QByteArray(41, 'b') + " 错误 x\n";
    write_file(base.file(QStringLiteral("ovx_ui.log")), log);
    write_file(base.file(QStringLiteral("ovx_ui.log.old")), "[t] 空闲预建卡 旧日志名 耗时 3s\n");

    const NameScrubber s = _build_name_scrubber(snap);
    // Longest first; equal lengths keep their order of discovery: editor
    // product before its tracks, editors before the file, the file before
    // the logs, the current log before the previous one.
    const QStringList want{QString(40, 'a'), QStringLiteral("春季新品长版"), QStringLiteral("春季新品"),
                           QStringLiteral("主图视频"), QStringLiteral("冬季大促"), QStringLiteral("旧日志名"),
                           QStringLiteral("口播"), QStringLiteral("夏装"), QStringLiteral("秋季")};
    EXPECT_EQ(s.prods(), want);
    // Folder pieces: short words, drive letters and the common folders stay out.
    const QSet<QString> dirs(s.dirs().begin(), s.dirs().end());
    for (const char* in : {"客户资料", "春季新品", "b.png", "zhangsan"})
        EXPECT_TRUE(dirs.contains(QString::fromUtf8(in))) << in;
    // 审核图 has three characters; 夏装目录长名 follows a bad track entry of its editor.
    for (const char* out : {"home", "zs", "mnt", "out", "交付", "审核图", "srv", "Users", "Desktop", "C:", "夏装目录长名"})
        EXPECT_FALSE(dirs.contains(QString::fromUtf8(out))) << out;

    EXPECT_EQ(s(QStringLiteral("春季新品长版 与 春季新品 在 /home/zs/客户资料/春季新品")),
              QStringLiteral("<产品2> 与 <产品3> 在 /home/zs/<目录>/<产品3>"));
    EXPECT_EQ(s(QString()), QString());
}

TEST(DiagNames, FailingSourcesOnlyGiveFewerNames)
{
    test::ScopedBaseDir base;
    write_file(base.file(QStringLiteral("halvane_cards.json")), "{not json");
    write_file(base.file(QStringLiteral("ovx_ui.log")), "run_one: 产品甲 点击\n");
    DiagSnapshot snap;
    snap.editors.push_back(editor(R"({"product": "编辑器里的", "tracks": []})"));
    EditorSnap gone;
    snap.editors.push_back(gone);
    const NameScrubber s = _build_name_scrubber(snap);
    EXPECT_EQ(s.prods(), (QStringList{QStringLiteral("编辑器里的"), QStringLiteral("产品甲")}));
    // Without a window the cards file and the logs still count.
    EXPECT_EQ(_build_name_scrubber(std::nullopt).prods(), QStringList{QStringLiteral("产品甲")});
}

TEST(DiagNames, OnlyTheLastBytesOfALogCount)
{
    test::ScopedBaseDir base;
    QByteArray log = "run_one: 很早的名字 点击\n";
    log += QByteArray(409600, 'x') + "\nrun_one: 新名字 点击\n";
    write_file(base.file(QStringLiteral("ovx_ui.log")), log);
    EXPECT_EQ(_build_name_scrubber(std::nullopt).prods(), QStringList{QStringLiteral("新名字")});
}

TEST(DiagNames, SideListCardsNotYetSavedCount)
{
    test::ScopedBaseDir base;
    DiagSnapshot snap;
    ListEntrySnap l;
    l.record = std::make_shared<const Json>(Json::parse(R"({"product": "刚加的卡", "src_dir": "/srv/素材/刚加的目录"})"));
    snap.list_entries.push_back(l);
    const NameScrubber s = _build_name_scrubber(snap);
    EXPECT_EQ(s(QStringLiteral("刚加的卡 /srv/素材/刚加的目录")), QStringLiteral("<产品1> /srv/素材/<目录>"));
}

TEST(DiagNames, TheCardsClipNamesGoFirst)
{
    test::ScopedBaseDir base;
    DiagSnapshot snap;
    snap.editors.push_back(editor(R"({"product": "牙膏旗舰店", "tracks": [{"name": "开头",
        "clips": ["/m/牙膏旗舰店/开头/牙膏旗舰店_1号.mp4", "/m/牙膏旗舰店/开头/客户王总.MOV"], "picked": ["/m/选中的.mp4"]}],
        "excluded": [{"file": "坏片.mp4", "path": "/m/坏片.mp4"}]})"));
    const NameScrubber s = _build_name_scrubber(snap);
    EXPECT_EQ(s(QStringLiteral("预览铺页 [开头] 牙膏旗舰店_1号.mp4 / 客户王总.MOV / 别人的.mp4 / x牙膏旗舰店_1号.mp4 选中的.mp4:坏片.mp4")),
              QStringLiteral("预览铺页 [<产品2>] <目录> / <目录> / 别人的.mp4 / x<目录> <目录>:<目录>"));
}

TEST(DiagNames, OperatorPrefixAndEscapedForms)
{
    test::ScopedBaseDir base;
    DiagSnapshot snap;
    // A track and a folder without a letter name nothing: the dates and
    // counts of the texts stay.
    snap.editors.push_back(editor(R"({"product": "张三旗舰店", "operator": "小王", "name_prefix": "ZS春款- ",
        "tracks": [{"name": "01"}], "src_dir": "/mnt/2024/张三素材库"})"));
    const NameScrubber s = _build_name_scrubber(snap);
    EXPECT_EQ(s.prods(), (QStringList{QStringLiteral("张三旗舰店"), QStringLiteral("ZS春款"), QStringLiteral("小王")}));
    EXPECT_EQ(s(QStringLiteral("ZS春款-24年5月6日-拼小王-张三旗舰店-a.mp4 于 2024-05-06 第 01 条")),
              QStringLiteral("<产品2>-24年5月6日-拼<产品3>-<产品1>-a.mp4 于 2024-05-06 第 01 条"));
    // JSON-escaped, with the hex digits in either case.
    EXPECT_EQ(s(QStringLiteral(R"({"product": "\u5f20\u4e09\u65d7\u8230\u5e97", "p": "\u5F20\u4E09\u65D7\u8230\u5E97"})")),
              QStringLiteral(R"({"product": "<产品1>", "p": "<产品1>"})"));
    EXPECT_EQ(s(QStringLiteral(R"("src": "\/mnt\/2024\/\u5f20\u4e09\u7d20\u6750\u5e93")")),
              QStringLiteral(R"("src": "\/mnt\/2024\/<目录>")"));
}

TEST(DiagNames, DeletedCardsStillInTheStores)
{
    test::ScopedBaseDir base;
    write_file(base.file(QStringLiteral("history.json")),
               R"({"李四专营店 #2":[{"time":"2024-05-06 10:00","count":3,"ok":true,"out":"/mnt/成片/李四成片目录","err":""}]})");
    write_file(base.file(QStringLiteral("mix_used.json")),
               R"({"_date": "2024-05-06", "scopes": {"u1": {"t1": {"/mnt/素材/李四专营店/李四口播素材/c1.mp4": {"n": 2, "t": 0.0}}}}})");
    write_file(base.file(QStringLiteral("mix_combos_%1.jsonl").arg(QDate::currentDate().toString(Qt::ISODate))),
               R"({"c": [["/mnt/素材/李四专营店/李四口播素材/c1.mp4", 10, 1], ["E:\\素材\\李四专营店\\李四开头素材\\c2.mp4", 10, 1]], )"
               R"("d": "/mnt/成片/李四交付目录", "f": "LS老款-24年5月6日-拼老李-李四专营店-c1+c2.mp4", "k": "ab12", "r": 1})"
               "\n");
    write_file(base.file(QStringLiteral("mix_rounds.json")),
               R"({"version": 1, "spaces": {"ab12": {"round": 2, "last_dir": "/mnt/成片/李四轮次目录", "seed_dirs": ["/mnt/成片/李四种子目录"]}}})");

    EXPECT_TRUE(_build_name_scrubber(std::nullopt).prods().isEmpty());  // the sections' own scrubber reads no store
    const NameScrubber s = _build_name_scrubber(std::nullopt, true);
    for (const char* n : {"李四专营店", "LS老款", "老李", "李四口播素材", "李四开头素材"})
        EXPECT_TRUE(s.prods().contains(QString::fromUtf8(n))) << n;
    for (const char* d : {"李四成片目录", "李四交付目录", "李四轮次目录", "李四种子目录"})
        EXPECT_TRUE(s.dirs().contains(QString::fromUtf8(d))) << d;
    EXPECT_FALSE(s.prods().contains(QStringLiteral("素材")));
    EXPECT_FALSE(s.dirs().contains(QStringLiteral("成片")));

    struct Case {
        const char* name;
        const char* prefix;
        const char* op;
    };
    const Case heads[] = {
        {"ZS春款-24年5月6日-拼小王-张三旗舰店-a+b.mp4", "ZS春款", "小王"},
        {"24年5月6日-拼小王-张三-a.mp4", "", "小王"},
        {"A-B-25年12月31日-拼-产品-x.mp4", "A-B", ""},
        {"随便的名字.mp4", "", ""},
    };
    for (const Case& c : heads) {
        const OutputNameHead h = output_name_head(QString::fromUtf8(c.name));
        EXPECT_EQ(h.prefix, QString::fromUtf8(c.prefix)) << c.name;
        EXPECT_EQ(h.operator_, QString::fromUtf8(c.op)) << c.name;
    }
}

// Names with blanks in them: a track named like its folder and a clip whose
// file name holds blanks, each masked whole wherever the text puts it.
TEST(DiagNames, NamesAndFileNamesWithBlanks)
{
    test::ScopedBaseDir base;
    test::ScopedEnv home("HOME", QByteArray("/home/主页用户"));
    DiagSnapshot snap;
    snap.editors.push_back(editor(R"({"product": "口播", "src_dir": "/home/主页用户/原片_0612",
        "tracks": [{"name": "Shoot Day 赵敏", "path": "/mnt/拍摄 素材/第二天 Shoot",
                    "clips": ["/home/主页用户/原片_0612/Shoot Day 赵敏/赵敏 口播 01.mp4", "/srv/另一 盘/b.mp4"]}]})"));
    const NameScrubber s = _build_name_scrubber(snap);
    EXPECT_EQ(s(QStringLiteral("源=/home/主页用户/原片_0612/Shoot Day 赵敏/赵敏 口播 01.mp4 | 预览 赵敏 口播 01.mp4 / 赵敏 口播 02.mp4")),
              QStringLiteral("源=/home/主页用户/<目录>/<产品1>/<目录> | 预览 <目录> / 赵敏 <产品2> 02.mp4"));
    // The track's and clips' own folders count; the home folder's pieces are
    // left to the home mask.
    const QSet<QString> dirs(s.dirs().begin(), s.dirs().end());
    for (const char* in : {"原片_0612", "拍摄 素材", "第二天 Shoot", "另一 盘"})
        EXPECT_TRUE(dirs.contains(QString::fromUtf8(in))) << in;
    EXPECT_FALSE(dirs.contains(QStringLiteral("主页用户")));
}

// The names the program's own lines give cards and tracks, in the UI and
// engine logs and in the texts the caller read (the failure list's lines).
TEST(DiagNames, TheProgramsOwnLinesNameCards)
{
    test::ScopedBaseDir base;
    write_file(base.file(QStringLiteral("ovx_ui.log")),
               "[t] [FAIL] 出片 | mode=direct | card=旧卡产品 | track=旧轨 名 | 没有素材\n"
               "[t] remove_card: 拒绝删除运行中/排队中的卡 赵六 专卖\n"
               "[t] 空闲补扫：钱八补扫\n"
               "[t] 副本：周九副本 -> #2 #3 组=A\n"
               "[t] 加载卡片失败（已跳过）：吴十坏卡 ⇒ ValueError: x\n"
               "[t] [WARN] add_history | history.json 读不了，保持原样，这次的记录没有写入（郑一历史）\n"
               "[t] [FAIL] 步骤 | 卡=… | 轨=… | discard=不是卡名\n");
    write_file(base.file(QStringLiteral("ovx_engine.log.old")), "删除旧卡 «王五小铺»：输出目录 /mnt/x 保留\n");
    const NameScrubber s = _build_name_scrubber(std::nullopt, false, {QStringLiteral("[FAIL] 出片 | card=孙七的店 | 原因")});
    for (const char* n : {"旧卡产品", "旧轨 名", "赵六 专卖", "钱八补扫", "周九副本", "吴十坏卡", "郑一历史", "王五小铺", "孙七的店"})
        EXPECT_TRUE(s.prods().contains(QString::fromUtf8(n))) << n;
    for (const char* n : {"…", "不是卡名", "direct"})
        EXPECT_FALSE(s.prods().contains(QString::fromUtf8(n))) << n;
    EXPECT_EQ(s(QStringLiteral("删除旧卡 «王五小铺»：输出目录 /mnt/x 保留")).count(QStringLiteral("<产品")), 1);
}

// The normalisation page's folders are name sources like the cards' ones: the
// rows the window shows, and its saved state (rows, labels from cards,
// rotation folders and clips, the export folder); so are the clips and
// folders its batch lines name, and the lines' own fields name nothing
// whatever their value (a folder of three characters). A clip whose name
// holds a tab goes whole.
TEST(DiagNames, TheNormalisationPageAndItsLinesNameFoldersAndClips)
{
    test::ScopedBaseDir base;
    write_file(base.file(QStringLiteral("ui/normalize_state.json")), QStringLiteral(R"({"fp_v": 4, "fp": {},
        "left": ["/mnt/移动硬盘/客户 严秀英", "/mnt/素材/严秀英"], "rot_dirs": ["/mnt/旋转盘/待转 周芳"],
        "rot_files": ["/mnt/旋转盘/单个/周芳\t横屏.mov", "/mnt/旋转盘/单个/（周芳）竖屏.mov"], "rotate": 1,
        "out": "/mnt/导出盘/周芳旋转后",
        "targets": {"/mnt/按卡/吴婷婷的店": {"w": 720, "h": 1280}}, "labels": {"/mnt/按卡/吴婷婷的店": "吴婷婷的店 · 轨口播段"}})")
                                                                        .toUtf8());
    write_file(base.file(QStringLiteral("ovx_ui.log")),
               "[t] [WARN] 规整 | 预检：2 个素材转不了，已跳过（不计失败）：严秀英_直播_01.mp4=读不出画面尺寸、严秀英 口播 02.mp4=文件不完整\n"
               "[t] [FAIL] 规整 | 文件=郑爽 试镜.mp4 | 阶段=预热 | ffmpeg 出错\n"
               "[t] [FAIL] 规整 | 文件=郑爽_03.mov | 文件夹=郑爽素材夹 | 编码失败\n"
               "[t] [FAIL] 规整 | 文件夹=冯巩素材夹 | 扫描文件夹失败：没有权限\n");
    DiagSnapshot snap;
    NormRowSnap row;
    row.path = QStringLiteral("/srv/页面/页面上的孙俪");
    snap.has_norm_rows = true;
    snap.norm_rows.push_back(row);
    snap.editors.push_back(editor(R"({"product": "店", "tracks": [{"name": "口播", "clips": ["/m/口播/赵敏\t口播 01.mp4",
        "/m/口播/样片 (1).mp4", "/m/口播/【客户 许志强】样片 (1).mp4"]}]})"));
    const NameScrubber s = _build_name_scrubber(snap);

    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"[WARN] 规整 | 预检：2 个素材转不了，已跳过（不计失败）：严秀英_直播_01.mp4=读不出画面尺寸、严秀英 口播 02.mp4=文件不完整",
         "[WARN] 规整 | 预检：2 个素材转不了，已跳过（不计失败）：<目录>=读不出画面尺寸、<目录>=文件不完整"},
        {"[FAIL] 规整 | 文件=郑爽 试镜.mp4 | 阶段=预热 | 原因 郑爽 试镜.mp4 / 郑爽_03.mov 坏了",
         "[FAIL] 规整 | 文件=<目录> | 阶段=预热 | 原因 <目录> / <目录> 坏了"},
        {"[FAIL] 规整 | 文件=新来的 片.ts | 文件夹=严秀英 | 编码失败", "[FAIL] 规整 | 文件=<目录> | 文件夹=<目录> | 编码失败"},
        {"冯巩素材夹 与 郑爽素材夹、客户 严秀英、待转 周芳、周芳旋转后、页面上的孙俪", "<目录> 与 <目录>、<目录>、<目录>、<目录>、<目录>"},
        {"卡 吴婷婷的店 轨 口播段 · 旋转 周芳\t横屏.mov", "卡 <产品1> 轨 <产品2> · 旋转 <目录>"},
        {"预览 赵敏\t口播 01.mp4 / 别的\t片.mp4", "预览 <目录> / 别的\t片.mp4"},
        // Brackets inside a clip's name; a name that ends another goes alone
        // only where the longer one is not.
        {"预览 【客户 许志强】样片 (1).mp4 与 样片 (1).mp4 · 旋转 （周芳）竖屏.mov", "预览 <目录> 与 <目录> · 旋转 <目录>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// The clips a normalisation batch set aside are named with the characters a
// file name may hold: brackets, a 、, a full-width quote. None of the name
// may remain.
TEST(DiagNames, SetAsideClipsWithBracketsOrPunctuationGoWhole)
{
    test::ScopedBaseDir base;
    const char* line =
        "[t] [WARN] 规整 | 预检：3 个素材转不了，已跳过（不计失败）：严秀英_直播 (1).mp4=读不出画面尺寸、"
        "张三、李四合拍.mp4=文件不完整、【许志强】样片.mp4=不是视频（png 图片）\n";
    write_file(base.file(QStringLiteral("ovx_ui.log")), line);
    const NameScrubber s = _build_name_scrubber(std::nullopt);
    const QString out = s(QString::fromUtf8(line));
    // The feedback description goes through the same masks.
    const QString feedback = scrub_free_text(QString::fromUtf8(line));
    for (const char* name : {"严秀英", "张三", "李四", "许志强"}) {
        EXPECT_FALSE(out.contains(QString::fromUtf8(name))) << name << " in " << out.toStdString();
        EXPECT_FALSE(feedback.contains(QString::fromUtf8(name))) << name << " in " << feedback.toStdString();
    }
}

// Names in the forms our own writers give them: quoted as the UI log and
// exception texts print texts (an ideographic space as \u3000, a tab as \t),
// quoted again (an exception naming a quoted path), and in a JSON text that
// escapes all of non-ASCII; and the clips of a card deleted since that only
// the use records still name (the day's and a kept day's file).
TEST(DiagNames, NamesInTheFormsOurWritersGiveThem)
{
    test::ScopedBaseDir base;
    const QString product = QStringLiteral("柳青青\u3000旗舰店");
    const QString clip = QStringLiteral("/mnt/素材/直播间\u3000晚场/赵敏\t口播.mp4");
    Json card = Json::parse(R"({"tracks": [{"name": "口播段"}]})");
    card["product"] = u8(product);
    card["tracks"][0]["path"] = u8(QStringLiteral("/mnt/素材/直播间\u3000晚场"));
    card["tracks"][0]["clips"] = Json::array({u8(clip)});
    DiagSnapshot snap;
    snap.editors.push_back(editor(json_dump(card).c_str()));
    write_file(base.file(QStringLiteral("mix_used.json")),
               R"({"_date": "2024-05-06", "scopes": {"gone": {"t": {"/mnt/旧盘/李秋月口播/李秋月_开场 01.mp4": {"n": 2, "t": 0.0}}}}})");
    write_file(base.file(QStringLiteral("mix_used_kept_2099-01-01.json")),
               R"({"_date": "2099-01-01", "scopes": {"gone": {"t": {"/mnt/旧盘/李秋月口播/柳如烟 合拍.mp4": {"n": 1, "t": 0.0}}}}})");
    const NameScrubber s = _build_name_scrubber(snap, true);

    JsonStyle ascii;
    ascii.ensure_ascii = true;
    struct Case {
        const char* what;
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"a quoted path", QStringLiteral("打不开：") + textform::repr(clip), QStringLiteral("打不开：'/mnt/素材/<目录>/<目录>'")},
        {"a quoted product", QStringLiteral("run_all: 卡 ") + textform::repr(product) + QStringLiteral(" 跳过"),
         QStringLiteral("run_all: 卡 '<产品1>' 跳过")},
        {"an exception naming a quoted path, quoted again",
         QStringLiteral("卡片启动失败：Exception(") + textform::repr(QStringLiteral("[Errno 2] No such file: ") + textform::repr(clip)) +
             QStringLiteral(")"),
         QStringLiteral("卡片启动失败：Exception(\"[Errno 2] No such file: '/mnt/素材/<目录>/<目录>'\")")},
        {"a JSON text escaping all of non-ASCII", qs(json_dump(Json{{"src", u8(clip)}}, ascii)),
         QStringLiteral(R"({"src": "/mnt/\u7d20\u6750/<目录>/<目录>"})")},
        {"the clips a deleted card left in the use records", QStringLiteral("李秋月_开场 01.mp4 和 柳如烟 合拍.mp4 用完了"),
         QStringLiteral("<目录> 和 <目录> 用完了")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s(c.in), c.out) << c.what << ": " << c.in.toStdString();
}
