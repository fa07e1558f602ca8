// The effect editor follows the card's mode: "direct" and "qing" outputs get no
// picture effects, "direct" no music either. Unticking happens with the
// signals blocked so that switching modes never rewrites the stored set.
#include "ui/effects/effect_param_group.h"

#include "common/threads.h"
#include "ui/common/theme.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace ovx {

namespace {

void untick_quietly(QCheckBox* ck)
{
    quietly([ck] {
        const bool was = ck->blockSignals(true);
        ck->setChecked(false);
        ck->blockSignals(was);
    });
}

}  // namespace

void EffectParamGroup::_gray_widget(QWidget* w, bool gray)
{
    quietly([w, gray] {
        const QString grey = QStringLiteral("#b3ac9a");
        if (qobject_cast<QSpinBox*>(w) || qobject_cast<QDoubleSpinBox*>(w)) {
            w->setStyleSheet(QStringLiteral("background: ") + th("input_bg") + QStringLiteral("; color: ") +
                             (gray ? grey : th("text_main")) + QStringLiteral("; border: 1px solid ") +
                             th("input_border") + QStringLiteral(";"));
        } else if (qobject_cast<QLabel*>(w)) {
            w->setStyleSheet(QStringLiteral("color: ") + (gray ? grey : th("text_dim")) +
                             QStringLiteral("; font-size: 12px; background: transparent; border: none;"));
        } else {
            w->setStyleSheet(QStringLiteral("color: ") + (gray ? grey : th("text_main")) +
                             QStringLiteral("; font-size: 12px;"));
        }
    });
}

void EffectParamGroup::set_param_state(const QString& mode)
{
    const Ui& u = ui_;
    QList<QWidget*> effect;
    for (QWidget* w : std::as_const(_all_eff))
        effect << w;
    for (QWidget* w : std::as_const(_all_eff_spins))
        effect << w;
    for (QWidget* w : std::as_const(_row_labels))
        effect << w;

    if (mode == QLatin1String("direct") || mode == QLatin1String("qing")) {
        for (QWidget* w : effect) {
            w->setEnabled(false);
            _gray_widget(w, true);
        }
        for (QCheckBox* ck : std::as_const(_all_eff))
            untick_quietly(ck);
    } else {
        for (QWidget* w : effect) {
            w->setEnabled(true);
            _gray_widget(w, false);
        }
    }

    const bool music_on = mode != QLatin1String("direct");
    for (QWidget* w : std::as_const(_bgm_widgets))
        w->setEnabled(music_on);
    if (!music_on)
        untick_quietly(u.ck_bgm);
    _gray_widget(u.ck_bgm, !music_on);
    _gray_widget(u.sp_bgm_vol, !music_on);
    _gray_widget(u.ck_bgm_replace, !music_on);

    u.lbl_bgm_vol->setStyleSheet(QStringLiteral("color: ") + th("text_mid") +
                                 QStringLiteral("; font-size: 10px; background: transparent; border: none;"));
    u.lbl_bgm_dir->setStyleSheet(QStringLiteral("color: ") + th("text_mid") + QStringLiteral("; font-size: 10px;"));
    u.btn_bgm_single->setStyleSheet(QString());
    u.btn_bgm_dirpick->setStyleSheet(QString());
}

QList<QWidget*> EffectParamGroup::detach_bgm()
{
    _bgm_detached = true;
    const Ui& u = ui_;
    const QList<QWidget*> order{u.ck_bgm,         u.lbl_bgm_vol, u.sp_bgm_vol, u.ck_bgm_replace,
                                u.lbl_bgm_dir,    u.btn_bgm_file, u.btn_bgm_dir};
    for (QWidget* w : order)
        quietly([w] { w->hide(); });
    return order;
}

}  // namespace ovx
