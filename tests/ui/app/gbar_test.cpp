// The two rows of the global bar as the window builds them from the settings,
// and what their switches write.
#include "common/stores.h"
#include "ui/app/app_access.h"
#include "config/encoder_choice.h"
#include "config/encoder_fallback.h"
#include "ui/app/window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace ovx;
using test::WindowFixture;

// Builds a real window over a chosen settings file and checks its global bar from both ends: what
// the widgets show, and what reaches the file or the window's state. Widgets are looked up by
// object name, clicks and index changes run their handlers, and AppAccess gives the state behind
// them. Conditions that must hold before the window exists, such as the core counts or a parameter
// file, go in through the fixture's second argument. The forced encoder is read through a free
// function instead of the window, so the test that changes it clears it at its end.
TEST(GlobalBarRow1, BuiltFromTheSettingsWithoutWritingThem)
{
    // The shown text and the stored count are expected separately because they can differ: with
    // parallel_final at 8 the combo falls back to "3" while final_attr stays 8.
    struct Case {
        const char* what;
        const char* settings;  // "" = no settings file
        // Physical cores come first, then logical ones, and 0 means unknown. {0, 8} falls back to
        // the 8 logical cores and gives no warning, while {0, 0} does warn.
        platform::CpuCounts cores;
        bool record, clean;
        const char* direct;
        const char* final;
        const char* qing;
        long long final_attr;  // the window keeps the saved value
        bool warn;
    };
    // Wrong types are not all treated alike: "x" and [2] count as missing and show 3, but the
    // number 0 for auto_clean_enable reads as off. The rows with 4 and 5 cores sit on the two
    // sides of the warning's limit.
    const Case cases[] = {
        {"no keys", "", {8, 16}, true, true, "3", "3", "3", 3, false},
        {"direct 8", R"({"parallel_direct": 8})", {8, 16}, true, true, "8", "3", "3", 3, false},
        {"final 8 beyond the choices", R"({"parallel_final": 8})", {8, 16}, true, true, "3", "3", "3", 8, false},
        {"not a number", R"({"parallel_direct": "x", "parallel_qing": [2]})", {8, 16}, true, true, "3", "3", "3", 3,
         false},
        {"switches off", R"({"record_use": false, "auto_clean_enable": 0})", {8, 16}, false, false, "3", "3", "3", 3,
         false},
        {"4 cores", R"({"parallel_qing": 2})", {4, 8}, true, true, "3", "3", "2", 3, true},
        {"5 cores", "", {5, 10}, true, true, "3", "3", "3", 3, false},
        {"cores unknown, 8 logical", "", {0, 8}, true, true, "3", "3", "3", 3, false},
        {"nothing known", "", {0, 0}, true, true, "3", "3", "3", 3, true},
    };
    for (const Case& c : cases) {
        // The seam is set inside the fixture's callback so that the core counts are in place when
        // the row is built, since the warning is worked out then.
        WindowFixture f(c.settings, [&] { HalvaneApp::seams.cpu_counts = [&] { return c.cores; }; });
        const QByteArray file_before = f.settings_file();
        auto* rec = f.find<QCheckBox>("chk_record");
        auto* clean = f.find<QCheckBox>("chk_auto_clean");
        // An ASSERT, because the next lines dereference both pointers and an EXPECT would carry on
        // into a null one.
        ASSERT_TRUE(rec && clean) << c.what;
        EXPECT_EQ(rec->isChecked(), c.record) << c.what;
        EXPECT_EQ(clean->isChecked(), c.clean) << c.what;
        EXPECT_EQ(f.find<QComboBox>("cb_parallel_direct")->currentText(), c.direct) << c.what;
        EXPECT_EQ(f.find<QComboBox>("cb_parallel_final")->currentText(), c.final) << c.what;
        EXPECT_EQ(f.find<QComboBox>("cb_parallel_qing")->currentText(), c.qing) << c.what;
        EXPECT_EQ(AppAccess::state(*f.win).settings.values.jobs.of("final"), c.final_attr) << c.what;
        auto* warn = f.find<QLabel>("lbl_parallel_warn");
        ASSERT_TRUE(warn) << c.what;
        EXPECT_FALSE(warn->isHidden()) << c.what;  // in the row even when empty
        EXPECT_EQ(!warn->text().isEmpty(), c.warn) << c.what;
        // No handler ran: nothing was written, the notice line is untouched.
        EXPECT_EQ(f.settings_file(), file_before) << c.what;
        // An empty notice is demanded only while recording is on; the row with record_use false
        // leaves its text open.
        if (c.record) {
            EXPECT_EQ(f.find<QLabel>("lbl_notice")->text(), "") << c.what;
        }
    }
}

TEST(GlobalBarRow1, ItemsTipsAndLooks)
{
    WindowFixture f;
    auto* direct = f.find<QComboBox>("cb_parallel_direct");
    auto* final = f.find<QComboBox>("cb_parallel_final");
    ASSERT_TRUE(direct && final);
    EXPECT_EQ(direct->count(), 8);
    EXPECT_EQ(final->count(), 6);
    // Item i stands for the count i + 1, both as text and in the item data, so index 7 is 8.
    EXPECT_EQ(direct->itemText(7), "8");
    EXPECT_EQ(direct->itemData(7), QVariant(8));
    EXPECT_EQ(direct->width(), 44);
    EXPECT_EQ(direct->toolTip(), "直出：1-8，默认 3（显卡最多同时 3 路编码）");
    EXPECT_EQ(final->toolTip(), "成片（1 核滤镜/条）：1-6，默认 4");
    EXPECT_EQ(f.find<QCheckBox>("chk_record")->styleSheet(), "color: #2c2a24; font-size: 12px;");
    EXPECT_EQ(f.find<QCheckBox>("chk_auto_clean")->toolTip(),
              "每 6 天自动清掉不在当前素材库的陈旧已用/组合记录，防文件膨胀拖慢写入");
    EXPECT_EQ(f.find<QLabel>("lbl_parallel_warn")->styleSheet(), "color: #a67f1e; font-size: 11px;");
}

TEST(GlobalBarRow1, WheelOverAComboChangesNothing)
{
    WindowFixture f;
    auto* cb = f.find<QComboBox>("cb_parallel_direct");
    const QByteArray before = f.settings_file();
    // A delta of -120 is one notch of an ordinary wheel. Where the style allows wheel scrolling, a
    // stock QComboBox moves to the next item on it, here from "3" to "4", and the change would
    // then be saved.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers the event before it returns, so the checks need no event loop and the
    // event can live on the stack.
    QApplication::sendEvent(cb, &wheel);
    EXPECT_EQ(cb->currentText(), "3");
    EXPECT_EQ(f.settings_file(), before);
    EXPECT_EQ(AppAccess::state(*f.win).settings.values.jobs.of("direct"), 3);
}

TEST(GlobalBarRow1, SwitchesWriteTheSettingsAtOnce)
{
    // Neither key belongs to a control used below. They are there to show at the end that a save
    // keeps foreign keys instead of writing only its own.
    WindowFixture f(R"({"card_groups": {"mix": []}, "notice_seen": "n7"})");
    // Parses the file afresh on each call, so every check sees what the last click really wrote
    // and not just the window's state.
    auto saved = [&] { return Json::parse(f.settings_file().toStdString()); };

    // A text is planted before each click to tell a replaced notice from an untouched one:
    // switching off overwrites it, switching on again leaves it alone.
    f.find<QLabel>("lbl_notice")->setText("之前的提示");
    f.find<QCheckBox>("chk_record")->click();  // off
    EXPECT_EQ(saved()["record_use"], false);
    EXPECT_EQ(f.find<QLabel>("lbl_notice")->text(), "记录已关：运行不写已用记录（联动显示只反映存量）");
    EXPECT_FALSE(f.find<QPushButton>("btn_reset_all")->isEnabled());
    EXPECT_FALSE(f.find<QPushButton>("btn_undo_all")->isEnabled());
    f.find<QLabel>("lbl_notice")->setText("别的提示");
    f.find<QCheckBox>("chk_record")->click();  // on again
    EXPECT_EQ(saved()["record_use"], true);
    EXPECT_EQ(f.find<QLabel>("lbl_notice")->text(), "别的提示");
    EXPECT_TRUE(f.find<QPushButton>("btn_reset_all")->isEnabled());

    f.find<QCheckBox>("chk_auto_clean")->click();
    EXPECT_EQ(saved()["auto_clean_enable"], false);
    EXPECT_FALSE(AppAccess::state(*f.win).settings.values.auto_clean_enable);

    // setCurrentIndex emits currentIndexChanged but not activated, so saving must not hang on
    // activated alone. Index 5 is the count 6.
    f.find<QComboBox>("cb_parallel_qing")->setCurrentIndex(5);
    EXPECT_EQ(saved()["parallel_qing"], 6);
    EXPECT_EQ(AppAccess::state(*f.win).settings.values.jobs.of("qing"), 6);
    // Keys of other parts survive every save.
    EXPECT_EQ(saved()["notice_seen"], "n7");
    EXPECT_TRUE(saved()["card_groups"].is_object());
}

TEST(GlobalBarRow1, GlobalLockLeavesTheCombosUsable)
{
    WindowFixture f;
    f.win->_set_global_locked(true);
    for (const char* name : {"btn_add", "btn_run_all", "chk_record", "btn_clean", "btn_reset_all", "btn_undo_all"})
        EXPECT_FALSE(f.find(name)->isEnabled()) << name;
    EXPECT_TRUE(f.find("chk_auto_clean")->isEnabled());
    EXPECT_TRUE(f.find("cb_parallel_direct")->isEnabled());
    EXPECT_TRUE(f.find("btn_stop")->isEnabled());
    // Index 1 is the count 2, which differs from the starting 3, so the state can only have got it
    // from a change made under the lock.
    f.find<QComboBox>("cb_parallel_direct")->setCurrentIndex(1);
    EXPECT_EQ(AppAccess::state(*f.win).settings.values.jobs.of("direct"), 2);
    f.win->_set_global_locked(false);
    // The same six names are walked again, so a control that gets locked but not released is
    // reported by name.
    for (const char* name : {"btn_add", "btn_run_all", "chk_record", "btn_clean", "btn_reset_all", "btn_undo_all"})
        EXPECT_TRUE(f.find(name)->isEnabled()) << name;
}

TEST(GlobalBarRow2, EncoderChoiceStartsFromTheParametersAndIsForcedOnce)
{
    // The file has to be written before the window reads its parameters. A failing ASSERT_TRUE in
    // here leaves only the lambda, not the test.
    WindowFixture f({}, [] {
        QFile file(QDir(base_dir()).filePath("dedup_params.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"final": {"encoder": "libx264"}, "qing": {"encoder": "h264_nvenc"}})");
    });
    auto* cb = f.find<QComboBox>("cb_encoder");
    ASSERT_TRUE(cb);
    EXPECT_EQ(cb->count(), 3);
    // The two sets disagree on purpose: the encoder of "final" wins over that of "qing", and
    // building the row already forces it without a click.
    EXPECT_EQ(cb->currentData(), "libx264");
    EXPECT_EQ(cb->width(), 168);
    EXPECT_EQ(forced_encoder(), QString("libx264"));
    auto* chip = f.find<QLabel>("lbl_enc_state");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text(), "待检测");
    EXPECT_EQ(chip->toolTip(), "当前实际使用的编码器");
    EXPECT_EQ(chip->width(), 52);

    // Choosing another encoder stores it in both parameter sets and forces it;
    // the chip keeps its state while nothing is cached and hardware encoding is on.
    HalvaneApp::seams.encoder_status = nullptr;
    // Looking the item up by its data keeps the test independent of the order of the three
    // entries.
    cb->setCurrentIndex(cb->findData("h264_nvenc"));
    const Json saved = Json::parse(test::read_all(f.dir.file("dedup_params.json")).toStdString());
    EXPECT_EQ(saved["final"]["encoder"], "h264_nvenc");
    EXPECT_EQ(saved["qing"]["encoder"], "h264_nvenc");
    EXPECT_EQ(AppAccess::state(*f.win).run.global_dedup_params["qing"]["encoder"], "h264_nvenc");
    EXPECT_EQ(forced_encoder(), QString("h264_nvenc"));
    EXPECT_EQ(chip->text(), "待检测");
    EXPECT_EQ(chip->toolTip(), "当前实际使用的编码器");

    // With hardware encoding switched off the chip reads the status at once.
    enc_off(QStringLiteral("test"));
    // The order matters: hardware encoding is already off when the index changes, because the chip
    // reads the status while that change is handled. The fail state is reset right afterwards, and
    // the checks look at what the chip kept.
    cb->setCurrentIndex(cb->findData("auto"));
    _reset_fail_state_for_tests();
    EXPECT_EQ(chip->text(), "● CPU↓");
    EXPECT_EQ(chip->styleSheet(), "color: #9a6a1a; font-size: 11px;");
    EXPECT_EQ(chip->toolTip(), "");
    EXPECT_EQ(forced_encoder(), std::nullopt);  // "auto" lifts the forcing
    set_force_encoder(std::nullopt);
}

TEST(GlobalBarRow2, ButtonsCounterAndHiddenLegacyControls)
{
    WindowFixture f(R"({"schedule_time": "07:30", "schedule_mode": "qing"})");
    EXPECT_EQ(f.find("btn_reset_all")->width(), 100);
    EXPECT_EQ(f.find("btn_undo_all")->width(), 80);
    EXPECT_TRUE(f.find("btn_undo_all")->isEnabled());
    EXPECT_EQ(f.find("btn_clean")->width(), 88);
    EXPECT_EQ(f.find("btn_clean")->toolTip(), "清理不在任何卡片轨道的陈旧记录（备份可撤销）");
    EXPECT_EQ(f.find<QLabel>("lbl_out_stat")->text(), "产出：成功 0 · 失败 0");
    auto* chip = f.win->findChild<QFrame*>("schChip");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->layout()->contentsMargins(), QMargins(8, 2, 10, 2));
    EXPECT_EQ(f.find("schedule_dot")->size(), QSize(8, 8));
    EXPECT_EQ(f.find<QPushButton>("btn_schedule_plans")->text(), "定时计划");

    // The legacy single-time controls carry the stored time and mode, and
    // never show.
    EXPECT_EQ(f.find<QSpinBox>("sp_schedule_hour")->value(), 7);
    EXPECT_EQ(f.find<QSpinBox>("sp_schedule_min")->value(), 30);
    EXPECT_EQ(f.find<QComboBox>("cb_schedule_mode")->currentData(), "qing");
    // isHidden is asked instead of isVisible because before show() no child is visible, whereas
    // only widgets hidden explicitly report isHidden.
    for (const char* name : {"cb_schedule_mode", "sp_schedule_hour", "sp_schedule_min", "btn_schedule_confirm"})
        EXPECT_TRUE(f.find(name)->isHidden()) << name;
    f.win->show();
    // Switching blocks shows and hides parts of the window, which must neither bring the old
    // controls back nor take the counter away.
    for (const char* b : {"final", "mix"}) {
        f.win->_switch_block(QString::fromLatin1(b));
        EXPECT_TRUE(f.find("sp_schedule_hour")->isHidden()) << b;
        EXPECT_FALSE(f.find("lbl_out_stat")->isHidden()) << b;
    }
    // These labels are found by their text, so the count guards the loop: if the texts changed, it
    // would otherwise pass without having checked anything.
    int legacy_labels = 0;
    for (QLabel* l : f.win->findChildren<QLabel*>())
        if (QStringList{"跑", "时间", "时", "分"}.contains(l->text())) {
            EXPECT_TRUE(l->isHidden()) << l->text().toStdString();
            ++legacy_labels;
        }
    EXPECT_EQ(legacy_labels, 4);
}
