#pragma once
// The account menu under the main window's account chip.

#include "modules/account/chip_text.h"

#include <QString>

class QMenu;
class QPushButton;
class QWidget;

namespace ovx {

// The menu as it stands for `view`: its look and its disabled head line. The
// account actions (top-up, password, log-in and log-out, update check, help)
// join it with the account service; until then the head line is all it holds.
QMenu* build_acct_menu(QWidget* parent, const AccountView& view);

// Opens the menu at the lower left corner of `chip_btn` and returns when it
// has closed. `local_version` goes to the update actions once they exist.
void acct_menu(QWidget* parent, QPushButton* chip_btn, const QString& local_version);

}  // namespace ovx
