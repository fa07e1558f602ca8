// The mode switch of the card editor: controls shown per mode, takes kept per
// mode, the record's mode and the accent, one change hook per switch.
#include "card_test_support.h"
#include "ui/app/app_access.h"

#include "ui/widgets/widgets.h"

using namespace ovx;
using namespace ovx::test;

namespace {

// Helpers shared by the mode tests. Takes are read from the rows' spin boxes and the stored lists
// from w.data(), so a test can tell what the editor shows from what the record holds.
class CardMode : public CardTest {
protected:
    // Values come in row order, the order in which the lists under "take_by_mode" are compared.
    static std::vector<int> takes(CardWidget& w)
    {
        std::vector<int> out;
        for (const TrackRow& r : w.track_rows())
            out.push_back(r.sp_take->value());
        return out;
    }
    static Json with_tracks(int n, const Json& more = Json::object())
    {
        Json card{{"product", "牙膏"}, {"tracks", Json::array()}};
        for (int i = 0; i < n; ++i)
            card["tracks"].push_back(track(QStringLiteral("T%1").arg(i), 2));
        // Merged last, so a key in `more` replaces the default of the same name, "product" and
        // "tracks" included.
        for (auto& [k, v] : more.items())
            card[k] = v;
        return card;
    }
    // Goes through the combo box, so the editor reacts to the index change as it would to a user's
    // pick. Hiding the "final" row in the popup does not stop it from being selected here.
    static void switch_to(CardWidget& w, const char* mode)
    {
        w.mode_combo()->setCurrentIndex(w.mode_combo()->findData(QString::fromLatin1(mode)));
    }
};

}  // namespace

TEST_F(CardMode, DirectToQingAndBack)
{
    Json card = with_tracks(3);
    card["tracks"][0]["take"] = 2;
    CardWidget& w = make(card);
    EXPECT_EQ(takes(w), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(w.data()["take_by_mode"], (Json{{"direct", {2, 1, 1}}}));
    // The list stored at construction still came from 2, 1, 1. The switch has to file the rows'
    // current values under the mode being left before it loads the new ones, or this 4 would be
    // lost.
    w.track_rows()[1].sp_take->setValue(4);  // an edit in "direct"

    switch_to(w, "qing");
    // No "qing" list is stored yet, so every row falls back to 3; "direct" and "final" fall back
    // to 1.
    EXPECT_EQ(takes(w), (std::vector<int>{3, 3, 3}));
    EXPECT_EQ(w.data()["take_by_mode"]["direct"], Json::array({2, 4, 1}));
    EXPECT_EQ(w.data()["dedup_mode"], "qing");
    EXPECT_FALSE(part<QWidget>(w, "border_box")->isHidden());
    EXPECT_FALSE(part<QWidget>(w, "_border_img_box")->isHidden());
    EXPECT_TRUE(part<QCheckBox>(w, "ck_compress")->isHidden());
    EXPECT_TRUE(part<QLabel>(w, "lbl_compress_tip")->isHidden());
    EXPECT_FALSE(part<QComboBox>(w, "cb_outbr")->isHidden());
    EXPECT_EQ(part<QLabel>(w, "lbl_product")->styleSheet(), "font-size: 15px; font-weight: bold; color: #0F9E8E;");

    switch_to(w, "direct");
    EXPECT_EQ(takes(w), (std::vector<int>{2, 4, 1}));
    EXPECT_EQ(w.data()["take_by_mode"]["qing"], Json::array({3, 3, 3}));
    EXPECT_TRUE(part<QWidget>(w, "border_box")->isHidden());
    EXPECT_FALSE(part<QCheckBox>(w, "ck_compress")->isHidden());
    EXPECT_TRUE(part<QComboBox>(w, "cb_outbr")->isHidden());  // compress is off
    // In "direct" the rate box follows the compress option, while in "qing" it was shown with
    // compress off.
    part<QCheckBox>(w, "ck_compress")->setChecked(true);
    EXPECT_FALSE(part<QComboBox>(w, "cb_outbr")->isHidden());
    EXPECT_EQ(w.data()["compress"], true);
}

TEST_F(CardMode, StoredTakesOfTheNewMode)
{
    // The card starts in "direct", so construction leaves the "final" list alone and the switch
    // reads it as given. Entries are matched to rows by position: "4" reads as 4, "x" and a
    // missing entry give 1, 0 and 80 are clamped to 1 and 50, 2.9 is cut to 2, and entries beyond
    // the last row are ignored.
    struct Case {
        const char* label;
        Json saved;
        int rows;
        std::vector<int> shown;
    } cases[] = {
        {"mixed entries", Json::array({2, "4", "x"}), 4, {2, 4, 1, 1}},
        {"out of range and reals", Json::array({0, 80, 2.9}), 3, {1, 50, 2}},
        {"not a list", Json{{"a", 5}}, 2, {1, 1}},
        {"a number", 9, 2, {1, 1}},
        {"longer list", Json::array({5, 6, 7}), 2, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CardWidget& w = make(with_tracks(c.rows, Json{{"take_by_mode", Json{{"final", c.saved}}}}));
        switch_to(w, "final");
        EXPECT_EQ(takes(w), c.shown);
    }
}

TEST_F(CardMode, FirstRunKeepsTheTakesTheRowsWereBuiltWith)
{
    // The stored "qing" list is older than the tracks' takes (edited in
    // "qing" after it was written): building the editor again keeps the edit.
    Json card = with_tracks(2, Json{{"dedup_mode", "qing"}, {"take_by_mode", Json{{"qing", {1, 1}}, {"direct", {7, 7}}}}});
    card["tracks"][0]["take"] = 2;
    card["tracks"][1]["take"] = 5;
    CardWidget& w = make(card);
    EXPECT_EQ(takes(w), (std::vector<int>{2, 5}));
    // The rows win for the mode the card opens in: the older 1, 1 is replaced by 2, 5.
    EXPECT_EQ(w.data()["take_by_mode"]["qing"], Json::array({2, 5}));
    EXPECT_EQ(w.data()["take_by_mode"]["direct"], Json::array({7, 7}));  // other modes restore as stored
    switch_to(w, "direct");
    EXPECT_EQ(takes(w), (std::vector<int>{7, 7}));
}

TEST_F(CardMode, TakesReachTheTracksInAWindow)
{
    Json card = with_tracks(2, Json{{"dedup_mode", "qing"}});
    card["tracks"][0]["take"] = 2;
    card["tracks"][1]["take"] = 5;
    CardWidget& w = make_in_window(card);
    EXPECT_EQ(w.data()["take_by_mode"], (Json{{"qing", {2, 5}}}));
    switch_to(w, "direct");
    EXPECT_EQ(takes(w), (std::vector<int>{1, 1}));
    EXPECT_EQ(w.data()["tracks"][0]["take"], 1);  // the hook's get_params copied the rows
    EXPECT_EQ(w.data()["tracks"][1]["take"], 1);
    // Entering "direct" writes no list for it; its 1, 1 appears only once that mode is left, as
    // the next switch shows.
    EXPECT_EQ(w.data()["take_by_mode"], (Json{{"qing", {2, 5}}}));
    switch_to(w, "qing");
    EXPECT_EQ(takes(w), (std::vector<int>{2, 5}));
    EXPECT_EQ(w.data()["take_by_mode"], (Json{{"qing", {2, 5}}, {"direct", {1, 1}}}));
    // A lower bound, one request for each of the two switches, so further requests do not fail the
    // test.
    EXPECT_GE(AppAccess::state(*win).cards.save_requests, 2);
}

TEST_F(CardMode, NoTracks)
{
    CardWidget& w = make(Json{{"take_by_mode", Json{{"qing", {4}}}}});
    switch_to(w, "qing");
    switch_to(w, "direct");
    // Without rows there are no takes to file: "direct" gets no entry, and leaving "qing" must not
    // replace its stored 4 with an empty list.
    EXPECT_EQ(w.data()["take_by_mode"], (Json{{"qing", {4}}}));
    EXPECT_EQ(w.data()["dedup_mode"], "direct");
}

TEST_F(CardMode, OneChangeHookPerSwitch)
{
    // Twenty rows make a hook run per row visible: the first switch moves every take from 1 to 3,
    // yet the count may rise by one only.
    CardWidget& w = make(with_tracks(20));
    // Construction runs the hook too, so the test counts from here and not from zero.
    const int before = CardWidgetProbe::hook_runs(w);
    switch_to(w, "qing");
    EXPECT_EQ(CardWidgetProbe::hook_runs(w), before + 1);
    switch_to(w, "final");
    EXPECT_EQ(CardWidgetProbe::hook_runs(w), before + 2);
    // Picking the current item again is no change of index: nothing runs.
    switch_to(w, "final");
    EXPECT_EQ(CardWidgetProbe::hook_runs(w), before + 2);
}

TEST_F(CardMode, CopyKeepsTheGreyAccent)
{
    CardWidget& w = make(with_tracks(1, Json{{"copy_index", 2}}));
    // "direct" comes last because the card opens in it; in this order each step is a real change
    // of index.
    for (const char* m : {"qing", "final", "direct"}) {
        switch_to(w, m);
        EXPECT_EQ(part<QLabel>(w, "lbl_product")->styleSheet(), "font-size: 15px; font-weight: bold; color: #888780;");
    }
    EXPECT_EQ(part<QLabel>(w, "lbl_product")->text(), "牙膏 #2");
}

TEST_F(CardMode, EntryLook)
{
    // Starts in a colour other than the one applied, so the check below cannot pass unless the
    // call sets it.
    ModeDot dot(QColor("#378ADD"));
    QLabel tag;
    apply_entry_mode_look(&dot, &tag, QStringLiteral("#0F9E8E"), QStringLiteral("qing"));
    EXPECT_EQ(dot.color(), QColor("#0F9E8E"));
    EXPECT_EQ(tag.text(), "清水");
    EXPECT_EQ(tag.styleSheet(),
              "color: #0F9E8E; font-size: 10px; font-weight: 500; background: transparent; border: none;");
    // A null dot is accepted, and an unknown mode clears the text left by the call before.
    apply_entry_mode_look(nullptr, &tag, GREY_COPY, QStringLiteral("other"));
    EXPECT_EQ(tag.text(), "");
}
