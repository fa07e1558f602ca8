#pragma once
// The interface's one colour theme and the style sheets built from it: the
// application-wide sheet (with the drawn check picture), the combo and popup
// menu looks, and the pointing-hand cursor on enabled push buttons.

#include <QMap>
#include <QObject>
#include <QString>

class QApplication;
class QComboBox;
class QMenu;
class QWidget;

namespace ovx {

// Role key -> colour ("#rrggbb"); 21 fixed keys, never changed after start.
const QMap<QString, QString>& TH();
// One colour of the theme ("" for an unknown key).
QString th(const char* key);

// Name of the per-combo text colour that style_combo stores (a dynamic
// property) and StyleCombo paints with.
inline constexpr const char* TXT_COLOR_PROP = "_txt_color";

// The application-wide style sheet. Draws the check picture first when it is
// missing; nothing is cached.
QString _global_qss();
// The main window's sheet: its base rule (the frame colour behind every plain
// widget, the main text colour), then the application-wide sheet. Dialogs and
// boxes opened over the window take the base rule too, except the insides of
// faces marked with keep_own_look: there it stops, so that their own colours
// show without bands of the frame colour behind every label.
QString window_qss();
// Marks a dialog or floating box that brings a look of its own (a property the
// window's sheet reads). Call it before the face is first shown.
void keep_own_look(QWidget* face);
inline constexpr const char* OWN_LOOK_PROP = "ovx_own_look";

// Absolute path of <program folder>/ui/resources/check_white.png, drawn when
// missing; "" when it neither exists nor can be made.
QString _ensure_check_icon();

// Styles one combo box (look, text colour, fixed height and width). h = 0 or
// w <= 0 leave that dimension free. Never throws.
void style_combo(QComboBox* cb, int h = 24, int fs = 12, int w = 0, bool accent = false);

// Sets the popup menu's sheet and returns the menu.
QMenu* style_popup_menu(QMenu* menu);

// Gives enabled push buttons the pointing-hand cursor when the pointer enters
// them; installed once per process on the application object.
void install_button_cursor(QApplication* app);

class BtnCursorFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* ev) override;
};

namespace detail {
// The one filter of the process (null before install_button_cursor).
BtnCursorFilter* btn_cursor_filter();
}  // namespace detail

}  // namespace ovx
