#pragma once
// Soft message boxes: every box of the program shows the standard picture of
// its kind as a plain pixmap (so the toolkit plays no alert of its own) and
// starts a quiet notification sound as it opens.
//
// Every part of the program uses SoftMessageBox in place of QMessageBox: built
// by hand (setIcon / exec) or through its static information / warning /
// critical / question, which take the same arguments as QMessageBox's.
//
// Its texts are plain text: much of what boxes say comes from the service, a
// file or the operator, and no markup or link of theirs comes to life. A box
// of the program's own markup asks for it (setTextFormat(Qt::RichText), the
// main text only); no label of a box opens a link. A text too long for the
// screen (a server's notes or refusal of a thousand lines) scrolls in a
// bounded area of the box (bound_box_texts), its buttons always in view.

#include <QMessageBox>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

class SoftMessageBox : public QMessageBox {
    Q_OBJECT
public:
    explicit SoftMessageBox(QWidget* parent = nullptr);
    SoftMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons = NoButton,
                   QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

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

protected:
    void showEvent(QShowEvent* e) override;
};

// The informative text of `box` (made when missing) and every label of the box
// are plain text that opens no link; the main text keeps a format asked for
// other than AutoText.
void plain_box_texts(QMessageBox& box);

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
