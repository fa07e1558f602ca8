// The effect editor: starting values, loading and collecting a mode's set,
// the frame-drop coupling, its two signals, the mode state and the music
// selector.
#include "support/temp_dirs.h"
#include "ui/effects/effect_param_group.h"
#include "ui/effects/effects_support.h"
#include "ui/effects/file_dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ovx;
using ovx::test::TempDir;

namespace {

// The editor's signals in the order they came.
struct Signals {
    // Both signals go into one list so that a test can check how they interleave, not just how
    // often each came.
    QStringList seen;
    // The lambdas hold this object's address, so it has to stay where it was built; a copy would
    // record nothing. Only emissions after construction are seen, which is why tests create it
    // after their set-up steps.
    explicit Signals(EffectParamGroup& g)
    {
        QObject::connect(&g, &EffectParamGroup::changed, [this] { seen << "changed"; });
        QObject::connect(&g, &EffectParamGroup::bgm_changed, [this] { seen << "bgm"; });
    }
    int count(const QString& s) const { return int(seen.count(s)); }
};

// Sets are compared as text because Json's own equality takes 1 and 1.0 for the same number, while
// the dump writes them differently.
std::string dump(const Json& j)
{
    return j.dump();
}

}  // namespace

TEST(EffectParamGroup, FreshEditorShowsItsStartingValues)
{
    auto owner = std::make_unique<EffectParamGroup>();
    EffectParamGroup* g = owner.get();
    const auto& u = g->ui();
    struct Box {
        const char* name;
        QDoubleSpinBox* box;
        double value;
        QString text;
    };
    // The text is checked beside the value because it also pins the number of decimals: 0.95 must
    // read "0.950" in the rate row, and 5 must read "5" in the frame-drop row.
    const Box boxes[] = {
        {"rate_min", u.sp_rate_min, 0.95, "0.950"}, {"rate_max", u.sp_rate_max, 1.05, "1.050"},
        {"bri_min", u.sp_bri_min, -0.08, "-0.080"}, {"bri_max", u.sp_bri_max, -0.02, "-0.020"},
        {"con_min", u.sp_con_min, -0.08, "-0.080"}, {"con_max", u.sp_con_max, 0.08, "0.080"},
        {"sat_min", u.sp_sat_min, -0.08, "-0.080"}, {"sat_max", u.sp_sat_max, 0.08, "0.080"},
        {"den_min", u.sp_den_min, 0.5, "0.5"},      {"den_max", u.sp_den_max, 1.5, "1.5"},
        {"shp_min", u.sp_shp_min, 0.2, "0.2"},      {"shp_max", u.sp_shp_max, 0.8, "0.8"},
        {"step_min", u.sp_step_min, 5, "5"},        {"step_max", u.sp_step_max, 15, "15"},
        {"grid_w", u.sp_grid_w, 9, "9"},            {"grid_h", u.sp_grid_h, 9, "9"},
        {"grid_t", u.sp_grid_t, 1, "1"},            {"grid_a", u.sp_grid_a, 0.05, "0.05"},
        {"box_w", u.sp_box_w, 2, "2"},              {"box_a", u.sp_box_a, 0.05, "0.05"},
        {"mosaic", u.sp_mosaic, 8, "8"},            {"glow", u.sp_glow, 8, "8"},
        {"bgm_vol", u.sp_bgm_vol, 0.7, "0.70"},
    };
    for (const Box& b : boxes) {
        EXPECT_DOUBLE_EQ(b.box->value(), b.value) << b.name;
        EXPECT_EQ(b.box->text(), b.text) << b.name;
        EXPECT_TRUE(b.box->toolTip().isEmpty()) << b.name;
    }
    const std::pair<QCheckBox*, bool> ticks[] = {
        {u.ck_rate, true},  {u.ck_bri, true},   {u.ck_con, true},    {u.ck_sat, true},
        {u.ck_den, false},  {u.ck_shp, true},   {u.ck_step, true},   {u.ck_grid, false},
        {u.ck_box, false},  {u.ck_mosaic, false}, {u.ck_glow, false}, {u.ck_bgm, false},
        {u.ck_bgm_replace, false},
    };
    for (const auto& [ck, on] : ticks)
        EXPECT_EQ(ck->isChecked(), on) << ck->objectName().toStdString();
    // Building does not bring enabled states in line with the ticks.
    EXPECT_TRUE(u.sp_den_min->isEnabled());
    EXPECT_TRUE(u.sp_den_max->isEnabled());
    EXPECT_EQ(u.lbl_bgm_dir->text(), "未选择（选目录或单曲）");
    // Two names for one button each; the pointers must stay equal so that code using either name
    // reaches the same control.
    EXPECT_EQ(u.btn_bgm_single, u.btn_bgm_file);
    EXPECT_EQ(u.btn_bgm_dirpick, u.btn_bgm_dir);
    // Eleven rows, from the rate down to the glow. The music controls are not among them.
    EXPECT_EQ(g->row_labels().size(), 11);
    EXPECT_EQ(g->row_labels().first()->text(), "变速");
    EXPECT_EQ(g->row_labels().last()->text(), "光晕");

    // The grid line width is carried, never shown, and no window of its own.
    g->show();
    EXPECT_FALSE(u.sp_grid_t->isVisible());
    EXPECT_FALSE(u.sp_grid_t->isWindow());
    // No layout holds this box, so the explicit parent is what keeps it from being a window and
    // gets it deleted with the editor.
    EXPECT_EQ(u.sp_grid_t->parentWidget(), g);
    EXPECT_EQ(u.lay->indexOf(u.sp_grid_t), -1);
}

TEST(EffectParamGroup, LoadingAnEmptySetThenCollecting)
{
    EffectParamGroup g;
    g.load(Json::object());
    const auto& u = g.ui();
    for (QCheckBox* ck : {u.ck_rate, u.ck_bri, u.ck_con, u.ck_sat, u.ck_den, u.ck_shp, u.ck_step})
        EXPECT_FALSE(ck->isChecked());
    for (QDoubleSpinBox* b : {u.sp_rate_min, u.sp_bri_max, u.sp_den_min, u.sp_step_max})
        EXPECT_FALSE(b->isEnabled());
    // For a missing key the box shows ±0.05, which is neither the starting value (-0.08 and -0.02)
    // nor the neutral 0. The row still counts as off, so the shown range does not reach the
    // collected set below.
    EXPECT_DOUBLE_EQ(u.sp_bri_min->value(), -0.05);
    EXPECT_DOUBLE_EQ(u.sp_bri_max->value(), 0.05);
    EXPECT_EQ(u.lbl_bgm_dir->text(), "⚠ 未添加 BGM（可以空着跑）");
    EXPECT_TRUE(u.lbl_bgm_dir->styleSheet().contains("font-weight: 600"));

    // An unticked row on the left is written as its neutral value, 1.0 for the rate and 0 for the
    // others, whatever its boxes show. Grid, box, mosaic and glow keep their figures and carry an
    // enable flag instead. The single opacity box fills both the min and the max key.
    const Json expected = Json::parse(R"({
        "rate_min": 1.0, "rate_max": 1.0, "bri_min": 0, "bri_max": 0, "con_min": 0, "con_max": 0,
        "sat_min": 0, "sat_max": 0, "den_min": 0, "den_max": 0, "shp_min": 0, "shp_max": 0,
        "min_step": 0, "max_step": 0, "grid_enable": false, "grid_w": 9, "grid_h": 9, "grid_t": 1,
        "grid_a_min": 0.05, "grid_a_max": 0.05, "box_enable": false, "box_w": 2, "box_a_min": 0.05,
        "box_a_max": 0.05, "mosaic_enable": false, "mosaic_size": 8, "glow_enable": false,
        "glow_strength": 8, "bgm_enable": false, "bgm_dir": "", "bgm_file": null, "bgm_volume": 0.7,
        "bgm_replace": false, "bgm_fade": 0.5})");
    // Same keys, same order, same values and the same number kinds.
    EXPECT_EQ(dump(g.collect()), dump(expected));
}

TEST(EffectParamGroup, RowActivityOnLoad)
{
    struct Case {
        const char* json;
        // A pointer to member, because the table is built before any editor exists; it is resolved
        // against each case's own editor in the loop.
        QCheckBox* EffectParamGroup::Ui::*ck;
        bool on;
    };
    using U = EffectParamGroup::Ui;
    // The rows are not judged alike. The rate needs a clear distance from 1.0: 1.0005 is still
    // off, 1.002 is on. For brightness and contrast one end away from 0 is enough. Density goes by
    // its maximum, so 0.5 to 0 is off, and frame drop by its minimum, so 0 to 15 is off while a
    // lone 4 is on.
    const Case cases[] = {
        {R"({"rate_min": 1.0005, "rate_max": 1.0})", &U::ck_rate, false},
        {R"({"rate_min": 0.95, "rate_max": 1.0})", &U::ck_rate, true},
        {R"({"rate_min": 1.0, "rate_max": 1.002})", &U::ck_rate, true},
        {R"({"bri_min": 0, "bri_max": 0.05})", &U::ck_bri, true},
        {R"({"con_min": -0.1})", &U::ck_con, true},
        {R"({"den_min": 0.5, "den_max": 0})", &U::ck_den, false},
        {R"({"shp_min": 0, "shp_max": 0.3})", &U::ck_shp, true},
        {R"({"min_step": 0, "max_step": 15})", &U::ck_step, false},
        {R"({"min_step": 4})", &U::ck_step, true},
    };
    for (const Case& c : cases) {
        // A new editor has the rate and frame-drop rows ticked, so their "off" cases show that
        // load() clears a tick and does not merely leave it alone.
        EffectParamGroup g;
        g.load(Json::parse(c.json));
        EXPECT_EQ((g.ui().*c.ck)->isChecked(), c.on) << c.json;
    }
}

TEST(EffectParamGroup, StoredValuesAreShownAsTheBoxesHoldThem)
{
    EffectParamGroup g;
    const auto& u = g.ui();
    // A row saved unchecked shows its neutral values in disabled boxes.
    g.load(Json::parse(R"({"rate_min": 1.0, "rate_max": 1.0, "bri_min": 0, "bri_max": 0, "min_step": 0,
                           "max_step": 0})"));
    EXPECT_DOUBLE_EQ(u.sp_rate_min->value(), 1.0);
    EXPECT_DOUBLE_EQ(u.sp_bri_max->value(), 0.0);
    EXPECT_DOUBLE_EQ(u.sp_step_min->value(), 3.0);  // 0 clamped to the lower bound
    EXPECT_DOUBLE_EQ(u.sp_step_max->value(), 3.0);

    // An inverted frame range ends at the maximum for both; out-of-range and
    // over-precise values are clamped and rounded by the boxes, and collected so.
    g.load(Json::parse(R"({"min_step": 20, "max_step": 10, "rate_min": 2.0, "rate_max": 1.23456,
                           "grid_a_min": 0.03, "grid_a_max": 0.08, "box_a_min": 0.03, "box_a_max": 0.08,
                           "grid_enable": true, "grid_w": 12.7, "bgm_enable": false, "bgm_replace": true,
                           "bgm_fade": 3.0})"));
    // This is what the coupling of the two boxes gives when the minimum is set first: 20 lifts the
    // maximum to 20, then setting the maximum to 10 pulls the minimum down to 10.
    EXPECT_DOUBLE_EQ(u.sp_step_min->value(), 10);
    EXPECT_DOUBLE_EQ(u.sp_step_max->value(), 10);
    const Json c = g.collect();
    // 2.0 is cut to the box's upper bound of 1.5, and 1.23456 is rounded to its three decimals.
    // Saving an opened set can therefore change it.
    EXPECT_EQ(c["rate_min"], 1.5);
    EXPECT_EQ(c["rate_max"], 1.235);
    EXPECT_EQ(c["min_step"], 10);
    // The box holds a double and 10 equals 10.0 in the check above, so the number kind needs a
    // check of its own.
    EXPECT_TRUE(c["min_step"].is_number_integer());
    // One opacity box stands for both ends and takes the stored minimum, so a stored range of 0.03
    // to 0.08 comes back as 0.03 for both.
    EXPECT_EQ(c["grid_a_min"], 0.03);
    EXPECT_EQ(c["grid_a_max"], 0.03);
    EXPECT_EQ(c["box_a_max"], 0.03);
    // 12.7 is cut to 12; rounding by a box without decimals would have given 13.
    EXPECT_EQ(c["grid_w"], 12);
    EXPECT_EQ(c["grid_enable"], true);
    // With the music off, the replace tick is collected as false although it was loaded as true.
    // The fade has no box, so the stored 3.0 is not carried and 0.5 is written.
    EXPECT_EQ(c["bgm_replace"], false);
    EXPECT_EQ(c["bgm_fade"], 0.5);
}

TEST(EffectParamGroup, UnreadableValuesTakeTheirFallbacksAndLoadCompletes)
{
    EffectParamGroup g;
    const auto& u = g.ui();
    TempDir t;
    // The first load puts in values that differ from the fallbacks, such as 30 for the grid width
    // and 0.3 for the volume. If the second load stopped at a bad value, these would still be
    // there and give it away.
    g.load(Json::parse(R"({"rate_min": 0.9, "rate_max": 1.1, "grid_w": 30, "mosaic_enable": true,
                           "bgm_volume": 0.3})"));
    // The next mode's set holds a text and a map where numbers belong.
    Json bad = Json::parse(R"({"rate_min": "fast", "rate_max": 1.2, "bri_min": 0.1, "bri_max": 0.2,
                               "grid_w": "wide", "grid_h": {"x": 1}, "mosaic_enable": false,
                               "bgm_volume": "0.4", "bgm_enable": true})");
    // An existing folder without audio: its own warning on the music label, checked last, shows
    // that load() got as far as the music.
    bad["bgm_dir"] = u8(t.path());
    g.load(bad);
    // The rate row is tested with the neutral 1.0 for the text and shows 0.95 for it.
    EXPECT_TRUE(u.ck_rate->isChecked());
    EXPECT_DOUBLE_EQ(u.sp_rate_min->value(), 0.95);
    EXPECT_DOUBLE_EQ(u.sp_rate_max->value(), 1.2);
    // Everything after the bad value took this set's values, not the last load's.
    EXPECT_TRUE(u.ck_bri->isChecked());
    EXPECT_DOUBLE_EQ(u.sp_bri_max->value(), 0.2);
    // A text and a map both end at the starting value 9, not at the 30 left by the previous load.
    EXPECT_DOUBLE_EQ(u.sp_grid_w->value(), 9);
    EXPECT_DOUBLE_EQ(u.sp_grid_h->value(), 9);
    EXPECT_FALSE(u.ck_mosaic->isChecked());
    EXPECT_DOUBLE_EQ(u.sp_bgm_vol->value(), 0.4);  // a numeric text is a number
    EXPECT_TRUE(u.ck_bgm->isChecked());
    EXPECT_EQ(u.lbl_bgm_dir->text(), "⚠ 目录里没有音频文件（可以空着跑）");
}

TEST(EffectParamGroup, FrameDropRangeStaysOrdered)
{
    EffectParamGroup g;
    const auto& u = g.ui();
    // 20 lies above the starting maximum of 15 and drags it along. Going back to 5 moves only the
    // minimum, and a maximum of 4 then pulls the minimum down to 4: the box edited last wins.
    u.sp_step_min->setValue(20);
    EXPECT_DOUBLE_EQ(u.sp_step_max->value(), 20);
    u.sp_step_min->setValue(5);
    u.sp_step_max->setValue(4);
    EXPECT_DOUBLE_EQ(u.sp_step_min->value(), 4);
    // No other range is coupled.
    u.sp_rate_min->setValue(1.2);
    EXPECT_DOUBLE_EQ(u.sp_rate_min->value(), 1.2);
    // The rate range is now inverted, 1.2 to 1.05, and is left that way.
    EXPECT_DOUBLE_EQ(u.sp_rate_max->value(), 1.05);
}

TEST(EffectParamGroup, ChangesEmitChangedAndMusicChangesAlsoBgmChanged)
{
    EffectParamGroup g;
    const auto& u = g.ui();
    // Density starts unticked, so it is ticked before the recorder exists; the untick that follows
    // is then a real change and the first one recorded.
    u.ck_den->setChecked(true);
    Signals s(g);
    u.ck_den->setChecked(false);
    EXPECT_FALSE(u.sp_den_min->isEnabled());
    EXPECT_FALSE(u.sp_den_max->isEnabled());
    u.ck_den->setChecked(true);
    EXPECT_TRUE(u.sp_den_min->isEnabled());
    u.ck_grid->setChecked(true);
    u.ck_grid->setChecked(false);
    EXPECT_TRUE(u.sp_grid_w->isEnabled());  // the right block enables nothing
    u.sp_glow->setValue(12);
    // One signal for each of the five edits: density off and on, grid on and off, glow from 8 to
    // 12. Enabling or disabling the density boxes adds none.
    EXPECT_EQ(s.seen, QStringList(5, "changed"));

    s.seen.clear();
    u.sp_bgm_vol->setValue(0.5);
    u.ck_bgm->setChecked(true);
    u.ck_bgm_replace->setChecked(true);
    // Each music edit emits the general signal first and the music signal second, so a listener to
    // both is called twice for one edit.
    EXPECT_EQ(s.seen, (QStringList{"changed", "bgm", "changed", "bgm", "changed", "bgm"}));
}

TEST(EffectParamGroup, ModeStateGreysAndUnticksWithoutSignals)
{
    EffectParamGroup g;
    const auto& u = g.ui();
    g.load(Json::parse(R"({"bri_min": 0.1, "bri_max": 0.2, "grid_enable": true, "bgm_enable": true})"));
    // Connected after load(), so whatever loading emits is not counted.
    Signals s(g);

    // This mode greys and unticks the effects but leaves the music controls enabled, ticked and
    // without the grey style.
    g.set_param_state("qing");
    for (QWidget* w : g.all_eff())
        EXPECT_FALSE(w->isEnabled());
    for (QCheckBox* ck : g.all_eff())
        EXPECT_FALSE(ck->isChecked());
    EXPECT_FALSE(g.row_labels()[3]->isEnabled());
    EXPECT_TRUE(u.sp_bri_min->styleSheet().contains("#b3ac9a"));
    EXPECT_TRUE(u.ck_bgm->isChecked());
    EXPECT_TRUE(u.sp_bgm_vol->isEnabled());
    EXPECT_FALSE(u.sp_bgm_vol->styleSheet().contains("#b3ac9a"));
    const Json c = g.collect();
    // The cleared ticks reach the collected set: brightness was loaded with a maximum of 0.2 and
    // is now written as 0. As no signal is sent, a listener does not learn that collect() has
    // changed.
    EXPECT_EQ(c["rate_min"], 1.0);
    EXPECT_EQ(c["bri_max"], 0);
    EXPECT_EQ(c["grid_enable"], false);
    EXPECT_TRUE(s.seen.isEmpty());

    // The direct mode takes the music away as well, and just as silently.
    g.set_param_state("direct");
    EXPECT_FALSE(u.ck_bgm->isChecked());
    for (QWidget* w : g.bgm_widgets())
        EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(u.ck_bgm->styleSheet().contains("#b3ac9a"));
    EXPECT_TRUE(s.seen.isEmpty());

    // Any other mode enables everything and leaves the ticks alone.
    g.set_param_state("final");
    // Controls come back but ticks do not: brightness was on when the set was loaded and stays off
    // here. To get the rows back after a greying mode, the set has to be loaded again.
    for (QWidget* w : g.all_eff_spins())
        EXPECT_TRUE(w->isEnabled());
    EXPECT_FALSE(u.ck_bri->isChecked());
    EXPECT_TRUE(u.btn_bgm_file->isEnabled());
    // The whole style is compared, so the grey must have been replaced and not merely added to.
    EXPECT_EQ(g.row_labels()[0]->styleSheet(),
              "color: #6b675c; font-size: 12px; background: transparent; border: none;");
    EXPECT_TRUE(s.seen.isEmpty());
}

TEST(EffectParamGroup, ModeStateResetsTheMusicLabelStyleOnly)
{
    EffectParamGroup g;
    g.load(Json::object());
    // Asserted first, because the final style proves a reset only if the red warning was there to
    // begin with.
    ASSERT_TRUE(g.ui().lbl_bgm_dir->styleSheet().contains("#d64545"));
    g.set_param_state("final");
    EXPECT_EQ(g.ui().lbl_bgm_dir->text(), "⚠ 未添加 BGM（可以空着跑）");
    // The warning text stays but its red is gone, so the order of load() and set_param_state()
    // decides which style the label ends up with.
    EXPECT_EQ(g.ui().lbl_bgm_dir->styleSheet(), "color: #6b675c; font-size: 10px;");
}

TEST(EffectParamGroup, DetachingTheMusicControls)
{
    EffectParamGroup g;
    // Children of a window that was never shown already report isHidden(). Showing the editor
    // first makes the checks below tell what detach_bgm() itself hid.
    g.show();
    const auto& u = g.ui();
    const QList<QWidget*> got = g.detach_bgm();
    const QList<QWidget*> want{u.ck_bgm, u.lbl_bgm_vol, u.sp_bgm_vol, u.ck_bgm_replace,
                               u.lbl_bgm_dir, u.btn_bgm_file, u.btn_bgm_dir};
    // The comparison covers the order too, so a host can rely on it when it lays the controls out
    // in a row.
    EXPECT_EQ(got, want);
    EXPECT_TRUE(g.bgm_detached());
    for (QWidget* w : got)
        EXPECT_TRUE(w->isHidden());
    EXPECT_FALSE(u.bgm_box->isHidden());  // the host hides the box itself
    // A second call detaches nothing further and returns the same list.
    EXPECT_EQ(g.detach_bgm(), want);

    // Moved into a host's row, they keep serving the editor.
    QWidget host;
    // Changing the parent hides a widget, hence the show() after it. The host now owns the
    // controls and, declared after the editor, is destroyed first and deletes them, so the
    // editor's destructor must not use them.
    for (QWidget* w : got) {
        w->setParent(&host);
        w->show();
    }
    Signals s(g);
    u.ck_bgm->setChecked(true);
    // The connections belong to the objects and not to their place in the widget tree, so both
    // signals still come from the editor.
    EXPECT_EQ(s.seen, (QStringList{"changed", "bgm"}));
    EXPECT_EQ(g.collect()["bgm_enable"], true);
}

TEST(EffectParamGroup, MusicLabelStates)
{
    TempDir t;
    const QString song = t.write("one/TRACK.MP3", "x");
    t.write("txt/song.mp3.txt", "x");
    t.write("deep/sub/a.mp3", "x");
    QDir().mkpath(t.file("subdir/a.flac"));
    QDir().mkpath(t.file("empty"));
    t.write("ogg/night.ogg", "x");
    // Opening a pipe for reading blocks until something writes to it, so a check that opened this
    // entry would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.file("pipe")).constData(), 0600), 0);
    struct Case {
        const char* what;
        Json set;
        QString text;
        bool warning;
    };
    // A file, when set, decides alone: "file wins" warns although its folder holds a track. In a
    // folder only direct entries count, by their ending and regardless of case. So TRACK.MP3
    // counts, and even a sub-folder called a.flac does, but song.mp3.txt and sub/a.mp3 do not.
    const Case cases[] = {
        {"file", Json{{"bgm_file", u8(song)}}, "单曲：TRACK.MP3", false},
        {"file gone", Json{{"bgm_file", u8(t.file("gone.mp3"))}}, "⚠ BGM 文件不见了（可以空着跑）", true},
        {"file is a folder", Json{{"bgm_file", u8(t.file("one"))}}, "⚠ BGM 文件不见了（可以空着跑）", true},
        {"file wins", Json{{"bgm_file", u8(t.file("gone.mp3"))}, {"bgm_dir", u8(t.file("one"))}},
         "⚠ BGM 文件不见了（可以空着跑）", true},
        {"folder gone", Json{{"bgm_dir", u8(t.file("nowhere"))}}, "⚠ BGM 目录不存在（可以空着跑）", true},
        {"upper-case audio", Json{{"bgm_dir", u8(t.file("one"))}}, t.file("one"), false},
        {"sub-folder named like audio", Json{{"bgm_dir", u8(t.file("subdir"))}}, t.file("subdir"), false},
        {"text file", Json{{"bgm_dir", u8(t.file("txt"))}}, "⚠ 目录里没有音频文件（可以空着跑）", true},
        {"audio only deeper", Json{{"bgm_dir", u8(t.file("deep"))}}, "⚠ 目录里没有音频文件（可以空着跑）", true},
        {"empty folder", Json{{"bgm_dir", u8(t.file("empty"))}}, "⚠ 目录里没有音频文件（可以空着跑）", true},
        {"none", Json{{"bgm_dir", ""}, {"bgm_file", nullptr}}, "⚠ 未添加 BGM（可以空着跑）", true},
        // As the run judges the music: a folder of ogg files holds music, a
        // folder entry naming a file is that single file, a pipe is none.
        {"ogg", Json{{"bgm_dir", u8(t.file("ogg"))}}, t.file("ogg"), false},
        {"a file as the folder", Json{{"bgm_dir", u8(song)}}, "单曲：TRACK.MP3", false},
        {"a pipe as the folder", Json{{"bgm_dir", u8(t.file("pipe"))}}, "⚠ BGM 不是普通文件（命名管道）（可以空着跑）",
         true},
        {"a pipe as the file", Json{{"bgm_file", u8(t.file("pipe"))}}, "⚠ BGM 不是普通文件（命名管道）（可以空着跑）",
         true},
    };
    for (const Case& c : cases) {
        EffectParamGroup g;
        g.load(c.set);
        EXPECT_EQ(g.ui().lbl_bgm_dir->text(), c.text) << c.what;
        // The red colour is what marks a warning, so its presence is checked in both directions: a
        // valid choice must not show it.
        EXPECT_EQ(g.ui().lbl_bgm_dir->styleSheet().contains("#d64545"), c.warning) << c.what;
    }
}

TEST(EffectParamGroup, PickingMusic)
{
    TempDir t;
    const QString song = t.write("m/song.mp3", "x");
    // Stands in for the real dialogs: it returns the answer set here and records what was asked.
    // An empty answer means the operator cancelled.
    test::FileDialogs dlg;
    EffectParamGroup g;
    const auto& u = g.ui();
    Signals s(g);

    // Cancelled: nothing at all.
    dlg.answer.clear();
    u.btn_bgm_file->click();
    u.btn_bgm_dir->click();
    EXPECT_TRUE(s.seen.isEmpty());
    EXPECT_FALSE(u.ck_bgm->isChecked());
    // Asserted, because the next lines index into the list.
    ASSERT_EQ(dlg.asked.size(), 2);
    EXPECT_EQ(dlg.asked[0].caption, "选择 BGM（单曲）");
    EXPECT_EQ(dlg.asked[0].filter, "音频 (*.mp3 *.m4a *.wav *.flac *.aac)");
    EXPECT_EQ(dlg.asked[1].caption, "选择 BGM 目录");

    // A file while the music is off: the switch's own signals, then the pick's.
    dlg.answer = song;
    u.btn_bgm_file->click();
    // Ticking the switch gives "changed" and "bgm", and the pick itself adds one more "bgm". The
    // pick alone never gives "changed", as the folder picked below shows.
    EXPECT_EQ(s.seen, (QStringList{"changed", "bgm", "bgm"}));
    EXPECT_TRUE(u.ck_bgm->isChecked());
    EXPECT_EQ(u.lbl_bgm_dir->text(), "单曲：song.mp3");
    Json c = g.collect();
    EXPECT_EQ(c["bgm_file"], u8(song));
    // A single file is written under both keys, so the folder key may name a file.
    EXPECT_EQ(c["bgm_dir"], u8(song));

    // A folder while it is on: one signal; the file is forgotten.
    s.seen.clear();
    dlg.answer = t.file("m");
    u.btn_bgm_dir->click();
    EXPECT_EQ(s.seen, QStringList{"bgm"});
    c = g.collect();
    EXPECT_TRUE(c["bgm_file"].is_null());
    EXPECT_EQ(c["bgm_dir"], u8(t.file("m")));
    EXPECT_EQ(u.lbl_bgm_dir->text(), t.file("m"));
    // At the card editor's 150 px a long folder shows elided in the middle,
    // on one line, the whole of it in the tool tip.
    const QString deep = QStringLiteral("春季新品推广背景音乐_抖音快手通投_定稿/第二批");
    // The folder needs an audio file directly inside it, or the label would show a warning in
    // place of the path.
    t.write(deep + QStringLiteral("/b.mp3"), "x");
    dlg.answer = t.file(deep);
    u.btn_bgm_dir->click();
    // text() keeps returning the full path however narrow the label is; only shown_text() is
    // shortened.
    EXPECT_EQ(u.lbl_bgm_dir->text(), t.file(deep));
    EXPECT_EQ(u.lbl_bgm_dir->toolTip(), t.file(deep));
    auto* line = qobject_cast<ElidedLabel*>(u.lbl_bgm_dir);
    ASSERT_TRUE(line);
    line->resize(150, line->sizeHint().height());
    EXPECT_TRUE(line->shown_text().contains(QChar(0x2026))) << line->shown_text().toStdString();
    // The end of the path has to survive the shortening, since that is where the chosen folder's
    // own name stands.
    EXPECT_TRUE(line->shown_text().endsWith(QStringLiteral("第二批")));

    // Loading the collected single-file set restores the file choice.
    g.load(Json{{"bgm_file", u8(song)}, {"bgm_dir", u8(song)}, {"bgm_enable", true}});
    EXPECT_EQ(u.lbl_bgm_dir->text(), "单曲：song.mp3");
}
