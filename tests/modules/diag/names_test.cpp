// The name scrubber: where names come from, in which order they are numbered,
// which folder pieces count, and how a text comes out.
#include "modules/diag/names.h"

#include "common/app_files.h"
#include "support/temp_dirs.h"
#include "diag_test_util.h"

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
              QStringLiteral("预览铺页 [<产品2>] <目录> / <目录> / 别人的.mp4 / x<产品1>_1号.mp4 <目录>:<目录>"));
}
