// The effect-parameter area of a card editor: built in the dedup block, torn
// down elsewhere, with the music row that stays in every block.
#include "card_test_support.h"
#include "ui/app/app_access.h"

#include "ui/effects/effect_param_group.h"
#include "ui/effects/overlay_row.h"

#include <QGroupBox>
#include <QLayout>

using namespace ovx;
using namespace ovx::test;

namespace {

class CardArea : public CardTest {
protected:
    static CardWidgetProbe::SettingsState& st(CardWidget& w) { return CardWidgetProbe::settings(w); }
    // What the music row holds: its widgets in order.
    static QList<QWidget*> music_row(CardWidget& w)
    {
        QList<QWidget*> out;
        auto* lay = part<QWidget>(w, "_bgm_inline")->layout();
        for (int i = 0; i < lay->count(); ++i)
            if (QWidget* x = lay->itemAt(i)->widget())
                out << x;
        return out;
    }
    static void drain()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(CardArea, ScopeTransitions)
{
    // Each step: the scope asked for, then what the editor holds.
    struct Step {
        const char* label;
        bool full;
        bool built;
        bool host_hidden;
    } steps[] = {
        {"never scoped -> reduced", false, false, true},
        {"reduced -> reduced", false, false, true},
        {"reduced -> full", true, true, false},
        {"full -> full", true, true, false},
        {"full -> reduced", false, false, true},
        {"reduced -> full again", true, true, false},
    };
    CardWidget& w = make(Json{{"dedup_mode", "final"}});
    EXPECT_FALSE(st(w).param_area_built);
    EXPECT_FALSE(st(w).bgm_ready);
    EXPECT_TRUE(st(w).eff_group.isNull());
    int gen = CardWidgetProbe::fit_gen(w);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        QPointer<EffectParamGroup> before = st(w).eff_group;
        w.set_param_scope(s.full);
        drain();
        EXPECT_EQ(CardWidgetProbe::fit_gen(w), ++gen);
        EXPECT_EQ(st(w).param_area_built, s.built);
        EXPECT_TRUE(st(w).bgm_ready);
        EXPECT_EQ(part<QWidget>(w, "param_host")->isHidden(), s.host_hidden);
        ASSERT_FALSE(st(w).eff_group.isNull());
        // One title and the seven music controls of the current effect editor.
        const QList<QWidget*> row = music_row(w);
        ASSERT_EQ(row.size(), 8);
        EXPECT_EQ(row[0]->objectName(), "_bgm_title");
        EXPECT_EQ(qobject_cast<QLabel*>(row[0])->text(), "BGM");
        const EffectParamGroup::Ui& ui = st(w).eff_group->ui();
        EXPECT_EQ(row.mid(1), (QList<QWidget*>{ui.ck_bgm, ui.lbl_bgm_vol, ui.sp_bgm_vol, ui.ck_bgm_replace,
                                               ui.lbl_bgm_dir, ui.btn_bgm_file, ui.btn_bgm_dir}));
        for (QWidget* x : row)
            EXPECT_FALSE(x->isHidden()) << x->objectName().toStdString();
        EXPECT_TRUE(ui.bgm_box->isHidden());
        EXPECT_EQ(ui.lbl_bgm_dir->maximumWidth(), 150);
        if (s.built) {
            EXPECT_TRUE(st(w).eff_card->isAncestorOf(st(w).eff_group));
            EXPECT_TRUE(st(w).ov_rows.isEmpty());  // building loads nothing
            // A rebuild replaces the kept editor; a second full switch keeps it.
            if (QString(s.label) == "reduced -> full" || QString(s.label) == "reduced -> full again")
                EXPECT_TRUE(before.isNull());
            else
                EXPECT_EQ(before, st(w).eff_group);
        } else {
            EXPECT_TRUE(st(w).eff_group->isHidden());
            EXPECT_EQ(st(w).eff_group->parentWidget(), part<QWidget>(w, "_bgm_inline"));
            EXPECT_EQ(st(w).btn_add_ov, nullptr);
            EXPECT_EQ(st(w).btn_apply_params, nullptr);
            EXPECT_EQ(st(w).btn_restore_params, nullptr);
            EXPECT_EQ(st(w).lbl_params_state, nullptr);
            EXPECT_EQ(st(w).eff_card, nullptr);
            EXPECT_TRUE(st(w).ov_rows.isEmpty());
            EXPECT_TRUE(st(w).fx_cards.isEmpty());
            EXPECT_EQ(w.findChildren<QGroupBox*>(QStringLiteral("_ov_card")).size(), 0);
        }
    }
}

TEST_F(CardArea, BuiltAreaLooksAndHooks)
{
    CardWidget& w = make(Json{{"dedup_mode", "final"}});
    w.set_param_scope(true);
    EXPECT_EQ(st(w).btn_apply_params->text(), "✔ 应用参数");  // as built, before any load
    w._load_mode_params();
    QGroupBox* ov = st(w).fx_cards.value(0);
    QGroupBox* eff = st(w).eff_card;
    ASSERT_TRUE(ov && eff);
    EXPECT_EQ(ov->title(), "叠加轨");
    EXPECT_EQ(eff->title(), "画面效果");
    EXPECT_EQ(ov->minimumHeight(), ov->maximumHeight());
    EXPECT_EQ(ov->maximumHeight(), eff->maximumHeight());
    EXPECT_GE(ov->maximumHeight(), 216);
    EXPECT_EQ(st(w).btn_apply_params->text(), "✔ 已应用");  // the first load made it clean
    EXPECT_EQ(st(w).lbl_params_state->text(), "叠加轨即时生效 · 数值改完点「应用参数」");
    EXPECT_EQ(w._param_qss(false),
              "QGroupBox { color: #1f6f5c; background: transparent; border: 2px solid #dcd3ba; border-radius: 10px; "
              "margin-top: 13px; padding-top: 6px; font-size: 13px; font-weight: 700; }QGroupBox::title { "
              "subcontrol-origin: margin; left: 10px; padding: 0 6px; background: transparent; }");
    EXPECT_EQ(w._param_qss(true),
              "QGroupBox { color: #6e6a5e; background: #e8e2d2; border: 2px solid #c9c0a6; border-radius: 10px; "
              "margin-top: 13px; padding-top: 6px; font-size: 13px; font-weight: 700; }QGroupBox::title { "
              "subcontrol-origin: margin; left: 10px; padding: 0 6px; background: #e8e2d2; }");

    // "+" adds rows below the button; deleting leaves at least one.
    st(w).btn_add_ov->click();
    ASSERT_EQ(st(w).ov_rows.size(), 2);
    w._del_row(st(w).ov_rows[0]);
    EXPECT_EQ(st(w).ov_rows.size(), 1);
    OverlayRow* last = st(w).ov_rows[0];
    w._del_row(last);
    ASSERT_EQ(st(w).ov_rows.size(), 1);
    EXPECT_NE(st(w).ov_rows[0], last);
    // A row no longer listed: nothing removed, still one row.
    w._del_ov_row(last);
    EXPECT_EQ(st(w).ov_rows.size(), 1);

    // An effect edit marks the area dirty and runs the change hook.
    const int hooks = CardWidgetProbe::hook_runs(w);
    st(w).eff_group->ui().ck_grid->toggle();
    EXPECT_TRUE(st(w).params_dirty);
    EXPECT_EQ(st(w).btn_apply_params->text(), "✔ 应用参数");
    EXPECT_GT(CardWidgetProbe::hook_runs(w), hooks);
}

TEST_F(CardArea, TeardownKeepsMusicAndDropsUnappliedEffects)
{
    CardWidget& w = make_in_window(Json{{"dedup_mode", "final"}});
    w.set_param_scope(true);
    w._load_mode_params();
    st(w).eff_group->ui().sp_rate_min->setValue(0.5);  // edited, never applied
    w.set_param_scope(false);
    drain();
    // The change hook makes no overlay row while the area is down.
    part<QSpinBox>(w, "sp_count")->setValue(7);
    EXPECT_TRUE(st(w).ov_rows.isEmpty());
    // The music row still saves, through the hidden effect editor.
    st(w).eff_group->ui().ck_bgm->setChecked(true);
    EXPECT_EQ(AppAccess::state(*win).run.global_dedup_params["final"]["bgm_enable"], true);
    EXPECT_TRUE(st(w).params_dirty);  // the music box is an effect-editor change as well

    w.set_param_scope(true);
    w._load_mode_params();
    EXPECT_NE(st(w).eff_group->ui().sp_rate_min->value(), 0.5);
    EXPECT_TRUE(st(w).eff_group->ui().ck_bgm->isChecked());
    EXPECT_FALSE(st(w).params_dirty);
}
