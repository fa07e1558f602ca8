// The plans dialog on its own: rows made from plans, the controls kept
// consistent, adding and removing plans, and what "保存" hands on.
#include "session/schedule/plans.h"
#include "ui/schedule/plans_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::schedule;

namespace {

// The mix list mixes readable and unreadable entries on purpose: " 直播 " is trimmed to 直播 and the
// number under "name" becomes "12", while the blank name, the object without a name and the bare 7
// yield no group.
const char* const kGroups = R"({"mix": [" 直播 ", {"name": " "}, {"out": "/x"}, 7, {"name": 12}],
                                 "final": [{"name": "主推"}]})";

// What the last call of on_save handed over. The call count tells a save with an empty list from
// no save at all, since `keep` looks much the same in both.
struct Saved {
    Json keep;
    QList<Json> opened;
    bool on = false;
    int calls = 0;
};

// Builds a dialog from settings text by way of read_plans, so rows depend on what that reader
// accepts. `saved` is held as a bare pointer by the callback and has to outlive the dialog; the
// tests declare it first for that reason.
std::unique_ptr<PlansDialog> dialog(const char* plans, Saved* saved = nullptr, const char* block = "mix",
                                    bool on = true)
{
    auto d = std::make_unique<PlansDialog>(read_plans(Json::parse(plans), {}), on, QString::fromUtf8(block),
                                           Json::parse(kGroups));
    if (saved)
        d->on_save = [saved](const Json& keep, const QList<Json>& opened, bool sw) {
            saved->keep = keep;
            saved->opened = opened;
            saved->on = sw;
            ++saved->calls;
        };
    return d;
}

// Makes settings whose plans carry a time and nothing else: "01:00,02:00" becomes two objects in
// schedule_plans, and block, group and mode are left to the defaults.
QString plans_of(const char* times)
{
    QStringList items;
    for (const QString& t : QString::fromUtf8(times).split(','))
        items << QStringLiteral(R"({"time": "%1"})").arg(t);
    return QStringLiteral(R"({"schedule_plans": [%1]})").arg(items.join(','));
}

// The entries of a box as "text=data", so one comparison covers what is shown and what would be
// stored. "全部卡=" is an entry with empty data.
QStringList items(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i) + "=" + c->itemData(i).toString();
    return out;
}

// One plan reads "time block/group/mode on" or "off", and plans are joined by " | ". Empty fields
// leave their slashes, so "06:00 // on" has no block, group or mode; a missing "enabled" counts as
// on.
QString plans_brief(const Json& plans)
{
    QStringList out;
    for (const Json& p : plans)
        out << QStringLiteral("%1 %2/%3/%4 %5")
                   .arg(plan_text(p, "time"), plan_text(p, "block"), plan_text(p, "group"), plan_text(p, "mode"),
                        p.value("enabled", true) ? "on" : "off");
    return out.join(" | ");
}

}  // namespace

// Up to the caps, a further row adds 37 pixels: three rows give 237 + 2 * 37 = 311 for the window
// and 41 + 2 * 37 = 115 for the list. The window stops at 348 and the list at 300, where ten rows
// would need 374.
TEST(PlansDialog, SizesFollowThePlanCount)
{
    struct Case {
        const char* settings;
        int rows, height, list_min;
    };
    // These byte arrays need names: the cases below keep bare pointers into them, and a temporary
    // would be gone before the loop reads it.
    const QByteArray three = plans_of("01:00,02:00,03:00").toUtf8();
    const QByteArray six = plans_of("01:00,02:00,03:00,04:00,05:00,06:00").toUtf8();
    const QByteArray ten = plans_of("01:00,02:00,03:00,04:00,05:00,06:00,07:00,08:00,09:00,10:00").toUtf8();
    const Case cases[] = {
        {R"({"schedule_plans": [{"time": "9:30"}]})", 0, 237, 41},  // nothing readable
        {"{}", 1, 237, 41},                                         // the older single time
        {three.constData(), 3, 311, 115},
        {six.constData(), 6, 348, 226},
        {ten.constData(), 10, 348, 300},
    };
    for (const Case& c : cases) {
        auto d = dialog(c.settings);
        EXPECT_EQ(d->windowTitle(), "定时计划");
        EXPECT_EQ(d->rows().size(), c.rows) << c.settings;
        EXPECT_EQ(d->size(), QSize(784, c.height)) << c.settings;
        EXPECT_EQ(d->list_area()->minimumHeight(), c.list_min) << c.settings;
        // The label that stands in for an empty list has to exist exactly when there are no rows.
        EXPECT_EQ(d->findChild<QLabel*>("planEmpty") != nullptr, c.rows == 0) << c.settings;
    }
}

// The static tables behind the boxes and the window height, checked without building a dialog.
TEST(PlansDialog, TablesOfBlocksModesAndGroups)
{
    EXPECT_EQ(PlansDialog::modes_of("final").size(), 1);
    EXPECT_EQ(PlansDialog::modes_of("mix").size(), 3);
    EXPECT_EQ(PlansDialog::modes_of("").size(), 1);
    EXPECT_EQ(PlansDialog::modes_of("").front().first, "全部");
    const Json groups = Json::parse(kGroups);
    EXPECT_EQ(PlansDialog::groups_of(groups, "mix"), QStringList({"直播", "12"}));
    EXPECT_EQ(PlansDialog::groups_of(groups, ""), QStringList());
    // Groups stored as a list instead of an object keyed by block give no groups, and no
    // exception.
    EXPECT_EQ(PlansDialog::groups_of(Json::parse(R"(["A"])"), "mix"), QStringList());
    // No rows take the height of one row, which leaves room for the empty label; four rows reach
    // the cap, as 237 + 3 * 37 = 348.
    EXPECT_EQ(PlansDialog::win_h(0), 237);
    EXPECT_EQ(PlansDialog::win_h(4), 348);
}

// Four plans for four ways a row can be filled: everything known, values the block does not offer,
// a block with a single mode, and the empty block. Values that cannot be shown fall back to the
// first entry instead of dropping the row.
TEST(PlansDialog, RowsShowTheirPlans)
{
    auto d = dialog(R"({"schedule_plans": [
        {"time": "07:30", "block": "mix", "group": "直播", "mode": "qing", "last": "2024-05-01 07:30"},
        {"time": "08:00", "block": "mix", "group": "gone", "mode": "final", "enabled": false},
        {"time": "09:00", "block": "final", "mode": "final"},
        {"time": "ab:cd", "block": ""}]})");
    const auto& r = d->rows();
    ASSERT_EQ(r.size(), 4);
    EXPECT_TRUE(r[0].toggle->isChecked());
    EXPECT_EQ(r[0].time->time(), QTime(7, 30));
    EXPECT_EQ(r[0].block->currentText(), "混剪");
    EXPECT_EQ(r[0].group->currentText(), "直播");
    EXPECT_EQ(items(r[0].group), QStringList({"全部卡=", "直播=直播", "12=12"}));
    EXPECT_EQ(r[0].mode->currentText(), "清水");
    // The stored stamp has a date as well; the label shows its time part. The colour checked below
    // differs between a plan that ran and one that did not.
    EXPECT_EQ(r[0].last->text(), "07:30");
    EXPECT_TRUE(r[0].last->styleSheet().contains("#4A4842"));

    EXPECT_FALSE(r[1].toggle->isChecked());
    EXPECT_EQ(r[1].group->currentText(), "全部卡");  // a group no longer stored
    EXPECT_EQ(r[1].mode->currentText(), "全部");     // a mode the block does not offer
    EXPECT_EQ(r[1].last->text(), "还没跑过");
    EXPECT_TRUE(r[1].last->styleSheet().contains("#8A8578"));

    EXPECT_EQ(r[2].block->currentText(), "去重");
    EXPECT_EQ(items(r[2].mode), QStringList{"去重=final"});
    EXPECT_EQ(items(r[2].group), QStringList({"全部卡=", "主推=主推"}));

    // Every block; an unreadable time shows the default.
    EXPECT_EQ(r[3].block->currentText(), "全部");
    EXPECT_EQ(items(r[3].group), QStringList{"全部卡="});
    EXPECT_EQ(items(r[3].mode), QStringList{"全部="});
    // "ab:cd" still gets a row, unlike "9:30" or "bad" in the other tests, so the field itself has
    // to supply a time.
    EXPECT_EQ(r[3].time->time(), QTime(21, 0));
}

TEST(PlansDialog, BlockChangeStartsGroupAndModeOver)
{
    auto d = dialog(R"({"schedule_plans": [{"time": "07:30", "block": "mix", "group": "直播", "mode": "qing"}]})");
    // A copy of the row is enough here, because its members point to the dialog's own widgets and
    // changes made through it reach the dialog.
    const PlanRow r = d->rows()[0];
    // Changing the index fires the box's signal, which refills group and mode for the new block;
    // the checks below rely on that happening at once.
    r.block->setCurrentIndex(r.block->findData("final"));
    EXPECT_EQ(r.group->currentText(), "全部卡");
    EXPECT_EQ(r.mode->currentText(), "去重");
    r.block->setCurrentIndex(r.block->findData("mix"));  // the old group exists here: still reset
    EXPECT_EQ(r.group->currentText(), "全部卡");
    EXPECT_EQ(r.mode->currentText(), "全部");
}

// Follows four plans through removal, switching off and sorting. The plan at index 1 ends up last
// in the result because 21:00 sorts behind both 09:30 plans.
TEST(PlansDialog, SaveWritesRowsSortedWithoutRemovedOnes)
{
    Saved saved;
    auto d = dialog(R"({"schedule_plans": [
        {"time": "09:30", "block": "mix", "group": "first"},
        {"time": "21:00", "block": "final", "mode": "final", "last": "L", "skipped": "S"},
        {"time": "09:30", "block": "mix", "group": "third"},
        {"time": "10:00"}]})",
                    &saved);
    // Removing hides the row and marks it, but leaves it in rows(), so the indexes used below
    // still point to the same plans.
    d->rows()[3].remove->click();
    EXPECT_TRUE(d->rows()[3].widget->isHidden());
    EXPECT_TRUE(d->rows()[3].remove->property("_deleted").toBool());
    d->rows()[1].toggle->click();  // off
    // The dialog's own switch is separate from the toggles of the rows: it reaches on_save as the
    // third argument and leaves the "enabled" of the plans alone.
    d->switch_box()->setChecked(false);
    d->save_button()->click();
    ASSERT_EQ(saved.calls, 1);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(saved.on);
    // Equal times keep their order on screen; a final plan stores no mode;
    // stamps ride along untouched.
    EXPECT_EQ(plans_brief(saved.keep), "09:30 mix// on | 09:30 mix// on | 21:00 final// off");
    EXPECT_EQ(saved.keep[0]["group"], "");  // groups not stored for mix show 全部卡
    EXPECT_EQ(saved.keep[2]["last"], "L");
    EXPECT_EQ(saved.keep[2]["skipped"], "S");
    // `opened` runs parallel to `keep`, after sorting and without the removed plan: index 2 is the
    // 21:00 plan as it was when the dialog opened.
    ASSERT_EQ(saved.opened.size(), 3);
    EXPECT_EQ(saved.opened[2]["time"], "21:00");
}

namespace {

// A left click where the operator clicks a time field: on its text.
void plans_click_text(QTimeEdit* t, int x)
{
    // The events go to the line edit inside the time field, since that child is what a real click
    // lands on. A failed assertion here leaves just this helper, not the test that called it.
    QLineEdit* edit = t->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    const QPointF at(x, edit->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, edit->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, edit->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(edit, &press);
    QApplication::sendEvent(edit, &release);
}

// Keys typed into the field that has the focus.
void plans_type(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        // Digits map to their key codes by value, so '4' becomes Key_0 + 4. The character is
        // passed as the event's text too, as an editor takes its input from there.
        const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : int(c.unicode());
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &down);
        QApplication::sendEvent(w, &up);
    }
}

}  // namespace

// A time typed after a click on the field, wherever the click put the cursor.
TEST(PlansDialog, TypedDigitsSetTheTime)
{
    Saved saved;
    auto d = dialog(R"({"schedule_plans": [{"time": "21:00"}, {"time": "07:00"}]})", &saved);
    // Shown before clicking, so that the fields are laid out and the width used for the second
    // click is a real one.
    d->show();
    QTimeEdit* first = d->rows()[0].time;
    QTimeEdit* second = d->rows()[1].time;
    first->setFocus();
    plans_click_text(first, 2);  // the start of the hours
    // Four digits without a colon: after "09" the typing has to move on to the minutes by itself.
    plans_type(first, "0930");
    EXPECT_EQ(first->time(), QTime(9, 30));
    second->setFocus();
    plans_click_text(second, second->findChild<QLineEdit*>()->width() - 3);  // behind the minutes
    // The click behind the text picks the minutes, so "45" replaces those and the hour stays 07.
    plans_type(second, "45");
    EXPECT_EQ(second->time(), QTime(7, 45));
    d->save_button()->click();
    ASSERT_EQ(saved.calls, 1);
    // The second row on screen comes first here, as 07:45 sorts ahead of 09:30.
    EXPECT_EQ(plans_brief(saved.keep), "07:45 mix// on | 09:30 mix// on");
}

// Built without the helper because the groups have to include a, b and c: they are what tells the
// two 09:30 plans apart once they are sorted. An unstable sort could swap a and c.
TEST(PlansDialog, RowOrderOfEqualTimes)
{
    Saved saved;
    const QByteArray groups = R"({"mix": ["a", "b", "c"]})";
    PlansDialog d(read_plans(Json::parse(R"({"schedule_plans": [
        {"time": "09:30", "group": "a"}, {"time": "21:00", "group": "b"}, {"time": "09:30", "group": "c"}]})"),
                             {}),
                  true, "mix", Json::parse(groups));
    d.on_save = [&](const Json& keep, const QList<Json>&, bool) { saved.keep = keep; };
    d.save();
    EXPECT_EQ(plans_brief(saved.keep), "09:30 mix/a/ on | 09:30 mix/c/ on | 21:00 mix/b/ on");
}

// Adding a plan rebuilds the rows, so edits in the widgets have to be carried over first. The
// dialog is opened for "final", yet the two stored plans, which name no block, stay mix plans.
TEST(PlansDialog, AddingAPlanKeepsUnsavedEditsAndRemovals)
{
    Saved saved;
    auto d = dialog(R"({"schedule_plans": [{"time": "07:00"}, {"time": "08:00"}]})", &saved, "final");
    d->rows()[0].time->setTime(QTime(6, 45));
    d->rows()[0].mode->setCurrentIndex(d->rows()[0].mode->findData("direct"));
    d->rows()[1].remove->click();
    d->add_button()->click();
    // One kept row and one new row: the removed one is dropped in the rebuild instead of staying
    // hidden. Rows taken from rows() before the click must not be used after it.
    ASSERT_EQ(d->rows().size(), 2);
    EXPECT_EQ(d->rows()[0].time->time(), QTime(6, 45));
    EXPECT_EQ(d->rows()[0].mode->currentText(), "直出");
    // The new plan: 21:00, the shown block, every group and mode, on, never run.
    const PlanRow added = d->rows()[1];
    EXPECT_EQ(added.time->time(), QTime(21, 0));
    EXPECT_EQ(added.block->currentText(), "去重");
    EXPECT_EQ(added.group->currentText(), "全部卡");
    EXPECT_TRUE(added.toggle->isChecked());
    EXPECT_EQ(added.last->text(), "还没跑过");
    // Two rows: 237 + 37 = 274. The width is 700 once a plan was added, where a dialog just built
    // has 784.
    EXPECT_EQ(d->size(), QSize(700, 274));
    d->save();
    EXPECT_EQ(plans_brief(saved.keep), "06:45 mix//direct on | 21:00 final// on");
    // A plan that was there at the start comes with its opened form and a new one with null, which
    // lets the receiver tell the two apart.
    EXPECT_TRUE(saved.opened[0].is_object());
    EXPECT_TRUE(saved.opened[1].is_null());  // added here
}

// The unreadable time leaves the dialog without rows. "video" and "norm" show that a window block
// which is no plan block gives a mix plan.
TEST(PlansDialog, AddOnAnEmptyListAndBlocksOfTheWindow)
{
    struct Case {
        const char* block;
        const char* plan_block;
    };
    for (const Case& c : {Case{"mix", "mix"}, Case{"final", "final"}, Case{"video", "mix"}, Case{"norm", "mix"}}) {
        auto d = dialog(R"({"schedule_plans": [{"time": "bad"}]})", nullptr, c.block);
        ASSERT_TRUE(d->findChild<QLabel*>("planEmpty"));
        d->add_plan();
        // The empty label is deleted later, by the event loop, which does not run in this test.
        // Without this call it would still be found as a child.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(d->findChild<QLabel*>("planEmpty")) << c.block;
        ASSERT_EQ(d->rows().size(), 1);
        EXPECT_EQ(d->rows()[0].block->currentData().toString(), c.plan_block) << c.block;
        EXPECT_EQ(d->size(), QSize(700, 237));
    }
}

TEST(PlansDialog, EveryBlockRoundTrip)
{
    Saved saved;
    auto d = dialog(R"({"schedule_plans": [{"time": "06:00", "block": "mix", "group": "直播", "mode": "qing"}]})",
                    &saved);
    const PlanRow r = d->rows()[0];
    // Empty data stands for every block. Choosing it also clears the group and the mode, as any
    // change of block does.
    r.block->setCurrentIndex(r.block->findData(QString()));
    EXPECT_EQ(r.block->currentText(), "全部");
    d->save();
    EXPECT_EQ(plans_brief(saved.keep), "06:00 // on");
    // Read back, shown again as every block.
    Json settings = Json::object();
    // The empty block has to survive being stored: a plan that has no "block" at all is read as
    // mix, so the two must not be confused.
    settings["schedule_plans"] = saved.keep;
    auto again = dialog(json_dump(settings).c_str());
    EXPECT_EQ(again->rows()[0].block->currentText(), "全部");
}

TEST(PlansDialog, EveryRowRemovedSavesAnEmptyList)
{
    Saved saved;
    auto d = dialog(R"({"schedule_plans": [{"time": "06:00"}, {"time": "07:00"}]})", &saved);
    // Clicking remove does not shorten rows(), so the loop can go on over the same list.
    for (const PlanRow& r : d->rows())
        r.remove->click();
    d->save();
    // An empty list is still saved; otherwise the last plan could not be deleted.
    EXPECT_EQ(saved.calls, 1);
    EXPECT_TRUE(saved.keep.empty());
}

TEST(PlansDialog, CancelSavesNothing)
{
    Saved saved;
    auto d = dialog("{}", &saved);
    // An added plan makes sure there is something unsaved for the cancel to throw away.
    d->add_plan();
    d->cancel_button()->click();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(saved.calls, 0);
}
