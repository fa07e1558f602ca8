#pragma once
// The change-password dialog of the vendor's account.

class QWidget;

namespace ovx {

// Old password, new one and its repetition; the change is sent on a worker
// when confirmed, the dialog answering (and closable) while it waits. True
// only when the service accepted it: the stored login (name included) is then
// forgotten, a new login being due. Closed while the change was on its way:
// the call is cancelled, a box says the password may have changed all the
// same, and the result is false.
bool show_change_password(QWidget* parent);

}  // namespace ovx
