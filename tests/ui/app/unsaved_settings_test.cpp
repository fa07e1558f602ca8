// A setting and a timed plan changed while the program folder refuses every
// write: the window says them beside the cards, tries again, the close asks
// naming them, and the next start has them, or, after a termination that could
// not write them, says what was lost.
#include "card_window_fixture.h"
#include "ui/app/app_access.h"
#include "ui/schedule/plans_dialog.h"

#include "common/atomic_file.h"
#include "support/test_time.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

QLabel* unsaved_word_of(HalvaneApp& w)
{
    return w.findChild<QLabel*>("lbl_cards_unsaved");
}

QCheckBox* auto_clean_of(HalvaneApp& w)
{
    return w.findChild<QCheckBox*>("chk_auto_clean");
}

// The boxes of a close, answered by `answer` (the box's number from 1 gives
// the button's text).
struct CloseReplies {
    explicit CloseReplies(std::function<QString(int)> answer)
    {
        HalvaneApp::close_prompt_hook = [this, answer](QMessageBox& box) {
            const int n = ++asked;
            titles << box.windowTitle();
            texts << box.text();
            const QString button = answer(n);
            QTimer::singleShot(0, &box, [&box, button] {
                for (QAbstractButton* b : box.buttons())
                    if (b->text() == button)
                        b->click();
            });
        };
    }
    ~CloseReplies() { HalvaneApp::close_prompt_hook = nullptr; }
    int asked = 0;
    QStringList titles;
    QStringList texts;
};

// 开启定时 → 保存 in the plans dialog; the check's box after it is accepted.
void switch_plans_on(HalvaneApp& w)
{
    QTimer boxes;
    boxes.setInterval(15);
    QObject::connect(&boxes, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    boxes.start();
    QTimer::singleShot(0, [&w] {
        auto* d = qobject_cast<schedule::PlansDialog*>(AppAccess::state(w).schedule.plans_dialog.data());
        ASSERT_TRUE(d);
        d->switch_box()->setChecked(true);
        d->save_button()->click();
        if (d->isVisible())
            d->reject();
    });
    w._open_schedule_plans();
}

// The program folder's settings: clean-up off, timed runs off, one 21:00 plan;
// one card.
struct SettingsWindow : CardWindow {
    QDateTime now = QDateTime(QDate(2024, 5, 6), QTime(12, 0));
    QStringList runs;
    SettingsWindow()
    {
        write("halvane_settings.json",
              R"({"auto_clean_enable": false, "schedule_enable": false, "schedule_plans": [{"time": "21:00"}]})");
        write("halvane_cards.json", QByteArray::fromStdString(json_dump(Json::array({make_card("a1", "面膜")}),
                                                                         JsonStyle::compact())));
        HalvaneApp::seams.clock = [this] { return now; };
        HalvaneApp::seams.run_all = [this](const QString& scope, const QString&, const std::optional<QString>&) {
            runs << scope;
        };
    }
    ~SettingsWindow()
    {
        win.reset();
        HalvaneApp::seams = {};
    }
    // The next start of the program over the same folder.
    HalvaneApp& restart()
    {
        win.reset();
        if (store)
            store->wait_writers(test_limit(std::chrono::seconds(5)));
        return start();
    }
    Json settings_file() const { return load_json_file(base.file("halvane_settings.json")).value_or(Json::object()); }
    void save_card_count(int n)
    {
        const model::CardRecordPtr rec = card_face(items()[0]->editor())->face_record();
        (*rec)["count"] = n;
        w().save_cards();
        timing.advance(HalvaneApp::SAVE_DELAY_MS);
        store->wait_writers(test_limit(std::chrono::seconds(5)));
    }
};

}  // namespace

TEST(UnsavedSettings, ChangedOnAFullDiskTheyAreSaidAskedForAndWrittenOnceThereIsRoom)
{
    SettingsWindow f;
    HalvaneApp& w = f.start();
    ASSERT_TRUE(auto_clean_of(w));
    EXPECT_FALSE(auto_clean_of(w)->isChecked());
    EXPECT_TRUE(unsaved_word_of(w)->isHidden());

    // The disk fills; the operator ticks 自动清理记录, switches the plans on
    // and changes a card.
    std::optional<ScopedFolderFault> full(std::in_place, f.base.path());
    auto_clean_of(w)->click();
    switch_plans_on(w);
    f.save_card_count(77);
    ASSERT_TRUE(spin_until([&] {
        return unsaved_word_of(w)->text().contains("设置写不进去") && unsaved_word_of(w)->text().contains("卡片写不进去");
    })) << unsaved_word_of(w)->text().toStdString();
    QStringList lines = unsaved_word_of(w)->text().split('\n');
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("⚠ 卡片写不进去：")) << lines[0].toStdString();  // the cards' own line first
    EXPECT_TRUE(lines[1].startsWith("⚠ 设置写不进去：程序文件夹所在的磁盘满了")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(" 以后改的「自动清理记录」的勾选、定时计划还没存下，腾出空间后自动补写（" +
                                  QDir::toNativeSeparators(SETTINGS_FILE()) + "）"))
        << lines[1].toStdString();
    // Shown as on for the session, though not stored yet.
    EXPECT_TRUE(AppAccess::state(w).settings.values.schedule_enable);
    EXPECT_EQ(f.settings_file()["schedule_enable"], false);

    // Still full at the next try: the line stays.
    f.timing.advance(HalvaneApp::SAVE_RETRY_MS);
    CardWindow::settle();
    EXPECT_TRUE(unsaved_word_of(w)->text().contains("设置写不进去"));

    // The close asks, naming both; "再试一次" while still full asks again,
    // then the operator makes room and tries again.
    {
        CloseReplies replies([&](int n) {
            if (n == 2)
                full->lift();
            return QStringLiteral("再试一次");
        });
        QCloseEvent ev;
        w.closeEvent(&ev);
        EXPECT_TRUE(ev.isAccepted());
        ASSERT_EQ(replies.asked, 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(replies.titles[i], "卡片和设置没保存");
            EXPECT_TRUE(replies.texts[i].contains("现在关闭，这些改动就没了：\n· 卡片：") &&
                        replies.texts[i].contains("「面膜」的改动\n· 设置：") &&
                        replies.texts[i].contains("以后改的「自动清理记录」的勾选、定时计划\n下次打开还是改之前的样子。"))
                << replies.texts[i].toStdString();
        }
        CardWindow::settle();
        EXPECT_TRUE(unsaved_word_of(w)->isHidden()) << unsaved_word_of(w)->text().toStdString();
    }
    EXPECT_EQ(f.settings_file()["auto_clean_enable"], true);
    EXPECT_EQ(f.settings_file()["schedule_enable"], true);

    // The next start: ticked, switched on, and the plan runs at 21:00.
    HalvaneApp& again = f.restart();
    EXPECT_TRUE(auto_clean_of(again)->isChecked());
    EXPECT_TRUE(AppAccess::state(again).settings.values.schedule_enable);
    EXPECT_NE(again.findChild<QLabel*>("lbl_schedule_next")->text(), "未启用");
    EXPECT_EQ(Json::parse(f.cards_file().toStdString())[0]["count"], 77);
    f.now = QDateTime(QDate(2024, 5, 6), QTime(21, 0, 10));
    again._check_schedule();
    EXPECT_EQ(f.runs.size(), 1);
    EXPECT_TRUE(unsaved_word_of(again)->isHidden());
}

TEST(UnsavedSettings, RoomMadeWhileTheWindowStandsTakesThemInWithoutAClose)
{
    SettingsWindow f;
    HalvaneApp& w = f.start();
    std::optional<ScopedFolderFault> full(std::in_place, f.base.path());
    auto_clean_of(w)->click();
    ASSERT_TRUE(spin_until([&] { return !unsaved_word_of(w)->isHidden(); }));
    full.reset();
    f.timing.advance(HalvaneApp::SAVE_RETRY_MS);
    ASSERT_TRUE(spin_until([&] { return unsaved_word_of(w)->isHidden(); }));
    EXPECT_EQ(f.settings_file()["auto_clean_enable"], true);
    EXPECT_TRUE(f.log().contains("[保存设置] halvane_settings.json 又写进去了")) << f.log().toStdString();
    CloseReplies replies([](int) { return QStringLiteral("取消"); });
    QCloseEvent ev;
    w.closeEvent(&ev);
    EXPECT_TRUE(ev.isAccepted());
    EXPECT_EQ(replies.asked, 0);
}

TEST(UnsavedSettings, ATerminationDuringTheSpellIsSaidAtTheNextStart)
{
    SettingsWindow f;
    HalvaneApp& w = f.start();
    std::optional<ScopedFolderFault> full(std::in_place, f.base.path());
    auto_clean_of(w)->click();
    switch_plans_on(w);
    // An overlay row changed in a card editor: the effect file is behind too.
    EXPECT_FALSE(w._save_effect_sets(QStringLiteral("叠加轨设置")));
    ASSERT_TRUE(spin_until([&] { return unsaved_word_of(w)->text().contains("效果参数写不进去"); }));

    // The logout's termination: nobody is asked, the program folder takes
    // no note, the user's runtime folder does.
    w.prepare_termination();
    const KeptStorePaths paths = f.kept->paths();
    EXPECT_FALSE(QFileInfo::exists(paths.lost_note));
    EXPECT_TRUE(QFileInfo::exists(paths.lost_note_elsewhere)) << paths.lost_note_elsewhere.toStdString();
    full.reset();

    // The next start: what was lost is not there, and the window says so.
    HalvaneApp& again = f.restart();
    EXPECT_FALSE(auto_clean_of(again)->isChecked());
    EXPECT_FALSE(AppAccess::state(again).settings.values.schedule_enable);
    ASSERT_FALSE(unsaved_word_of(again)->isHidden());
    const QString said = unsaved_word_of(again)->text();
    EXPECT_TRUE(said.startsWith("⚠ 上次退出时（程序被要求退出，") &&
                said.endsWith("07:08）这些改动没存下，需要再做一遍：设置：「自动清理记录」的勾选、定时计划；效果参数：叠加轨设置"))
        << said.toStdString();
    EXPECT_FALSE(QFileInfo::exists(paths.lost_note_elsewhere));
    EXPECT_TRUE(f.log().contains("[保存设置] 上次退出时有 2 处改动没存下，已在窗口上说明"))
        << f.log().toStdString();

    // Said once: the start after it says nothing.
    HalvaneApp& third = f.restart();
    EXPECT_TRUE(unsaved_word_of(third)->isHidden());
}

TEST(UnsavedSettings, ATerminationWithTheProgramFolderWritableAgainLeavesItsNoteThere)
{
    // The log names the loss in the program folder as the cards' line does.
    SettingsWindow f;
    HalvaneApp& w = f.start();
    {
        ScopedSaveFault settings_full(SETTINGS_FILE());
        auto_clean_of(w)->click();
        w.prepare_termination();
    }
    EXPECT_TRUE(f.log().contains("[WARN] 保存设置 | 程序被要求退出，") &&
                f.log().contains("设置没有存下：「自动清理记录」的勾选 · 设置写不进去："))
        << f.log().toStdString();
    EXPECT_TRUE(QFileInfo::exists(f.kept->paths().lost_note));
    HalvaneApp& again = f.restart();
    EXPECT_TRUE(unsaved_word_of(again)->text().contains("需要再做一遍：设置：「自动清理记录」的勾选"));
    EXPECT_FALSE(QFileInfo::exists(f.kept->paths().lost_note));
}
