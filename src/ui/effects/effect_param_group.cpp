// Building the effect editor: the row builders, every control with its range,
// step, decimals and starting value, the grid places, and the change signals,
// which are wired last so that building the editor never saves anything.
#include "ui/effects/effect_param_group.h"

#include "common/threads.h"
#include "ui/common/theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace ovx {

EffectParamGroup::EffectParamGroup(QWidget* parent) : QWidget(parent)
{
    _bgm_file.reset();
    _bgm_dir.clear();
    _build();
}

SafeDoubleSpinBox* EffectParamGroup::_sp(const QString& /*label*/, double lo, double hi, double step, int dec,
                                         double dflt)
{
    auto* s = new SafeDoubleSpinBox;
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setDecimals(dec);
    s->setValue(dflt);
    s->setMinimumWidth(48);
    s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return s;
}

QWidget* EffectParamGroup::_pair(QWidget* a, QWidget* b)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(2);
    auto* sep = new QLabel(QStringLiteral("～"));
    sep->setAlignment(Qt::AlignCenter);
    sep->setFixedWidth(14);
    sep->setStyleSheet(QStringLiteral("color: #2c2a24; font-size: 13px; background: transparent; border: none;"));
    h->addWidget(a);
    h->addWidget(sep);
    h->addWidget(b);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return w;
}

QLabel* EffectParamGroup::_grow(QGridLayout* grid, int r, QCheckBox* ck, const QString& name,
                                const QList<QWidget*>& widgets, int cbase)
{
    grid->addWidget(ck, r, cbase);
    auto* lbl = new QLabel(name);
    lbl->setStyleSheet(QStringLiteral("color: ") + th("text_main") +
                       QStringLiteral("; font-size: 12px; background: transparent; border: none;"));
    grid->addWidget(lbl, r, cbase + 1);
    _row_labels.append(lbl);
    int c = cbase + 2;
    for (QWidget* w : widgets)
        grid->addWidget(w, r, c++);
    return lbl;
}

void EffectParamGroup::_toggle_row(const QList<QWidget*>& boxes, bool on)
{
    for (QWidget* w : boxes)
        w->setEnabled(on);
}

void EffectParamGroup::_build()
{
    Ui& u = ui_;

    // 1. Main grid.
    u.lay = new QGridLayout(this);
    u.lay->setContentsMargins(6, 4, 6, 4);
    u.lay->setSpacing(3);
    _row_labels.clear();
    u.lay->setColumnMinimumWidth(0, 20);
    u.lay->setColumnMinimumWidth(5, 20);
    u.lay->setColumnMinimumWidth(1, 56);
    u.lay->setColumnMinimumWidth(6, 56);

    // 2. Separator between the two blocks.
    u.vline = new QFrame;
    u.vline->setFrameShape(QFrame::VLine);
    u.vline->setStyleSheet(QStringLiteral("color: ") + th("card_border") + QStringLiteral("; background: ") +
                           th("card_border") + QStringLiteral("; max-width: 1px;"));
    u.lay->addWidget(u.vline, 0, 4, 7, 1);

    // 3. Left block: seven ranged lines, each a tick and a min～max pair.
    struct Left {
        QCheckBox** ck;
        bool ticked;
        const char* name;
        SafeDoubleSpinBox** lo;
        SafeDoubleSpinBox** hi;
        double min, max, step;
        int dec;
        double start_lo, start_hi;
    };
    const Left left[] = {
        {&u.ck_rate, true, "变速", &u.sp_rate_min, &u.sp_rate_max, 0.5, 1.5, 0.01, 3, 0.95, 1.05},
        {&u.ck_bri, true, "亮度", &u.sp_bri_min, &u.sp_bri_max, -0.5, 0.5, 0.01, 3, -0.08, -0.02},
        {&u.ck_con, true, "对比", &u.sp_con_min, &u.sp_con_max, -0.5, 0.5, 0.01, 3, -0.08, 0.08},
        {&u.ck_sat, true, "饱和", &u.sp_sat_min, &u.sp_sat_max, -0.5, 0.5, 0.01, 3, -0.08, 0.08},
        {&u.ck_den, false, "降噪", &u.sp_den_min, &u.sp_den_max, 0.0, 5.0, 0.1, 1, 0.5, 1.5},
        {&u.ck_shp, true, "锐化", &u.sp_shp_min, &u.sp_shp_max, 0.0, 3.0, 0.1, 1, 0.2, 0.8},
        {&u.ck_step, true, "删帧", &u.sp_step_min, &u.sp_step_max, 3.0, 60.0, 1.0, 0, 5.0, 15.0},
    };
    int row = 0;
    for (const Left& l : left) {
        auto* ck = new QCheckBox;
        ck->setChecked(l.ticked);
        *l.ck = ck;
        *l.lo = _sp({}, l.min, l.max, l.step, l.dec, l.start_lo);
        *l.hi = _sp({}, l.min, l.max, l.step, l.dec, l.start_hi);
        const QList<QWidget*> boxes{*l.lo, *l.hi};
        connect(ck, &QCheckBox::toggled, this,
                [boxes](bool on) { run_guarded(QStringLiteral("effect line toggle"), [&] { _toggle_row(boxes, on); }); });
        _grow(u.lay, row++, ck, QString::fromUtf8(l.name), {_pair(*l.lo, *l.hi)});
    }

    // 4. The frame-drop range cannot be inverted by editing.
    connect(u.sp_step_min, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (ui_.sp_step_max->value() < v)
            ui_.sp_step_max->setValue(v);
    });
    connect(u.sp_step_max, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (ui_.sp_step_min->value() > v)
            ui_.sp_step_min->setValue(v);
    });

    // 5. Right block: four switched lines (their ticks enable nothing).
    u.ck_grid = new QCheckBox;
    u.sp_grid_w = _sp({}, 2, 60, 1, 0, 9);
    u.sp_grid_h = _sp({}, 2, 60, 1, 0, 9);
    u.sp_grid_t = _sp({}, 1, 10, 1, 0, 1);
    u.sp_grid_a = _sp({}, 0.01, 1.0, 0.01, 2, 0.05);
    _grow(u.lay, 0, u.ck_grid, QStringLiteral("网格"), {u.sp_grid_w, u.sp_grid_h, u.sp_grid_a}, 5);
    // Never laid out: a hidden child that dies with the editor.
    u.sp_grid_t->setParent(this);
    u.sp_grid_t->hide();

    u.ck_box = new QCheckBox;
    u.sp_box_w = _sp({}, 1, 20, 1, 0, 2);
    u.sp_box_a = _sp({}, 0.01, 1.0, 0.01, 2, 0.05);
    _grow(u.lay, 1, u.ck_box, QStringLiteral("边框"), {u.sp_box_w, u.sp_box_a}, 5);

    u.ck_mosaic = new QCheckBox;
    u.sp_mosaic = _sp({}, 2, 60, 1, 0, 8);
    _grow(u.lay, 2, u.ck_mosaic, QStringLiteral("马赛克"), {u.sp_mosaic}, 5);

    u.ck_glow = new QCheckBox;
    u.sp_glow = _sp({}, 1, 50, 1, 0, 8);
    _grow(u.lay, 3, u.ck_glow, QStringLiteral("光晕"), {u.sp_glow}, 5);

    // 6. Background music block.
    u.ck_bgm = new QCheckBox;
    u.ck_bgm->setChecked(false);
    u.sp_bgm_vol = new SafeDoubleSpinBox;
    u.sp_bgm_vol->setRange(0.01, 1.0);
    u.sp_bgm_vol->setSingleStep(0.05);
    u.sp_bgm_vol->setDecimals(2);
    u.sp_bgm_vol->setValue(0.7);
    u.sp_bgm_vol->setFixedWidth(60);
    u.ck_bgm_replace = new QCheckBox(QStringLiteral("替换原声"));
    u.ck_bgm_replace->setChecked(false);
    u.lbl_bgm_vol = new QLabel(QStringLiteral("音量"));
    u.lbl_bgm_vol->setStyleSheet(QStringLiteral("color: ") + th("text_mid") +
                                 QStringLiteral("; font-size: 10px; background: transparent; border: none;"));
    // The music's folder or file name: one line, elided in the middle, the
    // whole of it in the tool tip (the card editor gives it 150 px at most).
    u.lbl_bgm_dir = new ElidedLabel(QStringLiteral("未选择（选目录或单曲）"));
    u.lbl_bgm_dir->setStyleSheet(QStringLiteral("color: ") + th("text_mid") + QStringLiteral("; font-size: 10px;"));
    u.btn_bgm_file = new QPushButton(QStringLiteral("选单曲"));
    u.btn_bgm_file->setFixedWidth(52);
    u.btn_bgm_dir = new QPushButton(QStringLiteral("选目录"));
    u.btn_bgm_dir->setFixedWidth(52);
    connect(u.btn_bgm_file, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("_pick_bgm_file"), [this] { _pick_bgm_file(); }); });
    connect(u.btn_bgm_dir, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("_pick_bgm_dir"), [this] { _pick_bgm_dir(); }); });

    u.bgm_box = new QGroupBox(QStringLiteral("BGM"));
    const QString green = th("green");
    u.bgm_box->setStyleSheet(QStringLiteral("QGroupBox { color: ") + green +
                             QStringLiteral("; font-size: 12px; font-weight: bold; border: 1px solid ") + green +
                             QStringLiteral("; border-radius: 6px; margin-top: 7px; background: #eef4ec; }"
                                            "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"));
    u.sub = new QGridLayout(u.bgm_box);
    u.sub->setContentsMargins(10, 3, 10, 8);
    u.sub->setHorizontalSpacing(6);
    u.sub->setVerticalSpacing(6);
    u.sub->addWidget(u.ck_bgm, 0, 0);
    u.sub->addWidget(u.lbl_bgm_vol, 0, 2);
    u.sub->addWidget(u.sp_bgm_vol, 0, 3);
    u.sub->addWidget(u.ck_bgm_replace, 0, 4);
    u.sub->addWidget(u.lbl_bgm_dir, 1, 0, 1, 3);
    u.sub->addWidget(u.btn_bgm_file, 1, 3, 1, 1);
    u.sub->addWidget(u.btn_bgm_dir, 1, 4, 1, 1);
    u.sub->setColumnStretch(1, 1);
    u.sub->setRowStretch(0, 1);
    u.sub->setRowStretch(1, 1);
    u.lay->addWidget(u.bgm_box, 4, 5, 3, 5);

    // 7. Second names and the member lists.
    u.btn_bgm_single = u.btn_bgm_file;
    u.btn_bgm_dirpick = u.btn_bgm_dir;
    _bgm_widgets = {u.ck_bgm, u.sp_bgm_vol, u.ck_bgm_replace, u.lbl_bgm_vol,
                    u.lbl_bgm_dir, u.btn_bgm_single, u.btn_bgm_dirpick};
    _all_eff = {u.ck_rate, u.ck_bri, u.ck_con, u.ck_sat, u.ck_den, u.ck_shp,
                u.ck_step, u.ck_grid, u.ck_box, u.ck_mosaic, u.ck_glow};
    _all_eff_spins = {u.sp_rate_min, u.sp_rate_max, u.sp_bri_min, u.sp_bri_max, u.sp_con_min, u.sp_con_max,
                      u.sp_sat_min,  u.sp_sat_max,  u.sp_den_min, u.sp_den_max, u.sp_shp_min, u.sp_shp_max,
                      u.sp_step_min, u.sp_step_max, u.sp_grid_w,  u.sp_grid_h,  u.sp_grid_t,  u.sp_grid_a,
                      u.sp_box_w,    u.sp_box_a,    u.sp_mosaic,  u.sp_glow};

    // 8. Spare space gathers below and to the right.
    u.lay->setRowStretch(7, 1);
    u.lay->setColumnStretch(10, 1);

    // 9. Change notification, wired after every starting value is in place.
    auto wire = [this](QWidget* w, void (EffectParamGroup::*sig)()) {
        auto emit_it = [this, sig](auto&&...) {
            run_guarded(QStringLiteral("effect editor signal"), [this, sig] { Q_EMIT(this->*sig)(); });
        };
        if (auto* ck = qobject_cast<QCheckBox*>(w))
            connect(ck, &QCheckBox::toggled, this, emit_it);
        else if (auto* sp = qobject_cast<QDoubleSpinBox*>(w))
            connect(sp, &QDoubleSpinBox::valueChanged, this, emit_it);
    };
    for (QWidget* w : std::as_const(_all_eff))
        wire(w, &EffectParamGroup::changed);
    for (QWidget* w : std::as_const(_all_eff_spins))
        wire(w, &EffectParamGroup::changed);
    for (QWidget* w : std::as_const(_bgm_widgets))
        wire(w, &EffectParamGroup::changed);
    for (QWidget* w : std::as_const(_bgm_widgets))
        wire(w, &EffectParamGroup::bgm_changed);

    // 10. No tool tips on the effect controls.
    for (QWidget* w : std::as_const(_all_eff))
        w->setToolTip(QString());
    for (QWidget* w : std::as_const(_all_eff_spins))
        w->setToolTip(QString());
}

}  // namespace ovx
