// What stops the run of one card before its worker starts: its tracks and
// source folder, its output root, and a clean-water card's ad-review picture.
#include "session/run/card_checks.h"
#include "support/clip_fixtures.h"
#include "support/json_text.h"
#include "support/temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

// Feeds each record through tracks_block and expects either an empty optional, which lets the card
// go on, or a block whose title and two flags tell the reasons apart. Only the missing folder is a
// warning, and only the enabled clone with a pending source sets unconfirmed_copies.
TEST(CardChecks, TracksAndSourceFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string here = tmp.path().toStdString();
    // Nothing creates this path inside the fresh temporary folder, so it is sure to be missing,
    // while the folder in `here` exists and is empty. The first two rows differ in just that.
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
        // This has to be an ASSERT: a block that is absent when a title is expected would
        // otherwise be skipped by the continue below and its title never compared.
        ASSERT_EQ(bool(b), c.title != nullptr) << c.record;
        if (!b)
            continue;
        EXPECT_EQ(b->title, QString::fromUtf8(c.title)) << c.record;
        EXPECT_EQ(b->warning, c.warning) << c.record;
        EXPECT_EQ(b->unconfirmed_copies, c.copies) << c.record;
    }
    // Without a src_dir the text shows a placeholder where the path would stand; with one it
    // quotes the path.
    EXPECT_TRUE(tracks_block(J(R"({"tracks": []})"))->text.contains(QStringLiteral("（未设置素材目录）")));
    EXPECT_TRUE(tracks_block(J(R"({"src_dir": ")" + gone + R"(", "tracks": []})"))->text.contains(QString::fromStdString(gone)));
}

TEST(CardChecks, TheOutputRootBlockNamesWhichFolderIsMissing)
{
    // The test creates no /out, so for this card a root that is set is enough; whether the folder
    // exists plays no part in the result.
    EXPECT_FALSE(root_block(J(R"({"dedup_mode": "direct"})"), QStringLiteral("/out")));
    // With an empty root the dedup_mode picks the wording: "direct" ends by saying that none has
    // been chosen yet, "final" points to the 去重版块.
    EXPECT_TRUE(root_block(J(R"({"dedup_mode": "direct"})"), {})->text.endsWith(QStringLiteral("都还没选")));
    EXPECT_TRUE(root_block(J(R"({"dedup_mode": "final"})"), {})->text.contains(QStringLiteral("去重版块")));
}

TEST(CardChecks, CleanWaterCardNeedsAPictureAtItsPicturesPath)
{
    TempDir tmp;
    const QString pic = tmp.write("border.png", read_all(make_picture("png", 64, 64)));
    const QString text = tmp.write("x.png", "a text, not a picture\n");
    const std::string p = pic.toStdString();
    // A card in direct mode passes with no picture stored, so the rule applies to the mode and not
    // to every card.
    EXPECT_FALSE(border_block(J(R"({"dedup_mode": "direct"})")));
    EXPECT_FALSE(border_block(J(R"({"dedup_mode": "qing", "qing_border_file": ")" + p + R"("})")));
    // The path as stored: blanks around a real file's name name no file.
    EXPECT_TRUE(border_block(J(R"({"dedup_mode": "qing", "qing_border_file": " )" + p + R"( "})")));
    struct Case {
        QString stored;
        const char* says;  // what the box says stands there
    };
    const Case cases[] = {
        {QString(), "」选了清水模式但没配广审图。"},
        {tmp.path(), "」是文件夹。"},
        {text, "」不是图片。"},
        {tmp.file("gone.png"), "」找不到这个文件。"},
    };
    for (const Case& c : cases) {
        Json rec = J(R"({"product": "P", "dedup_mode": "qing"})");
        // The first row leaves the key out of the record instead of storing an empty string, so it
        // covers a card that never had a picture set.
        if (!c.stored.isEmpty())
            rec["qing_border_file"] = u8(c.stored);
        const std::optional<RunBlock> b = border_block(rec);
        ASSERT_TRUE(b) << c.says;
        EXPECT_EQ(b->title, QStringLiteral("缺广审图"));
        EXPECT_TRUE(b->warning);
        EXPECT_TRUE(b->text.startsWith(QStringLiteral("卡片「P」选了清水模式"))) << b->text.toStdString();
        // Each fragment begins with the closing quote, which pins the words to what stands right
        // before them: the card's name in the first row, the stored path in the others.
        EXPECT_TRUE(b->text.contains(QString::fromUtf8(c.says))) << b->text.toStdString();
        EXPECT_TRUE(c.stored.isEmpty() || b->text.contains(QStringLiteral("广审图「") + c.stored + QStringLiteral("」")))
            << b->text.toStdString();
    }
    // A record without a product still gets a readable text, with "?" in place of the name.
    EXPECT_TRUE(border_block(J(R"({"dedup_mode": "qing"})"))->text.startsWith(QStringLiteral("卡片「?」")));
}
