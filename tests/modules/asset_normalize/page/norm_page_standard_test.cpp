// The page as it is built from the saved settings, and its standard controls:
// the handlers, the card's quiet size switch, and where the choice is saved.
#include "norm_page_fixture.h"

#include "common/stores.h"

using namespace ovx;
using namespace ovx::test;

namespace {

// One row of the table: the settings file's content and what the page must show after being built
// from it. The box's index and the standard's FPS are held apart because they can differ: in the
// last row the box falls back to index 0 while the standard stays at 60.
struct Saved {
    const char* what;
    Json settings;  // null: no settings file
    const char* radio;
    int fps_index;
    const char* br_text;
    int W, FPS, KBPS;
};

}  // namespace

TEST_F(NormPageTest, BuiltFromTheSavedSettingsWithoutWritingThem)
{
    // Values outside the choices do not stop the page from building: quality "480" gives 1080, 120
    // fps gives 60, 50 fps gives 30, and bitrates 7000 and "fast" give 5000. Quality is read both
    // as the number 720 and as the text "720".
    const Saved cases[] = {
        {"no file", nullptr, "rb_1080", 0, "高清 5000", 1080, 30, 5000},
        {"720 as a number, 60, 9000", Json{{"norm_quality", 720}, {"norm_fps", 60}, {"norm_bitrate", 9000}}, "rb_720", 1,
         "超清 9000", 720, 60, 9000},
        {"\"480\", 120, 7000", Json{{"norm_quality", "480"}, {"norm_fps", 120}, {"norm_bitrate", 7000}}, "rb_1080", 1,
         "高清 5000", 1080, 60, 5000},
        {"empty, 50, text", Json{{"norm_quality", ""}, {"norm_fps", 50}, {"norm_bitrate", "fast"}}, "rb_1080", 0,
         "高清 5000", 1080, 30, 5000},
        {"a frame rate that does not read", Json{{"norm_quality", "720"}, {"norm_fps", "abc"}, {"norm_bitrate", 12000}},
         "rb_720", 0, "极清 12000", 720, 60, 12000},
    };
    for (const Saved& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without a file, since the row with null settings writes none and would
        // otherwise read what an earlier test left.
        QFile::remove(SETTINGS_FILE());
        // The standard as an earlier page left it: a frame rate that does not
        // read leaves it alone.
        normalize::set_fps(60);
        QByteArray before;
        if (!c.settings.is_null()) {
            before = json_dump_bytes(c.settings);
            write_file_bytes(SETTINGS_FILE(), before);
        }
        // The settings file and the standard must be in place before this call, as the checks
        // below read what the construction alone made of them.
        AssetNormalizePage& p = make();
        EXPECT_TRUE(part<QRadioButton>(c.radio)->isChecked());
        EXPECT_EQ(part<QComboBox>("cb_fps")->currentIndex(), c.fps_index);
        EXPECT_EQ(part<QComboBox>("cb_br")->currentText(), c.br_text);
        const normalize::Standard st = normalize::current_standard();
        EXPECT_EQ(st.W, c.W);
        EXPECT_EQ(st.FPS, c.FPS);
        EXPECT_EQ(st.BITRATE_KBPS, c.KBPS);
        // Skips the three characters of "rb_", so "rb_720" is compared as "720".
        EXPECT_EQ(p.quality(), QString::fromLatin1(c.radio + 3));
        EXPECT_EQ(QFileInfo::exists(SETTINGS_FILE()), !c.settings.is_null());
        if (!c.settings.is_null()) {
            EXPECT_EQ(read_all(SETTINGS_FILE()), before);  // nothing written back
        }
        EXPECT_EQ(part<QLabel>("pill_norm")->text(), QStringLiteral("输出 %1×%2").arg(st.W).arg(st.H));
        EXPECT_EQ(part<QLabel>("pill_rot")->text(), QStringLiteral("%1×%2").arg(st.W).arg(st.H));
        page.reset();
    }
    // The standard outlives the page, and the last row leaves it at 60, so it is put back for the
    // tests that follow.
    normalize::set_fps(30);
}

TEST_F(NormPageTest, StartsEmptyAndWaitsForItsState)
{
    AssetNormalizePage& p = make();
    EXPECT_EQ(part<QStackedWidget>("_stack")->currentIndex(), 0);
    EXPECT_EQ(part<QLabel>("_empty_tip")->text(), "把文件夹拖到这里\n或点上方「＋ 添加文件夹」");
    EXPECT_FALSE(part<QPushButton>("btn_stop")->isEnabled());
    EXPECT_TRUE(part<QPushButton>("btn_run")->isEnabled());
    EXPECT_EQ(status(), "就绪");
    auto* rot = part<QComboBox>("cb_rot");
    EXPECT_EQ(rot->currentText(), "顺时针 270°");
    EXPECT_EQ(p._rot_cur(), 2);
    // An item's data is not its place in the list: the item at index 2 carries 3.
    EXPECT_EQ(rot->itemData(2).toInt(), 3);
    EXPECT_EQ(rot->itemData(3, Qt::ToolTipRole).toString(), "= 逆时针 90°（横屏竖内容常用这个）");
    EXPECT_EQ(part<QLineEdit>("ed_rot_out")->text(), p._default_rot_out());
    EXPECT_TRUE(p._default_rot_out().endsWith("/旋转后"));
    for (const char* s : {"_rot_dir_stack", "_rot_file_stack"})
        EXPECT_EQ(part<QStackedWidget>(s)->currentIndex(), 0);
    EXPECT_FALSE(part<QPushButton>("btn_rot_stop_dirs")->isEnabled());
    // Checked before the wait, so that the wait sees the restore happen and not one already done.
    EXPECT_FALSE(p.state_loaded());
    // The restore comes by itself after six seconds.
    EXPECT_TRUE(wait_for([&] { return p.state_loaded(); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(state_path()));  // nothing to restore, nothing saved
}

TEST_F(NormPageTest, TheHandlersSetTheStandardRewriteTheRowsAndSave)
{
    // The unrelated key shows that a save merges the page's keys into the file instead of
    // replacing it.
    write_file_bytes(SETTINGS_FILE(), json_dump_bytes(Json{{"other", "kept"}, {"norm_fps", 30}}));
    fake_media();
    const QString a = folder("clips");
    clip("clips/x.mp4", standard_info());
    AssetNormalizePage& p = loaded();
    p.add_path(a);
    // This row brings its own target, while the first follows the page's standard.
    p.add_path(folder("card"), "card · 轨1", Json{{"w", 720}, {"h", 1280}});
    ASSERT_TRUE(wait_for([&] { return settled(0) && settled(1); }));
    EXPECT_EQ(stat_of(0), "1 个 · 素材 1080×1920 · 待统一编码");

    // setChecked emits toggled but not clicked, so the handler has to answer to a change made by
    // code too.
    part<QRadioButton>("rb_720")->setChecked(true);
    EXPECT_EQ(normalize::current_standard().W, 720);
    EXPECT_EQ(part<QLabel>("pill_norm")->text(), "输出 720×1280");
    EXPECT_TRUE(page->rows()[0].name->text().contains("→ 720×1280"));
    EXPECT_TRUE(page->rows()[1].name->text().contains("→ 720×1280"));  // the card's own size
    // Rescanned against the new size.
    EXPECT_TRUE(wait_for([&] { return settled(0) && stat_of(0).contains("⚠️ 1 个不达标"); }));

    part<QComboBox>("cb_fps")->setCurrentIndex(1);
    EXPECT_EQ(normalize::current_standard().FPS, 60);
    EXPECT_TRUE(page->rows()[0].name->text().contains("→ 720×1280 · 60帧"));
    EXPECT_TRUE(part<QLabel>("lbl_sub")->text().contains(" · 60fps · 5000k CBR"));
    // Looked up by its value, so the test does not depend on the order of the bitrates in the box.
    part<QComboBox>("cb_br")->setCurrentIndex(part<QComboBox>("cb_br")->findData(9000));
    EXPECT_EQ(normalize::current_standard().BITRATE_KBPS, 9000);

    const Json s = load_settings();
    EXPECT_EQ(s["other"], "kept");
    EXPECT_EQ(s["norm_quality"], "720");
    EXPECT_EQ(s["norm_fps"], 60);
    EXPECT_EQ(s["norm_bitrate"], 9000);
    // Scans started by the changes above end here, before the test is torn down.
    EXPECT_TRUE(wait_for([&] { return scans_done(); }));
}

TEST_F(NormPageTest, ACardSwitchesTheSizeQuietly)
{
    fake_media();
    clip("clips/x.mp4", standard_info());
    AssetNormalizePage& p = loaded();
    p.add_path(folder("clips"));
    ASSERT_TRUE(wait_for([&] { return settled(0); }));
    const QString before_switch = stat_of(0);

    // The 540x960 rows bring the page back to 720, so that each 1080 after them is a real change.
    // The shorter side does not decide: 1280x720 gives 1080. A null or zero size gives 1080 as
    // well.
    struct Case {
        Json w, h;
        const char* radio;
    } cases[] = {
        {720, 1280, "rb_720"},  {1920, 1080, "rb_1080"}, {540, 960, "rb_720"},   {1280, 720, "rb_1080"},
        {540, 960, "rb_720"},   {nullptr, nullptr, "rb_1080"}, {540, 960, "rb_720"}, {0, 0, "rb_1080"},
        {540, 960, "rb_720"},   {1080, 1350, "rb_1080"}, {"720", "1280", "rb_720"},
    };
    for (const Case& c : cases) {
        p.set_quality_size(c.w, c.h);
        EXPECT_TRUE(part<QRadioButton>(c.radio)->isChecked()) << c.w.dump() << "x" << c.h.dump();
        EXPECT_EQ(p.running_scans(), 0) << "no rescan from a card's switch";
    }
    // Lets queued events run first, so a late rescan would show in the row's text.
    pump();
    EXPECT_EQ(stat_of(0), before_switch);
    EXPECT_EQ(normalize::current_standard().W, 720);
    // Quiet means without a rescan; the choice is still saved.
    EXPECT_EQ(load_settings()["norm_quality"], "720");

    // Already selected, or not a size: nothing at all.
    write_file_bytes(SETTINGS_FILE(), "{}");
    // The file now holds no keys, so even a save of the unchanged choice would show.
    p.set_quality_size(Json(720), Json(1280));
    // Text that is not a number leaves the choice at 720, unlike null and zero above, which select
    // 1080.
    p.set_quality_size(Json("wide"), Json(1920));
    EXPECT_TRUE(part<QRadioButton>("rb_720")->isChecked());
    EXPECT_EQ(read_all(SETTINGS_FILE()), QByteArray("{}"));
}

TEST_F(NormPageTest, TheWindowsSettingsWriterTakesTheChoice)
{
    write_file_bytes(SETTINGS_FILE(), json_dump_bytes(Json{{"norm_quality", "1080"}}));
    std::vector<Json> written;
    AssetNormalizePage& p = loaded([&](const Json& keys) { written.push_back(keys); });
    EXPECT_TRUE(written.empty()) << "nothing during construction";
    p.set_quality_size(720, 1280);
    part<QComboBox>("cb_br")->setCurrentIndex(part<QComboBox>("cb_br")->findData(12000));
    // One call for each change; a fatal check, because the lines below index both entries.
    ASSERT_EQ(written.size(), 2u);
    // The whole choice is handed over, not just the key that changed: frame rate and bitrate come
    // along with their current values.
    EXPECT_EQ(written[0], (Json{{"norm_quality", "720"}, {"norm_fps", 30}, {"norm_bitrate", 5000}}));
    EXPECT_EQ(written[1]["norm_bitrate"], 12000);
    // The file road is not taken beside the window's.
    EXPECT_EQ(load_settings(), (Json{{"norm_quality", "1080"}}));
}
