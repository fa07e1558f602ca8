// A batch's cards: the working copy and its count rule, waiting timed
// batches, and a batch card's state on its list entry and its editor.
#include "common/values.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"
#include "ui/run/batch_card.h"
#include "ui/widgets/soft_dialogs.h"

#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <set>

using namespace ovx;

namespace {

Json j(const char* text)
{
    return Json::parse(text);
}

TEST(BatchCount, PythonIntRules)
{
    struct Case {
        const char* record;
        std::optional<long long> want;  // none: the card is unreadable
    };
    const Case cases[] = {
        {R"({})", 100},
        {R"({"count": 0})", 1},
        {R"({"count": -7})", 1},
        {R"({"count": 250000})", 100000},
        {R"({"count": 12.9})", 12},
        {R"({"count": -0.5})", 1},
        {R"({"count": "40"})", 40},
        {R"({"count": " +40 "})", 40},
        {R"({"count": "4.5"})", std::nullopt},
        {R"({"count": ""})", std::nullopt},
        {R"({"count": null})", std::nullopt},
        {R"({"count": [3]})", std::nullopt},
        {R"({"count": true})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        if (c.want) {
            EXPECT_EQ(batch_count(j(c.record)), *c.want);
        } else {
            EXPECT_THROW(batch_count(j(c.record)), ValueError);
            EXPECT_THROW(batch_working_copy(j(c.record)), ValueError);
        }
    }
}

TEST(BatchCount, WorkingCopyLeavesTheStoredRecordAlone)
{
    const Json stored = j(R"({"product": "P", "dedup_mode": "single", "count": "7",
        "tracks": [{"name": "A", "clips": ["/a/1.mp4"]}, "junk", 3, {"name": "B"}]})");
    const Json before = stored;
    const Json copy = batch_working_copy(stored);
    EXPECT_EQ(stored, before);
    EXPECT_EQ(copy["count"], 7);
    EXPECT_EQ(copy["dedup_mode"], "direct");  // a retired mode runs under its heir
    ASSERT_EQ(copy["tracks"].size(), 2u);    // elements that are no map stay out
    EXPECT_EQ(copy["tracks"][0]["clips"], stored["tracks"][0]["clips"]);
    EXPECT_EQ(copy["tracks"][1], j(R"({"name": "B", "clips": []})"));
    // The keys keep the stored order; the launch gets the record as it stands.
    EXPECT_EQ(copy.dump(), j(R"({"product": "P", "dedup_mode": "direct", "count": 7,
        "tracks": [{"name": "A", "clips": ["/a/1.mp4"]}, {"name": "B", "clips": []}]})").dump());
    EXPECT_EQ(batch_working_copy(j(R"({"tracks": null, "x": 1})")).dump(),
              R"({"tracks":[],"x":1,"dedup_mode":"direct","count":100})");
    EXPECT_EQ(batch_working_copy(j(R"({"product": "P"})"))["dedup_mode"], "direct");
}

TEST(PendingBatches, ScopeFallsBackToTheTimedPlansMode)
{
    const PendingBatch mine = pending_batch_of(QStringLiteral("qing"), std::nullopt, QStringLiteral("mix"));
    EXPECT_EQ(pending_scope(mine), QStringLiteral("qing"));
    EXPECT_EQ(pending_value(mine, "group"), std::nullopt);
    EXPECT_EQ(pending_value(mine, "block"), QStringLiteral("mix"));
    // A timed plan's entry carries `mode`, not `scope`; an empty mode runs every mode.
    EXPECT_EQ(pending_scope(j(R"({"time": "08:00", "mode": "final", "group": "G", "block": ""})")),
              QStringLiteral("final"));
    EXPECT_EQ(pending_scope(j(R"({"time": "08:00", "mode": ""})")), std::nullopt);
    EXPECT_EQ(pending_scope(j(R"({"scope": null, "mode": "qing"})")), std::nullopt);
}

// ---- batch cards on widgets ----

class BatchCardWidgets : public ::testing::Test {
protected:
    void SetUp() override { install_soft_dialogs(); }
    CardPtr rec = std::make_shared<Json>(j(R"({"product": "P", "dedup_mode": "direct", "tracks": []})"));
};

TEST_F(BatchCardWidgets, ListedCardWithoutEditorKeepsItsStateOnTheEntry)
{
    auto item = std::make_unique<CardListItem>(rec);
    BatchCard card(*rec, rec, QStringLiteral("/out"), item.get());
    EXPECT_EQ(card.view(), nullptr);
    card.set_locked(true);
    EXPECT_TRUE(item->batch_locked());
    EXPECT_FALSE(item->btn_del_item->isEnabled());
    card.set_status(QStringLiteral("待运行"), QStringLiteral("#e0a060"));
    EXPECT_EQ(item->cached_status(), QStringLiteral("待运行"));
    EXPECT_EQ(item->cached_status_color(), QStringLiteral("#e0a060"));
    EXPECT_EQ(item->lbl_status->text(), QStringLiteral("待运行"));
    // While progress shows, a message is only recorded on the entry.
    card.set_running(true);
    card.set_progress(0, 0);
    EXPECT_EQ(item->batch_progress(), std::make_pair(0LL, 0LL));
    EXPECT_EQ(item->lbl_status->text(), QStringLiteral("0/0"));
    card.set_status(QStringLiteral("合成中"));
    EXPECT_EQ(item->lbl_status->text(), QStringLiteral("0/0"));
    EXPECT_EQ(item->cached_status(), QStringLiteral("合成中"));
    card.set_running(false);
    EXPECT_FALSE(item->batch_progress());
    card.set_status(QStringLiteral("完成"));
    EXPECT_EQ(item->lbl_status->text(), QStringLiteral("完成"));
    card.set_locked(false);
    EXPECT_TRUE(item->btn_del_item->isEnabled());
    // The entry gone: every operation skips it and nothing shows.
    item.reset();
    card.set_locked(true);
    card.set_status(QStringLiteral("x"));
    card.set_progress(1, 2);
    card.set_running(false);
    EXPECT_EQ(card.view(), nullptr);
}

TEST_F(BatchCardWidgets, EditorShowsTheStateWhileItLives)
{
    auto editor = std::make_unique<CardWidget>(rec, nullptr);
    BatchCard card(*rec, rec, QStringLiteral("/out"), nullptr, editor.get());
    EXPECT_EQ(card.view(), editor.get());
    card.set_locked(true);
    EXPECT_FALSE(editor->findChild<QPushButton*>(QStringLiteral("btn_run"))->isEnabled());
    card.set_progress(3, 10);
    QProgressBar* bar = editor->progress_bar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->maximum(), 10);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_EQ(bar->format(), QStringLiteral("3/10"));
    EXPECT_FALSE(bar->isHidden());
    card.set_progress(0, 0);
    EXPECT_EQ(bar->maximum(), 1);
    card.set_running(false);
    EXPECT_TRUE(bar->isHidden());
    editor.reset();
    EXPECT_EQ(card.view(), nullptr);
    card.set_status(QStringLiteral("x"));  // nothing to show it on, nothing fails
}

TEST_F(BatchCardWidgets, IdentityNotContent)
{
    auto a = std::make_shared<BatchCard>(*rec, rec, QString());
    auto b = std::make_shared<BatchCard>(*rec, rec, QString());
    std::set<const BatchCard*> set{a.get(), b.get()};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_FALSE(RunCard(a) == RunCard(b));
    EXPECT_TRUE(RunCard(a) == RunCard(a));
    EXPECT_FALSE(RunCard());
    // A running editor stays the running card after it is destroyed.
    auto w = std::make_unique<QWidget>();
    const RunCard running(w.get());
    const QWidget* id = w.get();
    w.reset();
    EXPECT_TRUE(running);
    EXPECT_TRUE(running.is(id));
    EXPECT_EQ(running.editor(), nullptr);
}

}  // namespace
