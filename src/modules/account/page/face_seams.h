#pragma once
// The account faces' modal steps, one place for tests to stand in for them:
// every message box, dialog, text question and menu of the account dialogs,
// the account menu and its flows, and the window's notice, feedback, change
// log and diagnostics boxes runs through these helpers.

#include "modules/updater/updater.h"

#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QAction;
class QDialog;
class QMenu;
class QMessageBox;
class QPoint;
class QWidget;

namespace ovx {

struct FailureWords;

struct FaceSeams {
    // Sees each message box right before it runs. A value answers it without
    // showing it: the button that counts as clicked (nullptr: closed by its
    // frame or Escape). None: the box runs as usual.
    std::function<std::optional<QAbstractButton*>(QMessageBox&)> box;
    // Runs a modal dialog in place of exec and gives its result.
    std::function<int(QDialog&)> dialog;
    // QInputDialog::getText: the text, or none when cancelled.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& label)> get_text;
    // Picks an action of a popup menu in place of exec (nullptr: closed); the
    // picked action is triggered as a click would.
    std::function<QAction*(QMenu&)> menu_pick;
    // The self-updater's downloaded installer and its install offer.
    std::function<std::optional<DownloadedInstaller>(const QString& local_version)> find_downloaded;
    std::function<void(QWidget* parent, const QString& exe_path, const QString& ver)> ask_install;
};
FaceSeams& face_seams();

// Runs the box (or lets the seam answer it); the button that closed it, or
// nullptr when none did.
QAbstractButton* run_face_box(QMessageBox& box);
// Makes `box` the warning of a failed step titled `title`: the sentence, and
// under it "详情：" with the library's text when there is one.
void set_failure(QMessageBox& box, const QString& title, const FailureWords& words);
// Runs the dialog modally (or through the seam); its result.
int run_face_dialog(QDialog& dialog);
// One-line text question; none when cancelled.
std::optional<QString> ask_face_text(QWidget* parent, const QString& title, const QString& label);
// Runs a popup menu at `at` (screen coordinates); the chosen action (which
// has triggered), or nullptr.
QAction* run_face_menu(QMenu& menu, const QPoint& at);

}  // namespace ovx
