// The window's start over the files of its cards: clean-ups that judge use
// records by the cards wait until every card is in the list, and a start that
// changes nothing rewrites nothing (so the cards backup outlives restarts).
#include "ui/app/app_access.h"
#include "card_window_fixture.h"
#include "support/test_time.h"

#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

// Starts a window over card files that are whole, damaged or partly loadable, and checks what its
// clean-ups and saves do to the use records and the cards backup. The clean-ups judge a record by
// the cards in the list, so uses are recorded first, through the same store the window works with,
// and counted again afterwards. The last case restarts the window over one set of files and counts
// writes. The store writes in the background, so each case waits for it before reading what it
// left.
QByteArray cards_json(const std::vector<Json>& cards)
{
    Json a = Json::array();
    for (const Json& c : cards)
        a.push_back(c);
    return QByteArray::fromStdString(json_dump(a, JsonStyle::compact()));
}

// Today's uses of every clip of these cards, under their own scopes.
QStringList record_all(mix::UsedStore& used, const std::vector<Json>& cards)
{
    QStringList all;
    for (const Json& c : cards)
        for (const Json& t : c["tracks"]) {
            QStringList clips;
            for (const Json& p : t["clips"])
                clips << qs(p.get<std::string>());
            // Each track is entered under its own card's uid and its own tid, taken from the
            // records and not from the window's list, so uses exist even for cards that the window
            // could not load.
            used.record_used_batch(clips, false, 50, qs(c["uid"].get<std::string>()),
                                   qs(t["tid"].get<std::string>()));
            all << clips;
        }
    // Starts the write and then waits for it, so that a clean-up begins with the uses already
    // stored.
    used._used_flush();
    EXPECT_TRUE(used.wait_used_flushed(test_limit_s(10)));
    return all;
}

std::vector<Json> six_cards()
{
    // One track of five clips to a card: six cards give the 30 clips the first case counts. The
    // uids run from uA to uF.
    std::vector<Json> out;
    for (const char* p : {"A", "B", "C", "D", "E", "F"})
        out.push_back(make_card(QStringLiteral("u") + p, QString::fromLatin1(p), QStringLiteral("/clips"), 1, 5));
    return out;
}

}  // namespace

TEST(StartupCleanUps, UseRecordsStayWhileACardIsMissingFromTheList)
{
    const std::vector<Json> cards = six_cards();
    struct Case {
        const char* label;
        QByteArray file;
        bool fail_first = false;  // the first card's editor cannot be made
    };
    const Case cases[] = {
        {"a map where the list belongs", "{\"cards\":" + cards_json(cards) + "}"},
        {"cut short", cards_json(cards).left(200)},
        {"a card that does not load", cards_json(cards), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWindow f;
        f.write("halvane_cards.json", c.file);
        // Set before the start, as the editors are made during it. It throws for uA alone, so the
        // other five cards can still load.
        if (c.fail_first)
            f.on_make = [](const Json& rec, HalvaneApp*) {
                if (str_or(rec, "uid") == "uA")
                    throw std::runtime_error("no editor");
            };
        HalvaneApp& w = f.start();
        const QStringList recorded = record_all(*f.used, cards);
        ASSERT_EQ(recorded.size(), 30);
        AppAccess::state(w).settings.values.erase("last_auto_clean");  // due at once
        w._auto_clean_stale();
        // Both ways in have to refuse, the daily one and the one asked for. With a card missing
        // from the list its clips would look like leftovers, and their records would be removed.
        w._clean_stale_used();
        EXPECT_EQ(f.used->used_all_paths().size(), 30);
        EXPECT_TRUE(f.log().contains("自动清理跳过：卡片没有全部载入"));
        if (!c.fail_first) {
            EXPECT_EQ(w.findChild<QLabel*>("lbl_notice")->text(), "卡片没有全部载入，不能清理旧记录");
        }
    }
}

TEST(StartupCleanUps, TheDailyCleanUpKeepsAnUndoAndNamesWhatWent)
{
    CardWindow f;
    f.write("halvane_cards.json", cards_json({make_card("uA", "A")}));
    HalvaneApp& w = f.start();
    // Both paths are recorded under the card's own uid and tid, but just one of them is a clip of
    // the card. The clean-up has to go by the path, not by the scope.
    f.used->record_used_batch({"/clips/A/t1/c1.mp4", "/gone/old.mp4"}, true, 50, "uA", "uA-t1");
    ASSERT_TRUE(f.used->wait_used_flushed(test_limit_s(10)));
    AppAccess::state(w).settings.values.erase("last_auto_clean");
    w._auto_clean_stale();
    EXPECT_EQ(f.used->used_all_paths(), QSet<QString>({"/clips/A/t1/c1.mp4"}));
    EXPECT_TRUE(f.log().contains("自动清理移除（可撤销）：/gone/old.mp4"));
    EXPECT_TRUE(w.findChild<QPushButton*>("btn_undo_all")->isEnabled());
    // The undo puts back the record the clean-up took, though no card names that clip.
    w._undo_all_used();
    EXPECT_TRUE(f.used->used_all_paths().contains("/gone/old.mp4"));
}

TEST(CardRestarts, DeletedCardsStayInTheBackupAcrossRestarts)
{
    CardWindow f;
    f.write("halvane_cards.json", cards_json(six_cards()));
    HalvaneApp& w = f.start();
    EXPECT_EQ(f.store->writes_done(), 0);  // nothing changed
    ASSERT_EQ(f.items().size(), 6);
    // From the end down, so a removal does not shift the items still to be removed. Item 0 stays.
    for (int i = 5; i >= 1; --i)
        w.remove_pending(f.items()[i]);
    w.save_cards(true);
    ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
    ASSERT_EQ(Json::parse(f.cards_file().toStdString()).size(), 1u);
    // The backup holds the file as it was before this save, with the five removed cards still in
    // it.
    const QByteArray bak = read_all(CARDS_FILE() + ".bak");
    ASSERT_EQ(Json::parse(bak.toStdString()).size(), 6u);

    for (int start = 0; start < 2; ++start) {
        // The old window goes first and its writers are waited for, so a write made on closing
        // would show up in the backup compared below.
        f.win.reset();
        ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
        f.start();
        EXPECT_EQ(f.items().size(), 1);
        f.timing.advance(120000);  // the idle tick's pending save and more
        ASSERT_TRUE(f.store->wait_writers(test_limit(std::chrono::seconds(5))));
        // One needless save would put the one-card file in place of the six-card backup, and the
        // deleted cards would be lost. The count is 0 in spite of the save above, so it begins
        // anew with each start.
        EXPECT_EQ(f.store->writes_done(), 0) << "start " << start;
        EXPECT_EQ(read_all(CARDS_FILE() + ".bak"), bak) << "start " << start;
    }
}
