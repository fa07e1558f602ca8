// The settings and effect files behind the window, in its words: the line
// over the window, the close's question beside the cards, the log line of a
// close without them, and what the next start says of an end's note.
#include "session/store_save_trouble.h"

#include "support/temp_dirs.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace ovx;

namespace {

// The tests pass this in as the current time, so the expected wording doesn't depend on the day
// they run.
const QDateTime kStoresNow(QDate(2024, 5, 6), QTime(16, 30));
// Same day as kStoresNow, which is why texts can say just the time or "今天". The odd 30 seconds
// show that they are dropped: 14:05:30 reads as 14:05.
const QDateTime kStoresSince(QDate(2024, 5, 6), QTime(14, 5, 30));

// Builds a store whose write failed with the errno value err. An empty what stands for a failure
// that touched nothing the operator changed.
BehindStore behind_store(KeptStore s, const QString& path, int err, QStringList what)
{
    BehindStore b;
    b.store = s;
    b.path = path;
    b.err = err;
    b.since = kStoresSince;
    b.what = std::move(what);
    return b;
}

}  // namespace

TEST(UnsavedStores, TheWindowsLineNamesWhatTheOperatorChanged)
{
    test::TempDir dir;
    const QString settings = dir.file("halvane_settings.json");
    const QString params = dir.file("dedup_params.json");
    EXPECT_EQ(stores_unsaved_word({}, kStoresNow), QString());

    // Two different errno values in one call: each store gets its own line, in the order given,
    // with its own cause and remedy.
    const QString word = stores_unsaved_word(
        {behind_store(KeptStore::settings, settings, ENOSPC, {"「自动清理记录」的勾选", "定时计划"}),
         behind_store(KeptStore::params, params, EACCES, {"叠加轨设置"})},
        kStoresNow);
    const QStringList lines = word.split('\n');
    // An assertion that stops the test, since the checks below index both lines.
    ASSERT_EQ(lines.size(), 2) << word.toStdString();
    // The free space after "只剩" depends on the machine, so this line is checked by its start and
    // end, while the permission line is compared whole.
    EXPECT_TRUE(lines[0].startsWith("⚠ 设置写不进去：程序文件夹所在的磁盘满了（只剩 ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" —— 14:05 以后改的「自动清理记录」的勾选、定时计划还没存下，腾出空间后自动补写（" +
                                  QDir::toNativeSeparators(settings) + "）"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "⚠ 效果参数写不进去：程序文件夹不让写（[Errno 13] Permission denied） —— 14:05 以后改的叠加轨设置还没存下，"
                        "改好权限后自动补写（" + QDir::toNativeSeparators(params) + "）");
    // The program's own bookkeeping alone is tried again but not said.
    EXPECT_EQ(stores_unsaved_word({behind_store(KeptStore::settings, settings, ENOSPC, {})}, kStoresNow), QString());
}

TEST(UnsavedStores, TheCloseNamesTheSettingsBesideTheCards)
{
    test::TempDir dir;
    const BehindStore settings =
        behind_store(KeptStore::settings, dir.file("halvane_settings.json"), ENOSPC, {"「自动清理记录」的勾选", "定时计划"});
    CardsBehind cards{UnsavedFile{dir.file("halvane_cards.json"), ENOSPC, {}, kStoresSince}, {}};
    cards.lost.changed = QStringList{"面膜"};

    // The cards alone: their own question, word for word.
    const UnsavedCloseQuestion own = unsaved_close_question(cards.file, cards.lost, kStoresNow);
    // No stores at all, and a store with an empty what, must both leave the cards' question
    // unchanged.
    for (const std::vector<BehindStore>& stores :
         {std::vector<BehindStore>{}, std::vector<BehindStore>{behind_store(KeptStore::settings, settings.path, ENOSPC, {})}}) {
        const UnsavedCloseQuestion q = unsaved_close_question(cards, stores, kStoresNow);
        EXPECT_EQ(q.title, own.title);
        EXPECT_EQ(q.text, own.text);
    }

    struct Case {
        const char* label;
        bool with_cards;
        QString title;
        QStringList said;  // the question's lines of what goes
    };
    const Case cases[] = {
        {"settings alone", false, "设置没保存", {"· 设置：14:05 以后改的「自动清理记录」的勾选、定时计划"}},
        {"cards and settings", true, "卡片和设置没保存",
         {"· 卡片：14:05 以后的「面膜」的改动", "· 设置：14:05 以后改的「自动清理记录」的勾选、定时计划"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // nullopt means no cards are behind, so the settings alone supply the title and the cause.
        const std::optional<CardsBehind> with = c.with_cards ? std::optional(cards) : std::nullopt;
        const UnsavedCloseQuestion q = unsaved_close_question(with, {settings}, kStoresNow);
        EXPECT_EQ(q.title, c.title);
        EXPECT_EQ(q.retry, "再试一次");
        EXPECT_EQ(q.drop, "不保存，关闭");
        EXPECT_EQ(q.stay, "取消");
        // With both behind, the cards' cause opens the text.
        EXPECT_TRUE(q.text.startsWith(c.with_cards ? "卡片写不进去：程序文件夹所在的磁盘满了" : "设置写不进去：程序文件夹所在的磁盘满了"))
            << q.text.toStdString();
        EXPECT_TRUE(q.text.contains("\n\n现在关闭，这些改动就没了：\n" + c.said.join('\n') + "\n下次打开还是改之前的样子。\n\n"
                                    "先腾出空间（删掉这个盘上不要的文件、清空回收站），再点「再试一次」；不要这些改动就点「不保存，关闭」。"))
            << q.text.toStdString();
        // The settings path closes the text in both cases, even when the cards' cause opens it.
        EXPECT_TRUE(q.text.endsWith(QDir::toNativeSeparators(settings.path))) << q.text.toStdString();
        // The settings line comes last, after any card lines, and leaves out the time that the
        // question's own line carries.
        EXPECT_EQ(unsaved_lines(with, {settings}).last(), "设置：「自动清理记录」的勾选、定时计划");
    }

    // The last argument opens the log line as the reason for the close. Only the start is
    // compared, as the cause that follows is again the full disk's.
    const QString line = store_dropped_line(settings, kStoresNow, "程序被要求退出");
    EXPECT_TRUE(line.startsWith("程序被要求退出，14:05 以后改的设置没有存下：「自动清理记录」的勾选、定时计划 · 设置写不进去："))
        << line.toStdString();
}

TEST(UnsavedStores, TheNextStartSaysWhatAnEndLost)
{
    // The entries have the form unsaved_lines gives, and the notice joins them with "；".
    LostAtExit lost{kStoresSince, "程序被要求退出", {"卡片：「面膜」的改动", "设置：「自动清理记录」的勾选、定时计划"}};
    EXPECT_EQ(lost_at_exit_word(lost, kStoresNow),
              "⚠ 上次退出时（程序被要求退出，今天 14:05）这些改动没存下，需要再做一遍：卡片：「面膜」的改动；"
              "设置：「自动清理记录」的勾选、定时计划");
    // Two days on, now is 8 May, so the same moment is written with its date instead of "今天".
    EXPECT_TRUE(lost_at_exit_word(lost, kStoresNow.addDays(2)).startsWith("⚠ 上次退出时（程序被要求退出，5月6日 14:05）"));
    // A default LostAtExit means nothing was lost, and gives an empty text.
    EXPECT_EQ(lost_at_exit_word(LostAtExit{}, kStoresNow), QString());
}
