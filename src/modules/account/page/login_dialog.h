#pragma once
// The login dialog of the vendor's account, and the one login check in front
// of every account action.

#include <QDialog>
#include <QPointer>
#include <QVariant>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ovx {

class ApiWorker;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    // Builds the dialog, fills in the remembered name and asks for a
    // challenge question.
    explicit LoginDialog(QWidget* parent = nullptr);
    // Cancels the calls still on their way.
    ~LoginDialog() override;

    // A new challenge, unless one is still being fetched.
    void _load_captcha();
    void _on_captcha(bool ok, const QVariant& value);
    // Checks the input and starts the login on a worker.
    void _do_login();
    // Stores the token with the operator's choice and closes; or shows why not.
    void _on_login(bool ok, const QVariant& value);
    // The password reset dialog; after a reset the address and a green note.
    void _do_forgot();

    QLineEdit* ed_user = nullptr;
    QLineEdit* ed_pw = nullptr;
    QLabel* lbl_cap = nullptr;
    QPushButton* btn_refresh = nullptr;
    QLineEdit* ed_cap = nullptr;
    QLabel* lbl_msg = nullptr;
    QCheckBox* chk_remember = nullptr;
    QCheckBox* chk_auto = nullptr;
    QPushButton* btn_forgot = nullptr;
    QPushButton* btn_login = nullptr;
    // The latest workers (each deletes itself once it has reported).
    QPointer<ApiWorker> _cap_w;
    QPointer<ApiWorker> _login_w;
};

// True when the caller may go on with an account action: the owner's own
// copy; a stored token that GET /me does not refuse (only 401/403 drop it, the
// name kept); else whether the operator logs in through the dialog. The check
// runs off the UI thread (wait_for_call); closing its box answers false.
// Throws when a refused token cannot be cleared.
bool ensure_logged_in(QWidget* parent = nullptr);

}  // namespace ovx
