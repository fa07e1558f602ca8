#pragma once
// One overlay source of a mode: a folder of stickers, a frame sequence, one
// picture, moving overlays or a folder of ".cube" colour tables, with its
// opacity (the colour-table strength for ".cube"), daily use limit per item and
// keying. Every edit asks the host to save the mode's overlay list at once;
// building a row never saves.
//
// Wiring (card editor): the card editor is the OverlayRowHost; it builds one
// row per overlay entry of the mode (new OverlayRow(this, entry)), keeps them
// in row order, and calls _refresh_dir_label() of each after a run changed
// today's use counts.

#include "common/json.h"
#include "ui/widgets/widgets.h"

#include <QString>
#include <QWidget>

class QAction;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;

namespace ovx {

class OverlayRow;

// What a row needs of the editor that holds it (the card editor).
class OverlayRowHost {
public:
    virtual ~OverlayRowHost() = default;
    // Removes and destroys the row, then saves.
    virtual void _del_row(OverlayRow* row) = 0;
    // Stores the rows' collect() results (in row order, nulls dropped) as the
    // current mode's overlays and writes the parameter file.
    virtual void _save_ov_now() = 0;

    // The folder last chosen in any row's dialog: the next dialog starts there.
    // Shared by the rows of one host, memory only.
    QString _last_ov_dir;
};

class OverlayRow : public QWidget {
    Q_OBJECT
public:
    struct Ui {
        QHBoxLayout* lay = nullptr;
        QCheckBox* ck_en = nullptr;
        QLabel* lbl_dir = nullptr;
        QPushButton* btn_pick = nullptr;
        QMenu* pick_menu = nullptr;
        QAction* act_dir = nullptr;   // "选目录…"
        QAction* act_file = nullptr;  // "选单张图片…"
        QLabel* lbl_alpha = nullptr;
        SafeDoubleSpinBox* sp_alpha = nullptr;
        QLabel* lbl_use = nullptr;
        SafeSpinBox* sp_use = nullptr;
        SafeComboBox* cb_key = nullptr;
        QPushButton* btn_del = nullptr;
    };

    // `data`: an overlay spec (null or {} give an empty row). A non-numeric
    // alpha_min reads as 0.9 instead of failing the row.
    explicit OverlayRow(OverlayRowHost* panel, const Json& data = nullptr, QWidget* parent = nullptr);

    const Ui& ui() const { return ui_; }
    const QString& type() const { return _type; }
    const QString& dir() const { return _dir; }

    // The row's overlay spec (type, dir, use, enable, alpha_min, alpha_max,
    // key_mode, minvert), or null when no source is chosen.
    Json collect() const;

    // Label text, tool tip and whether the use limit applies (not for a single
    // picture or a frame sequence).
    void _refresh_dir_label();
    // Asks the host to save now; its failure never reaches the row.
    void _refresh();
    // The two menu actions.
    void _pick();
    void _pick_file();

private:
    OverlayRowHost* _panel;
    QString _type;
    QString _dir;
    Ui ui_;
};

}  // namespace ovx
