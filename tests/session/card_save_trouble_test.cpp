// The cards while their file cannot be written: what a close would lose, the
// window's word and the close's question.
#include "session/card_save_trouble.h"

#include "common/json.h"
#include "support/temp_dirs.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

using namespace ovx;

namespace {

// The default count of 100 is what the file holds; the row "100 -> 77" passes another one to make
// a changed card.
Json listed_card(const char* uid, const char* product, int count = 100)
{
    return Json{{"uid", uid}, {"product", product}, {"count", count}, {"src_dir", std::string("/clips/") + product},
                {"tracks", Json::array()}};
}

std::vector<const Json*> records_of(const std::vector<Json>& cards)
{
    // The pointers lead into `cards`, so that vector has to outlive the result and must not be
    // resized meanwhile.
    std::vector<const Json*> out;
    for (const Json& c : cards)
        out.push_back(&c);
    return out;
}

QByteArray file_text(const std::vector<Json>& cards)
{
    // Made by the store's own writer, so the comparison runs against the text a real cards file
    // would have.
    return QByteArray::fromStdString(CardStore::cards_text(records_of(cards)));
}

// Later on the same day as the time in unsaved(), so the messages give "14:05" without a date; one
// test adds a day to see the date appear.
const QDateTime kNow(QDate(2024, 5, 6), QTime(16, 30));

UnsavedFile unsaved(const QString& path, int err, const QString& reason = {})
{
    return UnsavedFile{path, err, reason, QDateTime(QDate(2024, 5, 6), QTime(14, 5, 30))};
}

}  // namespace

TEST(UnsavedCards, WhatTheFileLacksCardByCard)
{
    const std::vector<Json> on_disk{listed_card("a", "面膜"), listed_card("b", "洗面奶")};
    // The parameter cache is not part of the cards text, so a card that differs only there has
    // lost nothing.
    Json with_cache = listed_card("a", "面膜");
    with_cache["param_cache"] = Json{{"_v", 6}, {"items", Json::object()}};
    struct Case {
        const char* label;
        std::vector<Json> held;
        bool readable;
        QStringList changed, added, removed;
        bool order;
    };
    const QStringList none;
    const Case cases[] = {
        {"the same cards", {listed_card("a", "面膜"), listed_card("b", "洗面奶")}, true, none, none, none, false},
        {"only what the file never holds differs", {with_cache, listed_card("b", "洗面奶")}, true, none, none, none, false},
        {"条数 100 -> 77", {listed_card("a", "面膜", 77), listed_card("b", "洗面奶")}, true, {"面膜"}, none, none, false},
        {"a new card", {listed_card("a", "面膜"), listed_card("b", "洗面奶"), listed_card("c", "牙膏")}, true, none,
         {"牙膏"}, none, false},
        {"a card removed", {listed_card("a", "面膜")}, true, none, none, {"洗面奶"}, false},
        {"moved", {listed_card("b", "洗面奶"), listed_card("a", "面膜")}, true, none, none, none, true},
        {"a file that cannot be read keeps none", {listed_card("a", "面膜"), listed_card("b", "洗面奶")}, false, none,
         {"面膜", "洗面奶"}, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An unreadable file is passed as nullopt, not as empty text. Nothing can be matched
        // against it, so both held cards are reported as added.
        const UnsavedCards got = unsaved_cards(records_of(c.held), c.readable ? std::optional(file_text(on_disk)) : std::nullopt);
        EXPECT_EQ(got.changed, c.changed);
        EXPECT_EQ(got.added, c.added);
        EXPECT_EQ(got.removed, c.removed);
        EXPECT_EQ(got.order, c.order);
        // A changed order alone is enough for any(), as in the "moved" row.
        EXPECT_EQ(got.any(), !c.changed.isEmpty() || !c.added.isEmpty() || !c.removed.isEmpty() || c.order);
    }
}

TEST(UnsavedCards, TheWordWhileAFileIsBehind)
{
    test::TempDir dir;
    const QString cards_file = dir.file("halvane_cards.json");
    const QString shown = QDir::toNativeSeparators(cards_file);
    EXPECT_EQ(cards_unsaved_word(SaveTrouble{}, kNow), QString());

    // A full disk: the record's words with the cards as what is not written.
    const QString full = cards_unsaved_word(SaveTrouble{unsaved(cards_file, ENOSPC), std::nullopt}, kNow);
    // The free space stands in the middle of the sentence and depends on the machine, so only its
    // start and end are compared.
    EXPECT_TRUE(full.startsWith("⚠ 卡片写不进去：程序文件夹所在的磁盘满了（只剩 ")) << full.toStdString();
    EXPECT_TRUE(full.endsWith(" —— 14:05 以后的改动还没存下，腾出空间后自动补写（" + shown + "）")) << full.toStdString();

    // Without a free-space figure the text is fixed and can be compared whole, the system's words
    // for EACCES included.
    EXPECT_EQ(cards_unsaved_word(SaveTrouble{unsaved(cards_file, EACCES), std::nullopt}, kNow),
              "⚠ 卡片写不进去：程序文件夹不让写（[Errno 13] Permission denied） —— 14:05 以后的改动还没存下，"
              "改好权限后自动补写（" + shown + "）");
    // Since another day: the day is said too.
    EXPECT_TRUE(cards_unsaved_word(SaveTrouble{unsaved(cards_file, EACCES), std::nullopt}, kNow.addDays(1))
                    .contains(" —— 5月6日 14:05 以后的改动还没存下"));
    // The caches alone: the cards are safe.
    const QString cache_file = dir.file("param_cache.json");
    // The second member of SaveTrouble is the cache file. With the first one empty, the words must
    // say that the cards themselves are saved.
    EXPECT_EQ(cards_unsaved_word(SaveTrouble{std::nullopt, unsaved(cache_file, EACCES)}, kNow),
              "⚠ 素材参数缓存写不进去：程序文件夹不让写（[Errno 13] Permission denied） —— 卡片都存下了，素材参数缓存还没存下，"
              "改好权限后自动补写（" + QDir::toNativeSeparators(cache_file) + "）");
}

TEST(UnsavedCards, TheCloseNamesWhatItWouldLose)
{
    test::TempDir dir;
    const UnsavedFile f = unsaved(dir.file("halvane_cards.json"), ENOSPC);
    UnsavedCards lost;
    lost.changed = QStringList{"面膜"};
    UnsavedCloseQuestion q = unsaved_close_question(f, lost, kNow);
    EXPECT_EQ(q.title, "卡片没保存");
    EXPECT_EQ(q.retry, "再试一次");
    EXPECT_EQ(q.drop, "不保存，关闭");
    EXPECT_EQ(q.stay, "取消");
    EXPECT_TRUE(q.text.startsWith("卡片写不进去：程序文件夹所在的磁盘满了（只剩 ")) << q.text.toStdString();
    // Checks the middle as one piece: what is lost, what the next start will show, and which
    // button does what, in that order.
    EXPECT_TRUE(q.text.contains("。\n\n现在关闭，14:05 以后的卡片改动就没了：「面膜」的改动。下次打开还是改之前的样子。\n\n"
                                "先腾出空间（删掉这个盘上不要的文件、清空回收站），再点「再试一次」；不要这些改动就点「不保存，关闭」。"))
        << q.text.toStdString();
    EXPECT_TRUE(q.text.endsWith("\n写不进去的文件：" + QDir::toNativeSeparators(f.path)));

    struct Case {
        const char* label;
        UnsavedCards lost;
        QString said;
    };
    // Of five changed cards the first three are named and the total given. The "removed" row sets
    // the order flag as well, yet its words leave that out; the order is mentioned in the row
    // where nothing else is lost.
    const Case cases[] = {
        {"many changed", {{"A", "B", "C", "D", "E"}, {}, {}, false}, "「A」、「B」、「C」等 5 张卡的改动"},
        {"changed and added", {{"A"}, {"B"}, {}, false}, "「A」的改动、新加的「B」"},
        {"removed", {{}, {}, {"旧款"}, true}, "删掉的「旧款」会回来"},
        {"changed and removed", {{"A"}, {}, {"旧款"}, false}, "「A」的改动；删掉的「旧款」会回来"},
        {"only moved", {{}, {}, {}, true}, "卡片的排列顺序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        q = unsaved_close_question(f, c.lost, kNow);
        EXPECT_EQ(q.lost, c.said);
        // The phrase in `lost` has to stand unchanged inside the full question, so the two can't
        // drift apart.
        EXPECT_TRUE(q.text.contains("卡片改动就没了：" + c.said + "。")) << q.text.toStdString();
    }

    // This is the outer `lost` with its one changed card, not a row of the table. The free-space
    // figure follows the compared part, hence startsWith().
    const QString line = unsaved_dropped_line(f, lost, kNow, "关闭时选了不保存");
    EXPECT_TRUE(line.startsWith("关闭时选了不保存，14:05 以后的卡片改动没有存下：「面膜」的改动 · 卡片写不进去：程序文件夹所在的磁盘满了"))
        << line.toStdString();
}
