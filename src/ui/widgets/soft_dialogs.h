#pragma once
// Soft message boxes: every box of the program shows the standard picture of
// its kind as a plain pixmap (so the toolkit plays no alert of its own) and
// starts a quiet notification sound as it opens.
//
// Every part of the program uses SoftMessageBox in place of QMessageBox: built
// by hand (setIcon / exec) or through its static information / warning /
// critical / question, which take the same arguments as QMessageBox's.

#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

class SoftMessageBox : public QMessageBox {
    Q_OBJECT
public:
    using QMessageBox::QMessageBox;

    // After install_soft_dialogs: a standard kind becomes its picture and the
    // icon kind stays NoIcon; NoIcon (or no picture) goes to QMessageBox.
    void setIcon(Icon icon);
    // Starts the soft click (after install_soft_dialogs), then runs the box.
    int exec() override;

    static StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                      StandardButtons buttons = Ok, StandardButton defaultButton = NoButton);
    static StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                  StandardButtons buttons = Ok, StandardButton defaultButton = NoButton);
    static StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = Ok, StandardButton defaultButton = NoButton);
    static StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                   StandardButtons buttons = StandardButtons(Yes | No),
                                   StandardButton defaultButton = NoButton);
};

// Switches the soft behaviour on for the process; a second call does nothing.
void install_soft_dialogs();
bool soft_dialogs_installed();

// Starts the soft click without waiting for it; silent when there is no sound
// file or player. Never fails.
void play_soft_click();

// The sound file of the click (first existing candidate of the freedesktop
// sound theme in the XDG data folders); searched once per process.
std::optional<QString> _soft_wav();
// Candidate file names, in order of preference.
const QStringList& SOUND_CANDIDATES();

// The standard picture of a box kind at the style's message-box icon size (32
// when the style gives none); cached per kind. Empty for NoIcon or on failure.
std::optional<QPixmap> _icon_pixmap(QMessageBox::Icon kind);

// Builds and runs one box; returns the box's result (the standard button).
int _show(QWidget* parent, QMessageBox::Icon kind, const QString& title, const QString& text,
          std::optional<QMessageBox::StandardButtons> buttons,
          std::optional<QMessageBox::StandardButton> default_button);

namespace detail {
// Tests: forget the sound search and the icon cache.
void reset_soft_state_for_tests();
// How many clicks were started (a sound found and a player asked to play).
int soft_clicks_started();
// How many times play_soft_click was called.
int soft_click_calls();
}  // namespace detail

}  // namespace ovx
