// The modes' parameter sets as a card editor loads, collects, applies and
// restores them, and the overlay rows and music written at once, with the
// content of dedup_params.json checked.
#include "card_test_support.h"
#include "ui/app/app_access.h"

#include "common/json.h"
#include "common/ui_log.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "ui/effects/effect_param_group.h"
#include "ui/effects/overlay_row.h"

#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>

using namespace ovx;
using namespace ovx::test;

namespace {

class CardSets : public CardTest {
protected:
    static CardWidgetProbe::SettingsState& st(CardWidget& w) { return CardWidgetProbe::settings(w); }
    Json& sets() { return AppAccess::state(*win).run.global_dedup_params; }
    // The parameter file as written ({} when there is none).
    Json file() const
    {
        QFile f(base->file("dedup_params.json"));
        if (!f.open(QIODevice::ReadOnly))
            return Json::object();
        return Json::parse(f.readAll().toStdString());
    }
    // An editor of `mode` in the window, its area built and the mode's set loaded.
    CardWidget& built(const char* mode)
    {
        CardWidget& w = make_in_window(Json{{"dedup_mode", mode}});
        w.set_param_scope(true);
        w._load_mode_params();
        return w;
    }
    static Json specs(CardWidget& w)
    {
        Json out = Json::array();
        for (OverlayRow* r : st(w).ov_rows)
            out.push_back(r->collect());
        return out;
    }
    QString log_text() const
    {
        QFile f(base->file("ovx_ui.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

}  // namespace

TEST_F(CardSets, LegacyFoldersBecomeRows)
{
    struct Case {
        const char* label;
        Json set;
        Json rows;  // collected specs of the rows made
    } cases[] = {
        {"mask folder only", Json{{"mask_dir", "/m/D"}},
         Json::array({Json{{"type", "mask"}, {"dir", "/m/D"}, {"use", 0}, {"enable", true}, {"alpha_min", 0.05},
                           {"alpha_max", 0.05}, {"key_mode", "none"}, {"minvert", false}}})},
        {"border folder only", Json{{"border_dir", "/m/B"}},
         Json::array({Json{{"type", "border"}, {"dir", "/m/B"}, {"use", 0}, {"enable", true}, {"alpha_min", 0.8},
                           {"alpha_max", 0.8}, {"key_mode", "auto"}, {"minvert", false}}})},
        {"disabled mask is not carried over", Json{{"mask_dir", "/m/D"}, {"mask_enable", false}}, Json::array({nullptr})},
        {"an overlay list wins over the folders",
         Json{{"mask_dir", "/m/D"}, {"overlays", Json::array({Json{{"dir", "/m/A"}, {"enable", true}}})}},
         Json::array({Json{{"type", "auto"}, {"dir", "/m/A"}, {"use", 0}, {"enable", true}, {"alpha_min", 0.9},
                           {"alpha_max", 0.9}, {"key_mode", "auto"}, {"minvert", false}}})},
        {"nothing: one empty row", Json{{"overlays", Json::array()}}, Json::array({nullptr})},
    };
    built("final");  // the window
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh editor each time: the legacy keys are not part of the row
        // signature, so a reload of the same editor would keep its rows.
        sets()["final"] = c.set;
        CardWidget& w = built("final");
        EXPECT_EQ(specs(w), c.rows);
        EXPECT_EQ(sets()["final"], c.set);  // the load writes nothing back
    }
}

TEST_F(CardSets, LoadKeepsRowsOfAnUnchangedListAndNoRowsWhileTornDown)
{
    CardWidget& w = built("final");
    sets()["final"]["overlays"] = Json::array({Json{{"dir", "/m/A"}}});
    w._load_mode_params();
    const QList<OverlayRow*> rows = st(w).ov_rows;
    w._load_mode_params();
    EXPECT_EQ(st(w).ov_rows, rows);  // same widgets
    w.set_param_scope(false);
    w._load_mode_params();
    EXPECT_TRUE(st(w).ov_rows.isEmpty());
    w.set_param_scope(true);
    w._load_mode_params();
    ASSERT_EQ(st(w).ov_rows.size(), 1);
    EXPECT_FALSE(rows.contains(st(w).ov_rows[0]));  // made anew after the rebuild
}

TEST_F(CardSets, ModeLooks)
{
    // qing without bgm_enable shows music on; the stored set stays without it.
    CardWidget& q = built("qing");
    sets()["qing"].erase("bgm_enable");
    q._load_mode_params();
    EXPECT_TRUE(st(q).eff_group->ui().ck_bgm->isChecked());
    EXPECT_FALSE(sets()["qing"].contains("bgm_enable"));
    QGroupBox* ov = st(q).fx_cards[0];
    EXPECT_FALSE(ov->isEnabled());
    EXPECT_EQ(ov->title(), "叠加轨 · 本模式不可用");

    // direct without a set: empty set, greyed box, the direct badge.
    CardWidget& d = built("direct");
    EXPECT_FALSE(sets().contains("direct"));
    EXPECT_EQ(part<QLabel>(d, "lbl_limit")->text(), " 直出 ");
    EXPECT_FALSE(st(d).eff_group->ui().ck_bgm->isEnabled());

    // Greying twice never stacks the suffix; un-greying restores title and opacity.
    q._gray_card(ov, true);
    q._gray_card(ov, true);
    EXPECT_EQ(ov->title(), "叠加轨 · 本模式不可用");
    auto* eff = qobject_cast<QGraphicsOpacityEffect*>(ov->graphicsEffect());
    ASSERT_TRUE(eff);
    EXPECT_DOUBLE_EQ(eff->opacity(), 0.55);
    q._gray_card(ov, false);
    EXPECT_EQ(ov->title(), "叠加轨");
    EXPECT_EQ(ov->graphicsEffect(), nullptr);
    EXPECT_EQ(ov->styleSheet(), q._param_qss(false));
    q._gray_card(ov, true);
    ASSERT_TRUE(qobject_cast<QGraphicsOpacityEffect*>(ov->graphicsEffect()));
    EXPECT_DOUBLE_EQ(qobject_cast<QGraphicsOpacityEffect*>(ov->graphicsEffect())->opacity(), 0.55);
}

TEST_F(CardSets, StateIsAppliedOncePerModeAndCompress)
{
    CardWidget& d = built("direct");
    part<QLabel>(d, "lbl_limit")->setText("x");
    d._load_mode_params();
    EXPECT_EQ(part<QLabel>(d, "lbl_limit")->text(), "x");  // same (mode, compress): nothing restyled
    part<QCheckBox>(d, "ck_compress")->blockSignals(true);
    part<QCheckBox>(d, "ck_compress")->setChecked(true);
    part<QCheckBox>(d, "ck_compress")->blockSignals(false);
    d._load_mode_params();
    EXPECT_EQ(part<QLabel>(d, "lbl_limit")->text(), " 直出 ");
}

TEST_F(CardSets, DirtyStates)
{
    CardWidget& w = built("final");
    QPushButton* apply = st(w).btn_apply_params;
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(apply->text(), "✔ 已应用");
    st(w).eff_group->ui().sp_bri_min->setValue(-0.05);
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(apply->text(), "✔ 应用参数");
    const QString dirty_qss = apply->styleSheet();
    EXPECT_TRUE(dirty_qss.contains("#2a8a74"));
    apply->setStyleSheet("QPushButton { color: red; }");
    st(w).eff_group->ui().sp_bri_min->setValue(-0.06);
    EXPECT_EQ(apply->styleSheet(), "QPushButton { color: red; }");  // only the change from clean to dirty restyles
    // An overlay change saves at once and leaves the button as it is.
    w._load_mode_params();
    EXPECT_EQ(apply->text(), "✔ 已应用");
    OverlayRow* row = st(w).ov_rows[0];
    row->ui().ck_en->setChecked(true);
    EXPECT_EQ(apply->text(), "✔ 已应用");
}

TEST_F(CardSets, CollectIsANewSetWithMirroredMaskAndBorder)
{
    CardWidget& w = built("final");
    sets()["final"]["mask_apply"] = true;
    sets()["final"]["border_apply"] = true;
    sets()["final"]["overlays"] = Json::array({Json{{"dir", "/m/A"}, {"enable", true}},
                                               Json{{"type", "mask"}, {"dir", "/m/M1"}},
                                               Json{{"type", "mask"}, {"dir", "/m/M2"}, {"enable", true}}});
    w._load_mode_params();
    w._add_ov_row();  // no folder: left out
    Json p = w._collect_mode_params();
    ASSERT_EQ(p["overlays"].size(), 3u);
    EXPECT_EQ(p["overlays"][0]["dir"], "/m/A");
    EXPECT_EQ(p["overlays"][2]["dir"], "/m/M2");
    EXPECT_EQ(p["mask_enable"], false);
    EXPECT_EQ(p["mask_dir"], "/m/M1");
    EXPECT_EQ(p["border_enable"], false);
    EXPECT_EQ(p["border_dir"], nullptr);
    EXPECT_FALSE(p.contains("mask_apply"));
    EXPECT_FALSE(p.contains("border_apply"));
    EXPECT_EQ(p["crf"], 25);  // stored keys the editor does not own stay
    EXPECT_EQ(p["bgm_fade"], 0.5);
    // Independent: changing the copy changes neither the window nor the editor.
    p["overlays"].clear();
    p["rate_min"] = 9;
    EXPECT_EQ(w._collect_mode_params()["overlays"].size(), 3u);
    EXPECT_TRUE(sets()["final"]["mask_apply"]);
    // No window: an error for the caller.
    CardWidget& loose = make(Json::object());
    EXPECT_THROW(loose._collect_mode_params(), std::exception);
}

TEST_F(CardSets, ApplyWritesTheWholeMap)
{
    CardWidget& w = built("final");
    st(w).eff_group->ui().sp_rate_min->setValue(0.8);
    st(w).btn_apply_params->click();
    EXPECT_DOUBLE_EQ(sets()["final"]["rate_min"].get<double>(), 0.8);
    const Json f = file();
    EXPECT_EQ(f["final"], sets()["final"]);
    EXPECT_EQ(f["qing"], sets()["qing"]);
    EXPECT_EQ(st(w).lbl_params_state->text(), "去重套模版已更新 ✅（该模式所有卡已同步）");
    EXPECT_EQ(w.status_label()->text(), "去重套模版已更新");
    EXPECT_EQ(w.st_color(), QStringLiteral("#1f6f5c"));
    EXPECT_FALSE(st(w).btn_apply_params->isEnabled());
    EXPECT_EQ(st(w).btn_apply_params->text(), "✔ 已应用");

    // Apply and restore without a window do nothing.
    CardWidget& loose = make(Json::object());
    loose._apply_mode_params();
    answer_boxes([](QMessageBox& b) { click_later(b.button(QMessageBox::Yes)); });
    loose._restore_default_params();
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(CardSets, ApplyIntoAFolderThatRefusesTheFile)
{
    CardWidget& w = built("final");
    ASSERT_TRUE(QDir(base->path()).mkpath("dedup_params.json"));  // the file's place is taken
    st(w).eff_group->ui().sp_rate_min->setValue(0.7);
    st(w).btn_apply_params->click();
    EXPECT_DOUBLE_EQ(sets()["final"]["rate_min"].get<double>(), 0.7);  // the window keeps the new set
    EXPECT_TRUE(w.status_label()->text().startsWith("参数保存失败："));
    EXPECT_EQ(w.st_color(), QStringLiteral("#d64545"));
    EXPECT_EQ(st(w).lbl_params_state->text(), "叠加轨即时生效 · 数值改完点「应用参数」");
    EXPECT_TRUE(st(w).btn_apply_params->isEnabled());  // still pending
    EXPECT_TRUE(log_text().contains("参数保存失败："));

    // The overlay save fails the same way and says so in the log only.
    st(w).ov_rows[0]->ui().ck_en->setChecked(true);
    OverlayRow* row = w._add_ov_row(Json{{"dir", "/m/A"}});
    row->ui().ck_en->setChecked(true);
    EXPECT_EQ(sets()["final"]["overlays"].size(), 1u);
    EXPECT_TRUE(log_text().contains("叠加轨自动保存失败: "));
}

TEST_F(CardSets, RestoreKeepsFoldersAndMusic)
{
    CardWidget& w = built("qing");
    sets()["qing"]["bgm_dir"] = "/music";
    sets()["qing"]["crf"] = 20;
    sets()["qing"]["encoder"] = "libx264";
    sets()["qing"]["rate_min"] = 0.6;
    sets()["qing"]["overlays"] = Json::array({Json{{"dir", "/m/A"}}});
    const Json before = sets()["qing"];

    answer_boxes([](QMessageBox& b) { click_later(b.button(QMessageBox::No)); });
    st(w).btn_restore_params->click();
    EXPECT_EQ(sets()["qing"], before);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith("恢复默认 | 把「清水」模式的效果参数恢复为出厂默认？"));

    answer_boxes([](QMessageBox& b) { click_later(b.button(QMessageBox::Yes)); });
    st(w).btn_restore_params->click();
    const Json& p = sets()["qing"];
    EXPECT_EQ(p["bgm_dir"], "/music");
    EXPECT_EQ(p["overlays"], before["overlays"]);
    EXPECT_EQ(p["crf"], 25);
    EXPECT_EQ(p["encoder"], "auto");
    EXPECT_EQ(p["rate_min"], 0.95);
    for (auto it = dedup::DEFAULT_PARAMS().begin(); it != dedup::DEFAULT_PARAMS().end(); ++it)
        EXPECT_EQ(p[it.key()], it.value()) << it.key();
    EXPECT_EQ(file()["qing"], p);
    EXPECT_EQ(st(w).lbl_params_state->text(), "清水套已恢复出厂默认 ✅");
    EXPECT_EQ(w.status_label()->text(), "清水套已恢复默认");
}

TEST_F(CardSets, OverlaySavesWriteTheModesSet)
{
    CardWidget& w = built("final");
    // A row without a folder saves nothing on its own.
    EXPECT_FALSE(QFile::exists(base->file("dedup_params.json")));
    OverlayRow* mask = w._add_ov_row(Json{{"type", "mask"}, {"dir", "/m/M"}, {"use", ""}});
    EXPECT_EQ(mask->collect()["use"], 0);
    EXPECT_FALSE(QFile::exists(base->file("dedup_params.json")));
    w._add_ov_row(Json{{"type", "border"}, {"dir", "/m/B"}, {"enable", true}, {"use", 3.0}});
    mask->ui().sp_use->setValue(2);  // a row change saves at once
    Json f = file()["final"];
    ASSERT_EQ(f["overlays"].size(), 2u);
    EXPECT_EQ(f["overlays"][0]["use"], 2);
    EXPECT_EQ(f["overlays"][1]["use"], 3);
    EXPECT_EQ(f["mask_enable"], false);  // a disabled mask still names its folder
    EXPECT_EQ(f["mask_dir"], "/m/M");
    EXPECT_EQ(f["border_enable"], true);
    EXPECT_EQ(f["border_dir"], "/m/B");
    EXPECT_EQ(f["rate_min"], 0.95);  // the rest comes from the window's set

    // Removing every row leaves one empty row and an empty list.
    for (OverlayRow* r : QList<OverlayRow*>(st(w).ov_rows))
        w._del_row(r);
    f = file()["final"];
    EXPECT_EQ(f["overlays"], Json::array());
    EXPECT_EQ(f["mask_dir"], nullptr);
    EXPECT_EQ(f["border_enable"], false);
    EXPECT_EQ(st(w).ov_rows.size(), 1);

    // Torn down: an overlay save does nothing.
    w.set_param_scope(false);
    sets()["final"]["overlays"] = Json::array({Json{{"dir", "/keep"}}});
    w._save_ov_now();
    EXPECT_EQ(sets()["final"]["overlays"][0]["dir"], "/keep");
}

TEST_F(CardSets, MusicSavesIntoItsModeOnly)
{
    CardWidget& w = built("qing");
    const Json final_before = sets()["final"];
    st(w).eff_group->ui().sp_bgm_vol->setValue(0.3);
    EXPECT_DOUBLE_EQ(sets()["qing"]["bgm_volume"].get<double>(), 0.3);
    EXPECT_DOUBLE_EQ(file()["qing"]["bgm_volume"].get<double>(), 0.3);
    EXPECT_EQ(sets()["final"], final_before);
    EXPECT_EQ(file()["final"], final_before);
    EXPECT_EQ(sets()["qing"]["rate_min"], 0.95);  // the unapplied effects are not part of a music save

    // While the editor is loaded nothing is saved, though the controls fire.
    QFile::remove(base->file("dedup_params.json"));
    sets()["qing"]["bgm_volume"] = 0.9;
    sets()["qing"]["bgm_enable"] = false;
    w._load_mode_params();
    EXPECT_DOUBLE_EQ(st(w).eff_group->ui().sp_bgm_vol->value(), 0.9);
    EXPECT_FALSE(QFile::exists(base->file("dedup_params.json")));
}
