#pragma once
// The editor of one mode's random variation ranges (speed, picture adjustments,
// denoise, sharpen, frame drops, grid, frame, mosaic, glow) and of the mode's
// background music. The card editor loads a mode's stored set into it, lays
// what it collects over that set, and listens to its two signals.
//
// Wiring (card editor): make one editor without parent for the effect box;
// connect changed to the change hook and bgm_changed to the music save (which
// does nothing while a load runs); call detach_bgm() and move the seven
// controls it returns into the card's own music row, then hide ui().bgm_box;
// load(stored set of the mode) and set_param_state(mode) whenever the mode's
// set is (re)loaded; mode_params_from() (mode_params.h) gives the set to store
// and to preview.
//
// One class, one file per concern: effect_param_group.cpp (building),
// effect_params_io.cpp (load / collect), effect_mode_state.cpp (mode state,
// greying, taking the music controls out), bgm_selector.cpp (music pickers and
// label).

#include "common/json.h"
#include "ui/widgets/widgets.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;

namespace ovx {

class EffectParamGroup : public QWidget {
    Q_OBJECT
public:
    // The controls, under the names the card editor and the tests use.
    struct Ui {
        QGridLayout* lay = nullptr;
        QFrame* vline = nullptr;
        // Ranged lines (left block).
        QCheckBox* ck_rate = nullptr;
        QCheckBox* ck_bri = nullptr;
        QCheckBox* ck_con = nullptr;
        QCheckBox* ck_sat = nullptr;
        QCheckBox* ck_den = nullptr;
        QCheckBox* ck_shp = nullptr;
        QCheckBox* ck_step = nullptr;
        SafeDoubleSpinBox* sp_rate_min = nullptr;
        SafeDoubleSpinBox* sp_rate_max = nullptr;
        SafeDoubleSpinBox* sp_bri_min = nullptr;
        SafeDoubleSpinBox* sp_bri_max = nullptr;
        SafeDoubleSpinBox* sp_con_min = nullptr;
        SafeDoubleSpinBox* sp_con_max = nullptr;
        SafeDoubleSpinBox* sp_sat_min = nullptr;
        SafeDoubleSpinBox* sp_sat_max = nullptr;
        SafeDoubleSpinBox* sp_den_min = nullptr;
        SafeDoubleSpinBox* sp_den_max = nullptr;
        SafeDoubleSpinBox* sp_shp_min = nullptr;
        SafeDoubleSpinBox* sp_shp_max = nullptr;
        SafeDoubleSpinBox* sp_step_min = nullptr;
        SafeDoubleSpinBox* sp_step_max = nullptr;
        // Switched lines (right block).
        QCheckBox* ck_grid = nullptr;
        QCheckBox* ck_box = nullptr;
        QCheckBox* ck_mosaic = nullptr;
        QCheckBox* ck_glow = nullptr;
        SafeDoubleSpinBox* sp_grid_w = nullptr;
        SafeDoubleSpinBox* sp_grid_h = nullptr;
        SafeDoubleSpinBox* sp_grid_t = nullptr;  // never shown: carries grid_t from load to collect
        SafeDoubleSpinBox* sp_grid_a = nullptr;
        SafeDoubleSpinBox* sp_box_w = nullptr;
        SafeDoubleSpinBox* sp_box_a = nullptr;
        SafeDoubleSpinBox* sp_mosaic = nullptr;
        SafeDoubleSpinBox* sp_glow = nullptr;
        // Background music.
        QCheckBox* ck_bgm = nullptr;
        SafeDoubleSpinBox* sp_bgm_vol = nullptr;
        QCheckBox* ck_bgm_replace = nullptr;
        QLabel* lbl_bgm_vol = nullptr;
        QLabel* lbl_bgm_dir = nullptr;
        QPushButton* btn_bgm_file = nullptr;
        QPushButton* btn_bgm_dir = nullptr;
        QPushButton* btn_bgm_single = nullptr;   // the same button as btn_bgm_file
        QPushButton* btn_bgm_dirpick = nullptr;  // the same button as btn_bgm_dir
        QGroupBox* bgm_box = nullptr;
        QGridLayout* sub = nullptr;
    };

    explicit EffectParamGroup(QWidget* parent = nullptr);

    const Ui& ui() const { return ui_; }

    // Fills every control and the two music fields from a mode's parameter set;
    // a missing or unreadable value takes the key's fallback. Blocks no signals.
    void load(const Json& p);
    // The 34 keys the editor owns, in their fixed order.
    Json collect() const;

    // Greys and unticks the effect lines in "direct" and "qing", the music
    // controls in "direct"; any other mode enables everything.
    void set_param_state(const QString& mode);
    // Hides the seven music controls and returns them in this order: ck_bgm,
    // lbl_bgm_vol, sp_bgm_vol, ck_bgm_replace, lbl_bgm_dir, btn_bgm_file,
    // btn_bgm_dir. The card editor re-parents them into a row of its own; they
    // keep every connection to this editor.
    QList<QWidget*> detach_bgm();
    bool bgm_detached() const { return _bgm_detached; }

    // Music pickers (the two buttons) and the label refresh.
    void _pick_bgm_file();
    void _pick_bgm_dir();
    void _set_bgm_label();

    // The chosen single music file (none when none is chosen) and folder.
    const std::optional<QString>& bgm_file() const { return _bgm_file; }
    const QString& bgm_dir() const { return _bgm_dir; }

    // Member lists the mode state walks.
    const QList<QLabel*>& row_labels() const { return _row_labels; }
    const QList<QCheckBox*>& all_eff() const { return _all_eff; }
    const QList<SafeDoubleSpinBox*>& all_eff_spins() const { return _all_eff_spins; }
    const QList<QWidget*>& bgm_widgets() const { return _bgm_widgets; }

    // Row builders (one spin box; a "～" pair; one grid line; a line's enabling).
    static SafeDoubleSpinBox* _sp(const QString& label, double lo, double hi, double step, int dec = 3,
                                  double dflt = 0.0);
    static QWidget* _pair(QWidget* a, QWidget* b);
    QLabel* _grow(QGridLayout* grid, int r, QCheckBox* ck, const QString& name, const QList<QWidget*>& widgets,
                  int cbase = 0);
    static void _toggle_row(const QList<QWidget*>& boxes, bool on);

    // Paints one control greyed or normal (style sheet only).
    static void _gray_widget(QWidget* w, bool gray);

Q_SIGNALS:
    void changed();
    void bgm_changed();

private:
    void _build();

    Ui ui_;
    std::optional<QString> _bgm_file;
    QString _bgm_dir;
    bool _bgm_detached = false;
    QList<QLabel*> _row_labels;
    QList<QCheckBox*> _all_eff;
    QList<SafeDoubleSpinBox*> _all_eff_spins;
    QList<QWidget*> _bgm_widgets;
};

}  // namespace ovx
