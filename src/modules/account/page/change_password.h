#pragma once
// The change-password dialog of the vendor's account.

class QWidget;

namespace ovx {

// Old password, new one and its repetition; the change is sent on the UI
// thread when confirmed. True only when the service accepted it: the stored
// login (name included) is then forgotten, a new login being due.
bool show_change_password(QWidget* parent);

}  // namespace ovx
