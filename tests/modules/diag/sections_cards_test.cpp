// The card summary and the materials overview: the summary's example text
// byte for byte, failing cards, and the folder walks with their bounds.
#include "modules/diag/sections/materials.h"
#include "modules/diag/sections/sections.h"

#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace ovx;
using namespace ovx::diag;

namespace {

// Builds one card as the sections see it: the enable state, a shared read-only record parsed from
// JSON, and an optional read error. A non-empty params_error makes the card report a failure even
// though its record parsed, as the "widgets gone" cards below show.
EditorSnap editor(bool on, const char* json, const QString& params_error = {})
{
    EditorSnap e;
    e.enabled = on;
    e.record = std::make_shared<const Json>(Json::parse(json));
    e.params_error = params_error;
    return e;
}

// Ends in a blank line, so each expected text can be appended straight to it.
const QString HEAD = QStringLiteral("============================================================\n卡片配置摘要（不含路径与产品名）\n"
                                    "============================================================\n\n");

// Creates an empty file together with its missing parent folders. The ASSERT needs a void function
// and leaves only this helper: a failed open marks the test as failed, but the caller runs on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

}  // namespace

TEST(DiagCardsText, TheExampleByteForByte)
{
    DiagSnapshot s;
    s.editors.push_back(editor(true, R"({"dedup_mode": "direct", "count": 100, "src_dir": "/a", "out_dir": "/b",
        "tracks": [{"enabled": true, "take": 1, "lead": true}, {"enabled": true, "take": 2}, {"enabled": true}]})"));
    // Track 3 is disabled, yet its lead still shows as 轨 3, while its take of 3 is left out. The
    // takes of the enabled tracks 1, 1 and 0 print as 1、1、1, because 0 counts as 1, just as a
    // missing take does in card 1.
    s.editors.push_back(editor(false, R"({"dedup_mode": "final", "count": 50, "src_dir": "/a", "out_dir": "",
        "tracks": [{"enabled": true, "group": 1, "take": 1}, {"enabled": true, "group": 1, "take": 1},
                   {"enabled": false, "group": 2, "lead": true, "take": 3}, {"enabled": true, "group": 2, "take": 0}]})"));
    const QString want = HEAD + QStringLiteral(
        "卡片总数：2（启用 1）\n\n"
        "#1  [启用]\n    模式        direct\n    目标条数    100\n    轨道        3 条（启用 3）\n    开头候选    轨 1\n"
        "    各轨「拿」   1、2、1\n    素材目录     已设置\n    产出目录     已设置\n\n"
        "#2  [关闭]\n    模式        final\n    目标条数    50\n    轨道        4 条（启用 3）\n    组          1、2\n"
        "    开头候选    轨 3\n    各轨「拿」   1、1、1\n    素材目录     已设置\n    产出目录     **未设置**\n");
    EXPECT_EQ(_cards_text(s), want);
}

TEST(DiagCardsText, NoWindowEmptyListAndFailingCards)
{
    // No snapshot and a snapshot without card widgets give the same notice; an empty list with
    // widgets present gives zero totals instead.
    EXPECT_EQ(_cards_text(std::nullopt), HEAD + QStringLiteral("（取不到主窗口引用，本段略）"));
    DiagSnapshot none;
    none.has_card_widgets = false;
    EXPECT_EQ(_cards_text(none), HEAD + QStringLiteral("（取不到主窗口引用，本段略）"));
    EXPECT_EQ(_cards_text(DiagSnapshot{}), HEAD + QStringLiteral("卡片总数：0（启用 0）\n"));

    DiagSnapshot s;
    // A group that is no number fails before anything of the card is written, so the failure line
    // directly follows the totals.
    s.editors.push_back(editor(true, R"({"tracks": [{"group": "x"}]})"));
    // Here the groups are good and the take "two" fails later, after part of the card is out.
    // Groups 10, 2 and -1 give 2、10: sorted as numbers, with the negative one dropped. A lead of 1
    // counts as true, and tracks without "enabled" count as enabled.
    s.editors.push_back(editor(true, R"({"count": 5, "tracks": [{"take": "two", "lead": 1}, {"group": 10}, {"group": 2}, {"group": -1}]})"));
    s.editors.push_back(editor(true, R"({})", QStringLiteral("widgets gone")));
    s.editors.push_back(editor(false, R"({"dedup_mode": "qing", "tracks": []})"));
    const QString t = _cards_text(s);
    EXPECT_TRUE(t.contains(QStringLiteral("卡片总数：4（启用 3）\n\n#1  （读配置失败：")));
    // The lines written before the failure stay, and the failure line follows them with no blank
    // line between.
    EXPECT_TRUE(t.contains(QStringLiteral("\n\n#2  [启用]\n    模式        ?\n    目标条数    5\n    轨道        4 条（启用 4）\n"
                                          "    组          2、10\n    开头候选    轨 1\n#2  （读配置失败："))) << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("\n\n#3  （读配置失败：widgets gone）\n\n#4  [关闭]\n    模式        qing\n"
                                          "    目标条数    ?\n    轨道        0 条（启用 0）\n    素材目录     **未设置**\n")))
        << t.toStdString();

    // An editor whose enable box cannot be read stops the section at the totals.
    EditorSnap gone;
    gone.gone = QStringLiteral("card editor was destroyed");
    s.editors.push_back(gone);
    // The cards that could be read before are dropped too; only the head and the reason remain.
    EXPECT_EQ(_cards_text(s), HEAD + QStringLiteral("（本段生成失败：card editor was destroyed）"));
}

TEST(DiagMaterials, CountsTypesAndUnreachableFolders)
{
    test::TempDir d;
    const QString src = d.file(QStringLiteral("素材"));
    // Nine count with the link below: .mp4 five times (CLIP, c, c2, link, deep), .mov three times
    // and .mkv once, whatever the letter case. The bare ".mp4", the ".part" and the ".ts" do not.
    for (const char* f : {"a/CLIP.MP4", "a/a.b.Mkv", "a/x.mov", "b/y.mov", "b/z.mov", "c.mp4", "c2.mp4", "d/.mp4",
                          "d/clip.mp4.part", "d/clip.ts", "e/f/g/deep.mp4"})
        touch(QDir(src).filePath(QString::fromUtf8(f)));
    // A link to a file counts; a link to a folder (here a loop) is not followed.
    ASSERT_TRUE(QFile::link(QDir(src).filePath(QStringLiteral("c.mp4")), QDir(src).filePath(QStringLiteral("link.mp4"))));
    // Following this link would lead back to the top folder and count the same files again.
    ASSERT_TRUE(QFile::link(src, QDir(src).filePath(QStringLiteral("e/loop"))));
    const QString file = d.write(QStringLiteral("file.txt"), "x");
    DiagSnapshot s;
    // The blanks around the path must be trimmed for the folder to be found; a path of blanks
    // alone, as in card 3, reads as not set.
    s.editors.push_back(editor(true, qPrintable(QStringLiteral(R"({"src_dir": " %1 "})").arg(src))));
    // A disabled card is skipped without a walk but keeps its number, so the text goes from #1 to
    // #3.
    s.editors.push_back(editor(false, R"({"src_dir": "/"})"));
    s.editors.push_back(editor(true, R"({"src_dir": "   "})"));
    s.editors.push_back(editor(true, qPrintable(QStringLiteral(R"({"src_dir": "%1"})").arg(file))));
    s.editors.push_back(editor(true, R"({"src_dir": "/nonexistent/盘"})"));
    s.editors.push_back(editor(true, R"({})", QStringLiteral("widgets gone")));
    const QString t = _materials_text(s);
    const QString head = QString(60, '=') + QStringLiteral("\n素材概况（只统计，不列文件名）\n") + QString(60, '=') + QStringLiteral("\n\n");
    EXPECT_EQ(t, head + QStringLiteral("#1  视频文件 9 个\n    类型分布    .mp4×5、.mov×3、.mkv×1\n\n"
                                       "#3  素材目录不可达（未设置）\n\n#4  素材目录不可达（路径不存在/盘未挂载）\n\n"
                                       "#5  素材目录不可达（路径不存在/盘未挂载）\n\n#6  （统计失败：widgets gone）\n"));
    EXPECT_EQ(_materials_text(std::nullopt), head + QStringLiteral("（取不到主窗口引用，本段略）"));
    EXPECT_EQ(_materials_text(DiagSnapshot{}), head.chopped(1));  // the four head lines alone
}

TEST(DiagMaterials, FileBoundTimeCutAndSectionBudget)
{
    test::TempDir d;
    const QString many = d.file(QStringLiteral("many"));
    QDir().mkpath(many + QStringLiteral("/z_later"));
    for (int i = 0; i < 20001; ++i)
        touch(many + QStringLiteral("/c%1.mp4").arg(i));
    // Lies one folder deeper, so a walk that went on past the bound would report 20002.
    touch(many + QStringLiteral("/z_later/more.mp4"));
    DiagSnapshot s;
    s.editors.push_back(editor(true, qPrintable(QStringLiteral(R"({"src_dir": "%1"})").arg(many))));
    // Past 20000 in one folder: that folder counted whole, the walk stops, no note.
    EXPECT_TRUE(_materials_text(s).contains(QStringLiteral("#1  视频文件 20001 个\n    类型分布    .mp4×20001\n")));

    // A clock that moves 1 s at every reading: each walk is cut after its
    // second folder (note, both folders counted), and the section budget runs
    // out before the third editor.
    const QString tree = d.file(QStringLiteral("tree"));
    touch(tree + QStringLiteral("/top.mp4"));
    touch(tree + QStringLiteral("/sub/inner.mp4"));
    DiagSnapshot t;
    for (int i = 0; i < 3; ++i)
        t.editors.push_back(editor(true, qPrintable(QStringLiteral(R"({"src_dir": "%1"})").arg(tree))));
    double clock = 0;
    MaterialsBudget b;
    // Captured by reference, so time runs on through both calls below. The 1.2 s limit lies
    // between one and two steps, which makes the result depend on how often the walk reads the
    // clock.
    b.clock = [&] { return clock += 1.0; };
    const QString text = materials_text_with(t, b);
    EXPECT_TRUE(text.contains(QStringLiteral("#1  视频文件 2 个（目录太大，只统计了前 1.2 秒）\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("#2  视频文件 2 个（目录太大")));
    EXPECT_FALSE(text.contains(QStringLiteral("#3")));
    // The file bound is tested before the time.
    b.max_files = 0;
    // The top folder's single file already exceeds 0, so the walk ends before "sub". The line
    // break right after the count shows that the time note is absent.
    EXPECT_TRUE(materials_text_with(t, b).contains(QStringLiteral("#1  视频文件 1 个\n")));
}
