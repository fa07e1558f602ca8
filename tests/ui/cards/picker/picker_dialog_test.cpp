// The clip picker dialog, offscreen: opening, layout, ticks and filter, OK and
// the write back, cancel, and its release.
#include "picker_test_support.h"

#include "ui/common/theme.h"
#include "support/test_time.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

using namespace ovx;
using namespace ovx::picker;
using namespace ovx::test;

namespace {

using ClipPicker = PickerTest;

// File names of the ticked rows from top to bottom. Rows hidden by the filter are included, which
// lets the tests see ticks that the count line leaves out.
QStringList checked_rows(const ClipPickerDialog& d)
{
    QStringList out;
    for (int r = 0; r < d.tbl->rowCount(); ++r)
        if (d.tbl->item(r, d.C_CHK)->checkState() == Qt::Checked)
            out << d.tbl->item(r, d.C_CHK)->text();
    return out;
}

// Sets the state on the item itself, without a mouse event, so it also tests that the count line
// follows a change however it was made.
void tick(ClipPickerDialog& d, int row, bool on)
{
    d.tbl->item(row, d.C_CHK)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Left-button events on the table at `x` pixels into a row's file cell.
void picker_mouse(ClipPickerDialog& d, int row, int x, std::initializer_list<QEvent::Type> kinds)
{
    // The rectangle is in viewport coordinates, which is why the events below go to the viewport
    // and not to the table.
    const QRect cell = d.tbl->visualItemRect(d.tbl->item(row, d.C_CHK));
    const QPointF at(cell.left() + x, cell.center().y());
    for (const QEvent::Type k : kinds) {
        // Qt reports the buttons still held after the event, so a release of the left button
        // carries none.
        const Qt::MouseButtons held = k == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(k, at, d.tbl->viewport()->mapToGlobal(at), Qt::LeftButton, held, {});
        // Delivered at once and not queued, so the caller can check the ticks as soon as this
        // returns.
        QApplication::sendEvent(d.tbl->viewport(), &e);
    }
}

}  // namespace

TEST_F(ClipPicker, NoTrackOrNoClips)
{
    add_track("A", {});
    // A null "clips" must be treated like the empty list of track A.
    add_track("B", {}, Json{{"clips", nullptr}});
    const Json before = card;
    // Track names are matched by exact case, so "a" finds neither track, and the call returns
    // without a dialog or a message box.
    EXPECT_EQ(open("a", [](ClipPickerDialog& d) { d.reject(); }), PickOutcome::NoTrack);
    EXPECT_FALSE(opened);
    for (const char* name : {"A", "B"}) {
        QString box;
        // Armed before the call because the message box is shown inside `open`. The captured text
        // is the box title, a line break and the message.
        answer_next_box(&box);
        EXPECT_EQ(open(name, [](ClipPickerDialog& d) { d.reject(); }), PickOutcome::NoClips);
        EXPECT_FALSE(opened);
        EXPECT_EQ(box, "选择素材\n这条轨还没有素材。");
    }
    // Being turned away must leave the card untouched and report nothing to the editor.
    EXPECT_EQ(card, before);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(ClipPicker, LayoutRowsAndStartState)
{
    const QStringList clips = make_clips(4);
    add_track("A", clips);
    // The first and last clips have no entry and so count as unused; the other two lie on either
    // side of the amber limit of 3.
    used = Json{{u8(clips[1]), {{"n", 1}}}, {u8(clips[2]), {{"n", 3}}}};
    // One verdict of each kind for the two clips that have parameters, which gives one green and
    // one amber cell.
    same = Json{{"ok_clips", {{u8(clips[0]), true}, {u8(clips[1]), false}}}};
    // Parameters known for the first two clips only.
    const auto key = [&](int i) { return u8(*_key_of(clips[i], "shots/")); };
    // The size belongs in slot 9 of the signature, hence the nine zeros before it.
    Json sig = Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, {1080, 1920}});
    // The first clip's 61.5 seconds, in slot 5 of its "extra" entry, must show as 1:01. The second
    // clip's entry holds just a rate, so its duration is still unknown.
    card["param_cache"] = Json{{"_v", 6},
                               {"items", {{key(0), sig}, {key(1), sig}}},
                               {"extra", {{key(0), {2500000, true, 1, 1, 30.0, 61.5}}, {key(1), {900000}}}}};
    const Json before = card;

    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       EXPECT_EQ(d.windowTitle(), "选择素材 · A");
                       EXPECT_EQ(d.size(), QSize(760, 660));
                       EXPECT_TRUE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
                       // The track has no pick, so every row starts ticked and the tip speaks of
                       // unticking; with a stored list the tip is worded the other way round.
                       EXPECT_EQ(d.tip->text(), "共 4 个视频，现在全部参与。取消勾选 = 这条轨不再用它。");
                       EXPECT_EQ(d.cnt->text(), "已选 4 / 4");
                       EXPECT_EQ(d.ed->placeholderText(), "按文件名筛…");
                       EXPECT_EQ(d.bb->button(QDialogButtonBox::Ok)->text(), "确定");
                       EXPECT_EQ(d.bb->button(QDialogButtonBox::Cancel)->text(), "取消");
                       QStringList heads;
                       for (int c = 0; c < 5; ++c)
                           heads << d.tbl->horizontalHeaderItem(c)->text();
                       EXPECT_EQ(heads, QStringList({"预览", "文件", "参数", "时长", "今天用过"}));
                       EXPECT_EQ(d.tbl->columnWidth(2), 168);
                       EXPECT_EQ(d.tbl->columnWidth(3), 56);
                       EXPECT_EQ(d.tbl->columnWidth(4), 74);
                       EXPECT_EQ(d.tbl->iconSize(), QSize(48, 85));
                       EXPECT_EQ(checked_rows(d), QStringList({"c00.mp4", "c01.mp4", "c02.mp4", "c03.mp4"}));
                       const QTableWidgetItem* f = d.tbl->item(0, 1);
                       // The cell shows the bare file name, while the full path travels in the
                       // item's user data and in the tooltip.
                       EXPECT_EQ(f->data(Qt::UserRole).toString(), clips[0]);
                       EXPECT_EQ(f->toolTip(), clips[0]);
                       EXPECT_FALSE(f->flags() & Qt::ItemIsEditable);

                       EXPECT_EQ(d.tbl->item(0, 2)->text(), "1080×1920 · 2500k");
                       EXPECT_EQ(d.tbl->item(0, 2)->foreground().color(), QColor("#3B6D11"));
                       EXPECT_EQ(d.tbl->item(1, 2)->text(), "1080×1920 · 900k");
                       EXPECT_EQ(d.tbl->item(1, 2)->foreground().color(), QColor("#BA7517"));
                       EXPECT_EQ(d.tbl->item(2, 2)->text(), "—");
                       EXPECT_EQ(d.tbl->item(2, 2)->toolTip(), "这张卡还没扫过参数（点开卡片会自动扫）");
                       EXPECT_EQ(d.tbl->item(0, 3)->text(), "1:01");
                       EXPECT_EQ(d.tbl->item(0, 4)->text(), "—");
                       EXPECT_EQ(d.tbl->item(0, 4)->toolTip(), "今天还没用过");
                       EXPECT_EQ(d.tbl->item(1, 4)->text(), "1 次");
                       EXPECT_EQ(d.tbl->item(1, 4)->toolTip(), "");
                       EXPECT_EQ(d.tbl->item(2, 4)->text(), "3 次");
                       EXPECT_EQ(d.tbl->item(2, 4)->foreground().color(), QColor("#BA7517"));
                       d.reject();
                   }),
              PickOutcome::Cancelled);
    EXPECT_TRUE(opened);
    // Compares the tracks and not the whole card, since durations probed while the dialog is open
    // may be added to the card's cache.
    EXPECT_EQ(card["tracks"], before["tracks"]);
    EXPECT_TRUE(calls.isEmpty() || calls == QStringList({"save_cards"}));  // durations may have been probed
}

// The filter hides rows; the count line, select all and invert see only the
// rows shown; hidden ticks stay and are written.
TEST_F(ClipPicker, FilterSelectAllAndInvert)
{
    QStringList clips = make_clips(2, "shots", "a") + make_clips(2, "shots", "b");
    // An extension in capitals and one of another kind, to show that the filter ignores case and
    // which row it hides.
    clips << dir.write("shots/LOUD.MP4", "x") << dir.write("shots/quiet.mov", "y");
    // An empty list is a real pick with nothing ticked, unlike a missing one, which would tick all
    // six rows.
    add_track("A", clips, Json{{"picked", Json::array()}});
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       EXPECT_EQ(d.tip->text(), "共 6 个视频，勾上的才参与出片；以后新进这个文件夹的默认不勾。");
                       EXPECT_EQ(d.cnt->text(), "已选 0 / 6");
                       // The filter text is trimmed and matched without regard to case: "  Mp4 "
                       // finds five names, LOUD.MP4 among them, and hides quiet.mov in row 5.
                       d.ed->setText("  Mp4 ");
                       EXPECT_EQ(d.cnt->text(), "已选 0 / 5");
                       EXPECT_TRUE(d.tbl->isRowHidden(5));
                       d.ed->setText("b0");
                       EXPECT_EQ(d.cnt->text(), "已选 0 / 2");
                       // Ticks the two visible rows and must leave the four hidden ones alone, as
                       // the check after the filter is emptied confirms with 2 / 6.
                       d.b_all->click();
                       EXPECT_EQ(checked_rows(d), QStringList({"b00.mp4", "b01.mp4"}));
                       EXPECT_EQ(d.cnt->text(), "已选 2 / 2");
                       d.ed->setText("");
                       EXPECT_EQ(d.cnt->text(), "已选 2 / 6");
                       d.ed->setText("a0");
                       // Inverting turns the two visible "a" rows on and does not touch the hidden
                       // "b" rows, so four are ticked.
                       d.b_inv->click();
                       EXPECT_EQ(checked_rows(d), QStringList({"a00.mp4", "a01.mp4", "b00.mp4", "b01.mp4"}));
                       tick(d, 0, false);
                       EXPECT_EQ(d.cnt->text(), "已选 1 / 2");
                       d.ed->setText("nothing matches");
                       EXPECT_EQ(d.cnt->text(), "已选 0 / 0");
                       // With no row visible both buttons have nothing to act on, and the three
                       // ticks must survive.
                       d.b_all->click();
                       d.b_inv->click();
                       EXPECT_EQ(checked_rows(d), QStringList({"a01.mp4", "b00.mp4", "b01.mp4"}));
                       // Blanks alone count as no filter, so all six rows are back.
                       d.ed->setText("   ");
                       EXPECT_EQ(d.cnt->text(), "已选 3 / 6");
                       d.ed->setText("zzz");
                       d.bb->button(QDialogButtonBox::Ok)->click();  // hidden ticks count
                   }),
              PickOutcome::Accepted);
    // a01, b00 and b01 in the order of the rows, although the filter hid all of them when OK was
    // clicked.
    EXPECT_EQ(card["tracks"][0]["picked"], Json::array({u8(clips[1]), u8(clips[2]), u8(clips[3])}));
    // The caption is set before the change is announced. There is no "rebuild" at the front
    // because this track had no review flag.
    EXPECT_EQ(calls, QStringList({"caption A 选 3/6", "changed", "used", "limit"}));
}

// The mouse ticks: a click on the tick box or on the name, a double click
// once; the keyboard's Space still works.
TEST_F(ClipPicker, MouseClicksTickTheFileCell)
{
    add_track("A", make_clips(3, "shots", "a"), Json{{"picked", Json::array()}});
    // Short names for the event kinds, so that each case below reads as the sequence of a real
    // click.
    const QEvent::Type press = QEvent::MouseButtonPress, release = QEvent::MouseButtonRelease,
                       dbl = QEvent::MouseButtonDblClick;
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       d.tbl->resizeColumnsToContents();
                       struct Case {
                           const char* what;
                           int row, x;
                           std::initializer_list<QEvent::Type> events;
                           QStringList ticked;
                       };
                       // Each case goes on from the ticks left by the one before, so their order
                       // matters. `x` counts from the left edge of the file cell: 14 lands on the
                       // tick box and 60 on the name. Qt sends a double click as press, release,
                       // double-click, release; the row must flip once for all four, since a
                       // second flip would leave a02 unticked.
                       const Case cases[] = {
                           {"click on the tick box", 0, 14, {press, release}, {"a00.mp4"}},
                           {"click on the name", 1, 60, {press, release}, {"a00.mp4", "a01.mp4"}},
                           {"double click", 2, 60, {press, release, dbl, release}, {"a00.mp4", "a01.mp4", "a02.mp4"}},
                           {"click again unticks", 0, 60, {press, release}, {"a01.mp4", "a02.mp4"}},
                       };
                       for (const Case& c : cases) {
                           picker_mouse(d, c.row, c.x, c.events);
                           EXPECT_EQ(checked_rows(d), c.ticked) << c.what;
                       }
                       EXPECT_EQ(d.cnt->text(), "已选 2 / 3");
                       d.tbl->setFocus();
                       // Space acts on the current cell, so the file cell of row 0 has to be made
                       // current before the key is sent.
                       d.tbl->setCurrentCell(0, d.C_CHK);
                       QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
                       QApplication::sendEvent(d.tbl, &space);
                       EXPECT_EQ(checked_rows(d), QStringList({"a00.mp4", "a01.mp4", "a02.mp4"})) << "Space";
                       d.bb->button(QDialogButtonBox::Ok)->click();
                   }),
              PickOutcome::Accepted);
    // The Space press ticked the last open row, and a pick of all three clips is stored as no list
    // at all.
    EXPECT_FALSE(card["tracks"][0].contains("picked")) << "every row ticked";
}

// OK with nothing ticked is refused with a message; a later tick is accepted,
// the review flag goes and the rows are rebuilt before the caption is set.
TEST_F(ClipPicker, EmptyOkRefusedThenReviewCleared)
{
    const QStringList clips = make_clips(8);
    add_track("A", clips, Json{{"picked", Json::array()}, {"pick_needs_review", true}});
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       EXPECT_TRUE(checked_rows(d).isEmpty());
                       QString box;
                       // Armed before the click, because the message box is opened and answered
                       // while the click is still being handled.
                       answer_next_box(&box);
                       d.bb->button(QDialogButtonBox::Ok)->click();
                       EXPECT_EQ(box, "选择素材\n至少要勾一个。\n\n整条轨都不想要的话，把轨道行的「启用」取消勾选就行。");
                       // The refusal must leave the dialog open, or the tick that follows would
                       // have nothing to act on.
                       EXPECT_TRUE(d.isVisible());
                       tick(d, 6, true);
                       d.bb->button(QDialogButtonBox::Ok)->click();
                   }),
              PickOutcome::Accepted);
    const Json& t = card["tracks"][0];
    // Just the one tick is stored, which the caption below shows as 1/8.
    EXPECT_EQ(t["picked"], Json::array({u8(clips[6])}));
    EXPECT_FALSE(t.contains("pick_needs_review"));
    EXPECT_EQ(calls, QStringList({"rebuild", "caption A 选 1/8", "changed", "used", "limit"}));
}

// The stored list follows the rows: paths as `clips` writes them, in its
// order, entries without a row dropped; every row ticked removes the list.
TEST_F(ClipPicker, OkWritesPickedInClipsOrderOrRemovesIt)
{
    const QStringList clips = make_clips(5);
    // Names the same file as `clips[3]` but is spelled differently, so comparing plain text would
    // not find its row.
    const QString c3_other = dir.path() + "/shots/./c03.mp4";
    // Of the four entries two have a row: c03 in its other spelling and c00. They stand in the
    // reverse of the clip order, so the check after OK shows both the reordering and the spelling
    // taken from `clips`.
    add_track("A", clips, Json{{"picked", {u8(c3_other), "  ", u8(clips[0]), "/gone/x.mp4"}}});
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       EXPECT_EQ(checked_rows(d), QStringList({"c00.mp4", "c03.mp4"}));
                       d.accept();
                   }),
              PickOutcome::Accepted);
    EXPECT_EQ(card["tracks"][0]["picked"], Json::array({u8(clips[0]), u8(clips[3])}));
    EXPECT_EQ(calls.first(), "caption A 选 2/5");

    // Cleared so that the second opening is judged by its own calls.
    calls.clear();
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       d.b_all->click();
                       d.accept();
                   }),
              PickOutcome::Accepted);
    EXPECT_FALSE(card["tracks"][0].contains("picked"));
    EXPECT_EQ(calls, QStringList({"caption A 选 全部", "changed", "used", "limit"}));

    // Cancel changes nothing, the review flag included.
    card["tracks"][0]["picked"] = Json::array();
    // Together with the empty list above, this is a state that OK would change in two places: the
    // list would go and so would the flag.
    card["tracks"][0]["pick_needs_review"] = true;
    const Json before = card;
    calls.clear();
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       d.b_all->click();
                       d.reject();
                   }),
              PickOutcome::Cancelled);
    // Limited to the tracks, because the card's cache may gain durations even when the dialog is
    // cancelled.
    EXPECT_EQ(card["tracks"], before["tracks"]);
    // Checks for this one call and not for an empty list, since saving probed durations can be
    // reported as well.
    EXPECT_FALSE(calls.contains("changed"));
}

// The dialog does not outlive its opening, and a second opening drops the
// references of workers that have ended.
TEST_F(ClipPicker, ReleasedAfterItsRun)
{
    const QStringList clips = make_clips(3);
    add_track("A", clips);
    FakeMediaTools tools;
    // Has to be in place before the dialog opens and starts its duration worker; each probe then
    // answers 4.5 seconds at once.
    tools.script("ffprobe", "echo 4.5");
    EXPECT_EQ(open("A", [](ClipPickerDialog& d) { d.reject(); }), PickOutcome::Cancelled);
    // The dialog is a child of the editor while it runs. It must be gone by the time `open`
    // returns, or every opening would leave another one behind until the editor itself is
    // destroyed.
    EXPECT_TRUE(editor->findChildren<ClipPickerDialog*>().isEmpty());
    EXPECT_FALSE(last);
    EXPECT_EQ(workers.size(), 1);  // the duration worker
    ASSERT_TRUE(wait_kept_workers(test_limit_ms(30000)));
    // The ended worker leaves a null reference in the list; nothing takes it out until the next
    // opening.
    EXPECT_TRUE(workers[0].isNull());
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       // The dialog works on the caller's list, so references are carried over
                       // from one opening to the next.
                       EXPECT_EQ(d._pk_workers, &workers);
                       // The list is empty if the second opening started no worker; otherwise its
                       // first entry must be a live one, not the null left from before.
                       EXPECT_TRUE(workers.isEmpty() || !workers[0].isNull());
                       d.reject();
                   }),
              PickOutcome::Cancelled);
}

// An editor destroyed during the run takes the dialog with it; one destroyed
// right after, with the picker's workers still running, harms nothing.
TEST_F(ClipPicker, EditorGoneWhileWorkersRun)
{
    FakeMediaTools tools;
    // Both tools take a second, so their processes are still running when the editor or the dialog
    // goes away.
    tools.script("ffprobe", "sleep 1\necho 5");
    tools.script("ffmpeg", "sleep 1");
    save_settings(Json{{"pick_thumb", true}});
    add_track("A", make_clips(6));
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       // Runs the event loop until at least two tool processes exist, for at most
                       // five seconds, so that the editor is destroyed in the middle of their
                       // work.
                       spin_until([&] { return media_child_count() > 1; }, 5000);
                       // Destroys the dialog from inside its own run, as it is a child of the
                       // editor. `d` must not be used after this line, and `open` has to notice
                       // the loss and report a cancel.
                       editor.reset();
                   }),
              PickOutcome::Cancelled);
    EXPECT_FALSE(last);

    // The first editor is gone, and the dialog needs a new parent for the second half.
    editor = std::make_unique<QWidget>();
    EXPECT_EQ(open("A",
                   [&](ClipPickerDialog& d) {
                       spin_until([&] { return media_child_count() > 1; }, 5000);
                       d.reject();
                   }),
              PickOutcome::Cancelled);
    // This time the dialog has already closed, and the editor goes while the workers it started
    // are still busy.
    editor.reset();
    // The workers are kept apart from the editor, so they outlive it; a count of 0 would mean that
    // they had not been running when it was destroyed.
    EXPECT_GT(kept_worker_count(), 0);
    // Lets them finish before the test ends, because the fake tools they call are removed with
    // `tools`.
    EXPECT_TRUE(wait_kept_workers(test_limit_ms(30000)));
}
