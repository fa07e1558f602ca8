// What stops the run of one card before its worker starts: its tracks and
// source folder, its output root, and a clean-water card's ad-review picture.
#include "session/run/card_checks.h"
#include "support/json_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

TEST(CardChecks, TracksAndSourceFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string here = tmp.path().toStdString();
    const std::string gone = here + "/gone";
    struct Case {
        std::string record;
        const char* title;  // none: the card may go on
        bool warning, copies;
    };
    const Case cases[] = {
        {R"({"src_dir": ")" + gone + R"(", "tracks": []})", "素材目录不存在", true, false},
        {R"({"src_dir": ")" + here + R"(", "tracks": []})", "目录里没有可用素材", false, false},
        {R"({"tracks": null})", "目录里没有可用素材", false, false},
        {R"({"tracks": [{"name": "A", "enabled": false}, "junk"]})", "提示", false, false},
        {R"({"tracks": [{"name": "A"}, {"name": "B", "clone_of": "A", "clone_src_pending": true}]})", "复制轨来源待确认", false, true},
        // A disabled clone waiting for its source does not stop the card.
        {R"({"tracks": [{"name": "A"}, {"name": "B", "clone_of": "A", "enabled": false, "clone_src_pending": true}]})", nullptr, false,
         false},
        {R"({"tracks": [{"name": "A"}]})", nullptr, false, false},
    };
    for (const Case& c : cases) {
        const std::optional<RunBlock> b = tracks_block(J(c.record));
        ASSERT_EQ(bool(b), c.title != nullptr) << c.record;
        if (!b)
            continue;
        EXPECT_EQ(b->title, QString::fromUtf8(c.title)) << c.record;
        EXPECT_EQ(b->warning, c.warning) << c.record;
        EXPECT_EQ(b->unconfirmed_copies, c.copies) << c.record;
    }
    EXPECT_TRUE(tracks_block(J(R"({"tracks": []})"))->text.contains(QStringLiteral("（未设置素材目录）")));
    EXPECT_TRUE(tracks_block(J(R"({"src_dir": ")" + gone + R"(", "tracks": []})"))->text.contains(QString::fromStdString(gone)));
}

TEST(CardChecks, TheOutputRootBlockNamesWhichFolderIsMissing)
{
    EXPECT_FALSE(root_block(J(R"({"dedup_mode": "direct"})"), QStringLiteral("/out")));
    EXPECT_TRUE(root_block(J(R"({"dedup_mode": "direct"})"), {})->text.endsWith(QStringLiteral("都还没选")));
    EXPECT_TRUE(root_block(J(R"({"dedup_mode": "final"})"), {})->text.contains(QStringLiteral("去重版块")));
}

TEST(CardChecks, CleanWaterCardNeedsItsPictureFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString pic = tmp.filePath(QStringLiteral("border.png"));
    QFile f(pic);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const std::string p = pic.toStdString();
    EXPECT_FALSE(border_block(J(R"({"dedup_mode": "direct"})")));
    EXPECT_FALSE(border_block(J(R"({"dedup_mode": "qing", "qing_border_file": ")" + p + R"("})")));
    // The path as stored: blanks around a real file's name name no file.
    EXPECT_TRUE(border_block(J(R"({"dedup_mode": "qing", "qing_border_file": " )" + p + R"( "})")));
    for (const std::string& rec : {std::string(R"({"product": "P", "dedup_mode": "qing"})"),
                                   R"({"product": "P", "dedup_mode": "qing", "qing_border_file": ")" + tmp.path().toStdString() + R"("})"}) {
        const std::optional<RunBlock> b = border_block(J(rec));
        ASSERT_TRUE(b) << rec;
        EXPECT_EQ(b->title, QStringLiteral("缺广审图"));
        EXPECT_TRUE(b->warning);
        EXPECT_TRUE(b->text.startsWith(QStringLiteral("卡片「P」选了清水模式"))) << rec;
    }
    EXPECT_TRUE(border_block(J(R"({"dedup_mode": "qing"})"))->text.startsWith(QStringLiteral("卡片「?」")));
}
