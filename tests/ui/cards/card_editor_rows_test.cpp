// The track rows of the card editor: what a row shows, rebuilding, moves and
// groups, the list's height, cloning and deleting tracks.
#include "card_test_support.h"
#include "ui/app/app_access.h"

#include "ui/widgets/widgets.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolTip>

using namespace ovx;
using namespace ovx::test;

namespace {

// Pins what the card editor's track rows show and how clicks and edits in them change the card's
// JSON record. A test builds a CardWidget from a literal record, finds a row's widgets by track
// name through CardWidgetProbe or the helpers here, acts on them, and compares the rows with
// w.data(). A move, a clone or a gathering rebuilds the rows from the record, which destroys the
// old widgets. Tests therefore look buttons up again after each click and hold rows in QPointers
// when they need to know whether a rebuild took place.
class CardRows : public CardTest {
protected:
    // Takes the order from the rows and each name from the record behind the row, so that
    // comparing it with track_names(w.data()) shows whether rows and record agree.
    static QStringList shown_names(CardWidget& w)
    {
        QStringList out;
        for (const TrackRow& r : w._ordered_rows())
            out << qs((*w.row_track(r))["name"].get<std::string>());
        return out;
    }
    // A row's button by its text, or by its object name for one without text.
    static QPushButton* row_button(CardWidget& w, const QString& track, const QString& text)
    {
        // A null result is a usable answer: it means that the track has no row or its row has no
        // such button, and tests assert on it.
        QWidget* row = CardWidgetProbe::row_widget(w, track);
        if (!row)
            return nullptr;
        // The object name counts just for buttons without text, so a button that does carry text
        // is never found by its object name.
        for (QPushButton* b : row->findChildren<QPushButton*>())
            if (b->text() == text || (b->text().isEmpty() && b->objectName() == text))
                return b;
        return nullptr;
    }
    // The index is not checked, so a test must know the row count first. Call it again after a
    // rebuild instead of keeping the reference.
    static const TrackRow& row_of(CardWidget& w, int i) { return w.track_rows()[std::size_t(i)]; }
};

}  // namespace

TEST_F(CardRows, WhatARowShows)
{
    // Several values lie outside what the spin boxes can hold, and the rows show the nearest one
    // allowed: take 0 becomes 1, take 80 becomes 50 and use 1500 becomes 999. The group "" is no
    // number and reads as 0, no group.
    CardWidget& w = make(Json{{"tracks", Json::array({
                                  track("A", 12),
                                  track("B", 2, Json{{"take", 0}, {"use", 1500}, {"group", 7}, {"lead", true}}),
                                  track("C", 2, Json{{"take", 80}, {"group", ""}, {"enabled", false}}),
                                  track("A-2", 12, Json{{"clone_of", "A"}, {"clone_src_pending", true}}),
                                  track("D", 2, Json{{"picked", Json::array()}, {"pick_needs_review", true}}),
                              })}});
    ASSERT_EQ(w.track_rows().size(), 5u);
    const TrackRow& a = row_of(w, 0);
    EXPECT_TRUE(a.chk_en->isChecked());
    EXPECT_FALSE(a.chk_lead->isChecked());
    EXPECT_EQ(a.sp_take->value(), 1);
    EXPECT_EQ(a.sp_use->value(), 0);
    EXPECT_EQ(a.sp_group->value(), 0);
    EXPECT_EQ(a.sp_group->text(), " ");  // no group shows blank
    EXPECT_EQ(CardWidgetProbe::name_lbl(w, "A")->text(), "A (12素材)");
    EXPECT_TRUE(CardWidgetProbe::name_lbl(w, "A")->styleSheet().startsWith("color: #1f6f5c; background: #eaf2ee;"));
    // The delete button belongs to clones, so A must not have one while A-2 further down must.
    EXPECT_EQ(row_button(w, "A", "×"), nullptr);
    ASSERT_NE(row_button(w, "A", "btn_clone"), nullptr);
    EXPECT_TRUE(CardWidgetProbe::go_to(w, "A")->isHidden());
    EXPECT_EQ(CardWidgetProbe::pick_btn(w, "A")->text(), "选 全部");

    const TrackRow& b = row_of(w, 1);
    EXPECT_EQ(b.sp_take->value(), 1);
    EXPECT_EQ(b.sp_use->value(), 999);
    EXPECT_TRUE(b.chk_lead->isChecked());
    EXPECT_EQ(b.sp_group->value(), 7);
    EXPECT_EQ(b.sp_group->styleSheet(), "color: #0C447C;");  // group 7 takes group 1's colours
    const TrackRow& c = row_of(w, 2);
    EXPECT_EQ(c.sp_take->value(), 50);
    EXPECT_FALSE(c.chk_en->isChecked());
    EXPECT_EQ(c.sp_group->value(), 0);

    EXPECT_TRUE(CardWidgetProbe::name_lbl(w, "A-2")->styleSheet().startsWith("color: #9a6a1a;"));
    ASSERT_NE(row_button(w, "A-2", "×"), nullptr);
    // A clone can be cloned in turn, so its row carries the clone button next to the delete
    // button.
    ASSERT_NE(row_button(w, "A-2", "btn_clone"), nullptr);
    const QStringList a2_labels = [&] {
        QStringList l;
        for (QLabel* x : CardWidgetProbe::row_widget(w, "A-2")->findChildren<QLabel*>())
            l << x->text();
        return l;
    }();
    EXPECT_TRUE(a2_labels.contains("复制轨来源不明确，请重新确认"));
    QPushButton* d_pick = CardWidgetProbe::pick_btn(w, "D");
    // D's picked list is present but empty, which reads as 0 of its 2 clips and not as A's 全部.
    EXPECT_EQ(d_pick->text(), "选 0/2 ⚠ 重选");
    EXPECT_TRUE(d_pick->styleSheet().contains("#c07414"));
    bool lost = false;
    for (QLabel* x : CardWidgetProbe::row_widget(w, "D")->findChildren<QLabel*>())
        lost = lost || x->text() == "原勾选已失效，请重新选文件";
    EXPECT_TRUE(lost);
    // Two move buttons for each of the five rows.
    EXPECT_EQ(CardWidgetProbe::move_btn_count(w), 10);
}

// Every button of a row shows what it is with the fonts the machine has: a
// text each character of which some installed font draws, or a drawn icon;
// the clone button, which has no text, says what it does in its tip.
TEST_F(CardRows, EveryRowButtonShowsSomething)
{
    // One source and one clone cover both kinds of row, since their buttons differ.
    CardWidget& w = make(Json{{"tracks", Json::array({track("A"), track("A-2", 12, Json{{"clone_of", "A"}})})}});
    // One family that has the character is enough, because Qt falls back to other fonts for a
    // character the widget's own font lacks.
    const QStringList families = QFontDatabase::families();
    auto drawable = [&](char32_t c) {
        for (const QString& f : families)
            if (QFontMetrics(QFont(f)).inFontUcs4(c))
                return true;
        return false;
    };
    // A null icon gives an image of height 0, so the loops never run and the result is false; a
    // transparent or very faint icon fails on the alpha threshold.
    auto inked = [](const QIcon& icon) {
        const QImage img = icon.pixmap(QSize(12, 12)).toImage();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 128)
                    return true;
        return false;
    };
    for (const char* name : {"A", "A-2"}) {
        for (QPushButton* b : CardWidgetProbe::row_widget(w, name)->findChildren<QPushButton*>()) {
            if (b->text().isEmpty()) {
                EXPECT_TRUE(inked(b->icon())) << name << " " << b->objectName().toStdString();
                continue;
            }
            // toUcs4 yields whole code points, so a character outside the basic plane is not
            // tested as two surrogate halves.
            for (char32_t c : b->text().toUcs4())
                if (!QChar::isSpace(c)) {
                    EXPECT_TRUE(drawable(c)) << name << ": no font draws U+" << std::hex << unsigned(c) << " of "
                                             << b->text().toStdString();
                }
        }
        QPushButton* clone = row_button(w, name, "btn_clone");
        ASSERT_NE(clone, nullptr) << name;
        EXPECT_EQ(clone->toolTip(), "复制这条轨：同一批素材再加一条轨，拿/次/组可另设") << name;
    }
    // Rows rebuilt later keep it, and the editor's tip eater lets it show.
    w._rebuild_track_rows();
    QPushButton* clone = row_button(w, "A", "btn_clone");
    ASSERT_NE(clone, nullptr);
    w.show();
    // The help event is sent straight to the button, which spares the wait for Qt's hover delay
    // but still passes through the event filters on the way.
    QHelpEvent ev(QEvent::ToolTip, QPoint(4, 4), clone->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(clone, &ev);
    EXPECT_EQ(QToolTip::text(), clone->toolTip());
    // The tip is shared by the whole process and would otherwise stay up for the tests that
    // follow.
    QToolTip::hideText();
}

TEST_F(CardRows, MalformedRecordsStillGetRows)
{
    // The two bad records stand before the sound one, so an exception on either of them would cost
    // B its row as well.
    CardWidget& w = make(Json{{"tracks", Json::array({Json{{"name", 5}, {"take", "x"}, {"use", nullptr}, {"group", "y"}},
                                                      "bare", track("B", 2)})}});
    ASSERT_EQ(w.track_rows().size(), 3u);
    // A number serves as a name through its text, and a record without clips counts 0.
    EXPECT_EQ(CardWidgetProbe::name_lbl(w, "5")->text(), "5 (0素材)");
    EXPECT_EQ(row_of(w, 0).sp_take->value(), 1);
    EXPECT_EQ(row_of(w, 0).sp_use->value(), 0);
    EXPECT_EQ(row_of(w, 0).sp_group->value(), 0);
    EXPECT_NE(CardWidgetProbe::name_lbl(w, "bare"), nullptr);
    EXPECT_NE(CardWidgetProbe::name_lbl(w, "B"), nullptr);
    EXPECT_FALSE(w.signalsBlocked());  // the end of the rebuild ran
    // The editor stays usable: a row edit reaches the hook.
    const int before = CardWidgetProbe::hook_runs(w);
    // The edit is made on the last, sound row, which works only if the rebuild got past both bad
    // records and connected it.
    row_of(w, 2).sp_take->setValue(3);
    EXPECT_EQ(CardWidgetProbe::hook_runs(w), before + 1);
}

TEST_F(CardRows, RebuildingLeavesNothingBehind)
{
    CardWidget& w = make(Json{{"tracks", Json::array({track("A"), track("B")})}});
    // The QPointer turns null when the widget is destroyed, which tells a deleted row from one
    // merely hidden or taken out of the list.
    QPointer<QWidget> old_row = CardWidgetProbe::row_widget(w, "A");
    w.data()["tracks"] = Json::array({track("C")});
    w._rebuild_track_rows();
    // Old rows are deleted by way of the event loop, so the pointer is read only after it has run.
    pump();
    EXPECT_TRUE(old_row.isNull());
    EXPECT_EQ(part<QListWidget>(w, "track_list")->count(), 1);
    EXPECT_EQ(CardWidgetProbe::row_widget(w, "A"), nullptr);
    // Two buttons for the one row C: those of A and B must have left the count, not just the
    // screen.
    EXPECT_EQ(CardWidgetProbe::move_btn_count(w), 2);
    w.data()["tracks"] = Json::array();
    w._rebuild_track_rows();
    EXPECT_EQ(part<QListWidget>(w, "track_list")->count(), 0);
    EXPECT_EQ(part<QLabel>(w, "lbl_limit")->text(), " 直出 ");
}

TEST_F(CardRows, GroupColourFollowsTheSpinBoxAtOnce)
{
    CardWidget& w = make(Json{{"tracks", Json::array({track("A"), track("B")})}});
    QWidget* row = CardWidgetProbe::row_widget(w, "A");
    QFrame* bar = nullptr;
    // QLabel and other widgets derive from QFrame and would be found too; comparing the meta
    // object admits plain frames only, and the width of 3 singles out the colour bar.
    for (QFrame* f : row->findChildren<QFrame*>(Qt::FindDirectChildrenOnly))
        if (f->metaObject() == &QFrame::staticMetaObject && f->maximumWidth() == 3)
            bar = f;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->styleSheet(), "background: transparent; border: none;");
    // No pump follows, so the recolouring has to happen within setValue itself and must not wait
    // for the deferred gathering of groups.
    row_of(w, 0).sp_group->setValue(2);
    EXPECT_EQ(bar->styleSheet(), "background: #0F6E56; border: none;");
    EXPECT_EQ(row_of(w, 0).sp_group->styleSheet(), "color: #085041;");
}

TEST_F(CardRows, MovesAndTheirHighlight)
{
    CardWidget& w = make_in_window(Json{{"tracks", Json::array({track("A"), track("B"), track("C")})}});
    row_of(w, 2).sp_take->setValue(4);  // typed just before the move
    row_of(w, 2).sp_use->setValue(6);
    // Read after the two edits, so that any save they ask for is not counted as one made by the
    // moves.
    const int saves = AppAccess::state(*win).cards.save_requests;
    QPointer<QWidget> before = CardWidgetProbe::row_widget(w, "A");
    row_button(w, "A", "↑")->click();  // top row up: nothing at all
    EXPECT_EQ(CardWidgetProbe::row_widget(w, "A"), before.data());
    EXPECT_EQ(AppAccess::state(*win).cards.save_requests, saves);
    row_button(w, "C", "↓")->click();  // bottom row down: nothing
    EXPECT_EQ(CardWidgetProbe::row_widget(w, "A"), before.data());

    // A real move rebuilds the rows from the record, so the 4 and 6 typed into C must be in the
    // record before that or they would be lost. The whole move asks for exactly one save.
    row_button(w, "A", "↓")->click();
    EXPECT_EQ(shown_names(w), QStringList({"B", "A", "C"}));
    EXPECT_EQ(track_names(w.data()), QStringList({"B", "A", "C"}));
    EXPECT_EQ(w.data()["tracks"][2]["take"], 4);
    EXPECT_EQ(w.data()["tracks"][2]["use"], 6);
    EXPECT_EQ(row_of(w, 2).sp_take->value(), 4);
    EXPECT_EQ(AppAccess::state(*win).cards.save_requests, saves + 1);
    // Fetched after the move, because the highlight is put on the newly built row.
    QPointer<QWidget> flashed = CardWidgetProbe::row_widget(w, "A");
    QPointer<QLabel> flashed_name = CardWidgetProbe::name_lbl(w, "A");
    EXPECT_EQ(flashed->styleSheet(), "background: rgba(55, 138, 221, 26); border-radius: 5px;");
    EXPECT_TRUE(flashed_name->styleSheet().startsWith("color: #ffffff; background: #378add;"));
    // By the end of this wait the highlight must have removed itself and given the name label its
    // usual colours back.
    pump(900);
    EXPECT_EQ(flashed->styleSheet(), "");
    EXPECT_TRUE(flashed_name->styleSheet().startsWith("color: #1f6f5c;"));

    // A second move within the highlight: the first restore meets destroyed widgets.
    row_button(w, "B", "↓")->click();
    // The order goes from B, A, C to A, B, C with the first click and to A, C, B with this one.
    // Each click rebuilds the rows while the highlight of the one before is still due to be
    // restored.
    row_button(w, "C", "↑")->click();
    pump(900);
    EXPECT_EQ(shown_names(w), QStringList({"A", "C", "B"}));
}

TEST_F(CardRows, GroupedTracksMoveAsOneBlock)
{
    Json card{{"tracks", Json::array({track("A"), track("G1", 2, Json{{"group", 2}}), track("G2", 2, Json{{"group", 2}}),
                                      track("B")})}};
    CardWidget& w = make(card);
    // The click is on the second member, yet the whole of group 2 passes A: A, G1, G2, B becomes
    // G1, G2, A, B. The highlight goes to the first row of the block, not to the row clicked.
    row_button(w, "G2", "↑")->click();
    EXPECT_EQ(shown_names(w), QStringList({"G1", "G2", "A", "B"}));
    EXPECT_TRUE(CardWidgetProbe::row_widget(w, "G1")->styleSheet().startsWith("background: rgba(55, 138, 221"));
    EXPECT_EQ(CardWidgetProbe::row_widget(w, "G2")->styleSheet(), "");
    row_button(w, "B", "↑")->click();
    EXPECT_EQ(shown_names(w), QStringList({"G1", "G2", "B", "A"}));
    // Downwards the block passes one neighbour as well: G1, G2, B, A becomes B, G1, G2, A.
    row_button(w, "G1", "↓")->click();
    EXPECT_EQ(shown_names(w), QStringList({"B", "G1", "G2", "A"}));
}

TEST_F(CardRows, GroupNumbersGatherTheirTracks)
{
    // The gathering reads the group numbers from the tracks, where the change
    // hook of an editor in its window has put them.
    Json card{{"tracks", Json::array({track("A", 2, Json{{"group", 3}}), track("B"), track("C"), track("D")})}};
    CardWidget& w = make_in_window(card);
    row_of(w, 1).sp_take->setValue(5);
    // D joins A's group while B and C stand between them, which is what calls for a gathering.
    row_of(w, 3).sp_group->setValue(3);
    EXPECT_EQ(shown_names(w), QStringList({"A", "B", "C", "D"}));  // deferred
    pump();
    // D comes up behind A, while B and C keep their order. B slides from index 1 to index 2, so
    // its typed take is read from row 2 below.
    EXPECT_EQ(shown_names(w), QStringList({"A", "D", "B", "C"}));
    EXPECT_EQ(row_of(w, 2).sp_take->value(), 5);  // the value typed survives the rebuild

    // Already together: nothing is rebuilt.
    CardWidget& v = make_in_window(Json{{"tracks", Json::array({track("A"), track("B", 2, Json{{"group", 1}}), track("C"),
                                                      track("D")})}});
    row_of(v, 2).sp_group->setValue(1);
    // Taken after the group change and before the loop runs, so the same pointer afterwards proves
    // that the gathering left the rows standing.
    QPointer<QWidget> kept = CardWidgetProbe::row_widget(v, "C");
    pump();
    EXPECT_EQ(CardWidgetProbe::row_widget(v, "C"), kept.data());
    EXPECT_EQ(shown_names(v), QStringList({"A", "B", "C", "D"}));

    // An editor removed before the gathering runs: nothing happens.
    CardWidget& gone =
        make_in_window(Json{{"tracks", Json::array({track("A", 2, Json{{"group", 4}}), track("B"), track("C")})}});
    // This leaves a gathering waiting in the event loop for an editor that is about to go.
    row_of(gone, 2).sp_group->setValue(4);
    // Removes the editor made last, which is the one behind gone; the reference must not be used
    // after this.
    editors.pop_back();
    pump();
}

TEST_F(CardRows, ListHeight)
{
    CardWidget& w = make(Json{{"tracks", Json::array({track("A"), track("B"), track("C")})}});
    auto* list = part<QListWidget>(w, "track_list");
    EXPECT_EQ(list->height(), 360);  // three rows, no scroll area
    EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(list->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    // An unchanged key does nothing, the exclusion button included; a raised
    // generation forces the fit.
    w.data()["excluded"] = Json::array({Json{{"file", "x.mp4"}, {"path", "/m/x.mp4"}}});
    w._sync_track_height();
    // The record already holds an exclusion, so a button still hidden shows that the call returned
    // before doing any work.
    EXPECT_TRUE(part<QPushButton>(w, "btn_excl")->isHidden());
    ++CardWidgetProbe::fit_gen(w);
    w._sync_track_height();
    EXPECT_FALSE(part<QPushButton>(w, "btn_excl")->isHidden());
    EXPECT_EQ(part<QPushButton>(w, "btn_excl")->text(), "排除 1 ⚠️");

    Json many = Json::array();
    for (int i = 0; i < 20; ++i)
        many.push_back(track(QStringLiteral("T%1").arg(i), 1));
    w.data()["tracks"] = many;
    w._rebuild_track_rows();
    // The expected height is worked out from the rows themselves plus 12, with 360 as the floor.
    int total = 0;
    for (int i = 0; i < list->count(); ++i)
        total += track_row_height(list->sizeHintForRow(i));
    EXPECT_EQ(list->height(), std::max(total + 12, 360));
    // Twenty rows of at least 28 make 572 with the 12 added, well above the floor, so here the sum
    // of the rows decides and not the 360.
    EXPECT_GE(list->height(), 20 * 28 + 12);

    // In a scroll area whose viewport leaves little room, the floor drops to 150.
    w.data()["tracks"] = Json::array({track("A")});
    w._rebuild_track_rows();
    QScrollArea sc;
    sc.resize(600, 300);
    sc.show();
    w.set_scroll(&sc);
    w.bind_scroll_fit();
    // The fit follows the binding by way of the event loop, hence the wait.
    pump(150);
    // The viewport's height is the first part of the key, so a resized viewport makes a new key
    // and is not skipped as unchanged.
    EXPECT_EQ(CardWidgetProbe::fit_key(w)->at(0), sc.viewport()->height());
    EXPECT_EQ(list->height(), 150);
    // The scroll area is a local and dies at the end of this test, before the editor does, so the
    // editor has to let go of it here.
    w.set_scroll(nullptr);
}

TEST_F(CardRows, CloneAndDelete)
{
    CardWidget& w = make(Json{{"tracks", Json::array({track("A", 2, Json{{"take", 3}, {"use", 5}, {"lead", true},
                                                                        {"group", 2}, {"enabled", false}}),
                                                      track("B")})}});
    row_button(w, "A", "btn_clone")->click();
    EXPECT_EQ(track_names(w.data()), QStringList({"A", "A-2", "B"}));
    // This reference points into the track array, which the next clone changes, so it is read only
    // before that click.
    const Json& c = w.data()["tracks"][1];
    EXPECT_EQ(c["clone_of"], "A");
    EXPECT_EQ(c["clone_path"], "/media/A");
    EXPECT_EQ(c["path"], "/media/A");
    // use and lead start afresh, from 5 to 0 and from true to false, while take and enabled are
    // copied from the source.
    EXPECT_EQ(c["use"], 0);
    EXPECT_EQ(c["lead"], false);
    EXPECT_EQ(c["take"], 3);
    EXPECT_EQ(c["enabled"], false);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(qs(c["tid"].get<std::string>())).hasMatch());
    EXPECT_EQ(w.status_label()->text(), "已复制轨道「A」→「A-2」");
    EXPECT_EQ(w.st_color(), QStringLiteral("#1f6f5c"));

    // A-2 is taken, so the next number is used, and the new clone goes behind the clones A already
    // has.
    row_button(w, "A", "btn_clone")->click();
    EXPECT_EQ(track_names(w.data()), QStringList({"A", "A-2", "A-3", "B"}));
    row_button(w, "A-2", "btn_clone")->click();  // a clone of a clone is one more clone of A
    EXPECT_EQ(track_names(w.data()), QStringList({"A", "A-2", "A-3", "A-4", "B"}));
    EXPECT_EQ(w.data()["tracks"][3]["clone_of"], "A");
    EXPECT_EQ(w.status_label()->text(), "已复制轨道「A-2」→「A-4」");

    // A track that is no clone has no delete button to click, so the method is called directly to
    // show that it refuses by itself.
    w._delete_track("B");  // not a clone
    EXPECT_EQ(track_names(w.data()).size(), 5);
    row_button(w, "A-3", "×")->click();
    EXPECT_EQ(track_names(w.data()), QStringList({"A", "A-2", "A-4", "B"}));
    EXPECT_EQ(w.status_label()->text(), "已删除复制轨「A-3」");
    EXPECT_EQ(w.st_color(), QStringLiteral("#6b675c"));
}

TEST_F(CardRows, CloneAnchors)
{
    // The cases fix where a clone is inserted. In the first, A-2 lacks clone_of, so it merely
    // takes up the name: the clone becomes A-3 and goes straight behind A. In the second, B has
    // the same path as A and stands after it, so the clone goes behind B.
    struct Case {
        const char* label;
        Json tracks;
        // The track to be cloned, not the name of the result, which appears in order.
        const char* clone;
        QStringList order;
    } cases[] = {
        {"an unrelated A-2", Json::array({track("A"), track("A-2"), track("B")}), "A", {"A", "A-3", "A-2", "B"}},
        {"a track on the same folder after the source",
         Json::array({track("A"), Json{{"name", "B"}, {"path", "/media/A"}}, track("C")}), "A", {"A", "B", "A-2", "C"}},
        {"one before the source never anchors",
         Json::array({Json{{"name", "Z"}, {"path", "/media/A"}}, track("A"), track("C")}), "A", {"Z", "A", "A-2", "C"}},
        {"unknown folder: right after the source",
         Json::array({Json{{"name", "A"}, {"clips", Json::array({"/x/1.mp4", "/y/2.mp4"})}},
                      Json{{"name", "A-2"}, {"clone_of", "A"}}, track("C")}),
         "A", {"A", "A-3", "A-2", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(Json{{"tracks", c.tracks}});
        // In the last case A has no path and its clips lie in both /x and /y, so no single folder
        // can be named. The clone then goes right behind A, even ahead of the existing clone A-2.
        w._clone_track(QString::fromUtf8(c.clone));
        EXPECT_EQ(track_names(w.data()), c.order);
    }
}
