#pragma once
// Small toolkit functions: is a widget still there, show a window the system
// keeps hidden, confirm a destructive action, show a picture enlarged.

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QProgressBar;
class QWidget;

namespace ovx {

// True while the object behind the guarded reference exists. Late callbacks
// hold widgets through QPointer and test them here before touching them.
template <class T>
bool _alive(const QPointer<T>& obj)
{
    return !obj.isNull();
}
inline bool _alive(std::nullptr_t)
{
    return false;
}

// Like _alive; the reference is cleared on destruction, so there is never a
// dead object to probe.
template <class T>
bool _qt_alive(const QPointer<T>& obj)
{
    return !obj.isNull();
}
inline bool _qt_alive(std::nullptr_t)
{
    return false;
}

// Shows the window's native window when the toolkit has it shown but the
// native window is not; true when it had to. False on any failure.
bool _native_show(QWidget* w);

// A dialog of fixed width whose word-wrapped texts change while it is open:
// its height follows what its layout needs at that width (the toolkit keeps a
// window's size, so a longer message would be cut top and bottom), never
// more than the screen's height (a text from outside sits in a BoundedText,
// which scrolls before that).
void fit_height_to_texts(QWidget* dialog);

// A tool tip that shows `text` as it is: a tip that looks like markup is
// taken as markup by the toolkit, so such a text is escaped.
QString plain_tip(const QString& text);

// "&" doubled: a text from outside on a button or menu entry shows its "&"
// instead of making the next character a keyboard mnemonic.
QString no_mnemonic(const QString& text);

// Live figures of a running batch change many times a second. Setting a style
// sheet re-polishes the widget even when the sheet is the same, and a
// progress bar repaints itself at once (the whole window behind it) on every
// new value or text: these set only what changed, and let the bar's change be
// painted with the rest at the next turn of the event loop.
void set_style_sheet(QWidget* w, const QString& sheet);
void set_bar(QProgressBar* bar, int maximum, int value, const QString* format = nullptr);

// The program's own icon from the folder the build installs it in (`dir`, the
// executable's): app.png, else app.ico; null when neither can be read.
QIcon program_icon(const QString& dir);

// Asks to confirm a destructive action ("确定执行" / "取消", 取消 the default).
// True only for "确定执行"; Esc, Enter, the close button and any failure to
// build or run the box answer false.
bool _confirm_danger(QWidget* parent, const QString& title, const QString& text, const QString& detail = {});

// The picture at `path` in a modal dialog, scaled to 85% of the primary
// screen's work area.
void _show_zoom(const QString& path);

// Size of the zoomed picture: `pic` scaled (aspect kept) into 0.85 x the work
// area, each side of the box truncated to whole pixels.
QSize _zoom_size(const QSize& pic, const QRect& work_area);

namespace detail {
// Test seam: runs on the built confirmation box right before it is shown.
extern std::function<void(QMessageBox&)> confirm_box_hook;
}  // namespace detail

}  // namespace ovx
