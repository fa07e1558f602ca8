// A batch card's state on its list entry and its editor.
#include "common/values.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_item_face.h"
#include "ui/cards/card_widget.h"
#include "ui/run/batch_card.h"
#include "ui/widgets/soft_dialogs.h"

#include <QPointer>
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

// ---- batch cards on widgets ----

class BatchCardWidgets : public ::testing::Test {
protected:
    void SetUp() override { install_soft_dialogs(); }
    CardPtr rec = std::make_shared<Json>(j(R"({"product": "P", "dedup_mode": "direct", "tracks": []})"));
};

TEST_F(BatchCardWidgets, ListedCardWithoutEditorKeepsItsStateOnTheEntry)
{
    auto item = std::make_unique<CardListItem>(rec);
    // Drawn, as its row is in view; the face goes with the entry.
    QPointer<CardListFace> face = new CardListFace(item.get());
    BatchCard card(*rec, rec, QStringLiteral("/out"), item.get());
    EXPECT_EQ(card.view(), nullptr);
    card.set_locked(true);
    EXPECT_TRUE(item->batch_locked());
    EXPECT_FALSE(face->btn_del_item->isEnabled());
    card.set_status(QStringLiteral("待运行"), QStringLiteral("#e0a060"));
    EXPECT_EQ(item->cached_status(), QStringLiteral("待运行"));
    EXPECT_EQ(item->cached_status_color(), QStringLiteral("#e0a060"));
    EXPECT_EQ(face->lbl_status->text(), QStringLiteral("待运行"));
    // While progress shows, a message is only recorded on the entry.
    card.set_running(true);
    card.set_progress(0, 0);
    EXPECT_EQ(item->batch_progress(), std::make_pair(0LL, 0LL));
    EXPECT_EQ(face->lbl_status->text(), QStringLiteral("0/0"));
    card.set_status(QStringLiteral("合成中"));
    EXPECT_EQ(face->lbl_status->text(), QStringLiteral("0/0"));
    EXPECT_EQ(item->cached_status(), QStringLiteral("合成中"));
    card.set_running(false);
    EXPECT_FALSE(item->batch_progress());
    card.set_status(QStringLiteral("完成"));
    EXPECT_EQ(face->lbl_status->text(), QStringLiteral("完成"));
    card.set_locked(false);
    EXPECT_TRUE(face->btn_del_item->isEnabled());
    // A face made later shows what the entry holds.
    card.set_locked(true);
    delete face;
    CardListFace later(item.get());
    EXPECT_FALSE(later.btn_del_item->isEnabled());
    EXPECT_EQ(later.lbl_status->text(), QStringLiteral("完成"));
    card.set_locked(false);
    EXPECT_TRUE(later.btn_del_item->isEnabled());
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
    RunQueue q;
    q.set_running_card(a);
    EXPECT_FALSE(q.running_card() == b);
    EXPECT_TRUE(q.running_card() == a);
    q.clear_running_card();
    EXPECT_FALSE(q.running_card());
    // A one-card run stays the running card after its editor is destroyed;
    // it shows on nothing then.
    auto w = std::make_unique<CardWidget>(rec, nullptr);
    const QueuedCardPtr running = std::make_shared<SingleCard>(*rec, rec, QString(), w.get());
    q.set_running_card(running);
    EXPECT_TRUE(q.running_on(w.get()));
    EXPECT_FALSE(running->gone());
    w.reset();
    EXPECT_EQ(q.running_card(), running);
    EXPECT_TRUE(running->gone());
    EXPECT_EQ(running->view_object(), nullptr);
}

}  // namespace
