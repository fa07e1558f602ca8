#pragma once
// The password reset dialog: the service mails a code to the registration
// address, the operator types it with a new password. Both calls run on
// ApiWorkers; after a code was sent the send button counts down 60 s.

#include <QDialog>
#include <QPointer>
#include <QVariant>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ovx {

class ApiWorker;

class ForgotDialog : public QDialog {
    Q_OBJECT
public:
    explicit ForgotDialog(QWidget* parent = nullptr);
    // Cancels the calls still on their way.
    ~ForgotDialog() override;

    // Puts the value into the address field when it is an e-mail address
    // (trimmed, with an "@"); anything else changes nothing.
    void prefill(const QString& email_or_user);

    // The message line: green for progress and success, red otherwise.
    void _msg(const QString& text, bool ok = false);
    void _send();
    void _reset();
    // One second of the count-down (the dialog's timer calls it).
    void _tick();
    void _on_sent(bool okk, const QVariant& v);
    void _on_reset(bool okk, const QVariant& v);

    QLineEdit* ed_email = nullptr;
    QLineEdit* ed_code = nullptr;
    QPushButton* btn_send = nullptr;
    QLineEdit* ed_pw = nullptr;
    QLineEdit* ed_pw2 = nullptr;
    QLabel* lbl_err = nullptr;
    QPushButton* btn_ok = nullptr;
    int _left = 0;
    QTimer* _timer = nullptr;
    // The latest workers; a worker deletes itself once it has reported, and a
    // result that comes after the dialog is gone goes nowhere.
    QPointer<ApiWorker> _w1;
    QPointer<ApiWorker> _w2;
};

}  // namespace ovx
