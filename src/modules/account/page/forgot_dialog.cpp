#include "modules/account/page/forgot_dialog.h"

#include "common/json.h"
#include "common/threads.h"
#include "modules/account/api_worker.h"
#include "modules/account/err_text.h"
#include "modules/account/page/face_seams.h"
#include "modules/service/call.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/bounded_text.h"
#include "ui/widgets/soft_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

namespace {

const QString FIELD_QSS = QStringLiteral(
    "QLineEdit { border: 1px solid #D8D5CA; border-radius: 9px; padding: 0 10px; font-size: 13px; background: #fff; }");

// A POST of the reset flow on a worker: a change (a code mailed, a password
// set), sent again only when it surely never arrived.
ApiWorker* post_worker(const QString& path, Json body)
{
    return new ApiWorker([path, body = std::move(body)]() -> QVariant {
        (void)_call(path, body, QStringLiteral("POST"), {}, 15, CallKind::change);
        return {};
    });
}

}  // namespace

ForgotDialog::ForgotDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("忘记密码 — Orlavex"));
    setFixedWidth(400);
    keep_own_look(this);
    setStyleSheet(QStringLiteral("QDialog { background: #F6F5EF; }"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(22, 18, 22, 18);
    lay->setSpacing(9);

    auto* hint = new QLabel(QStringLiteral("填注册时用的邮箱，验证码会发到邮箱里。\n填进来 + 设个新密码，就完成了。"));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color:#6B6A64; font-size:12.5px;"));
    lay->addWidget(hint);

    ed_email = new QLineEdit;
    ed_email->setObjectName(QStringLiteral("ed_email"));
    ed_email->setPlaceholderText(QStringLiteral("注册邮箱"));
    ed_email->setFixedHeight(40);
    ed_email->setStyleSheet(FIELD_QSS);
    lay->addWidget(ed_email);

    auto* code_row = new QHBoxLayout;
    ed_code = new QLineEdit;
    ed_code->setObjectName(QStringLiteral("ed_code"));
    ed_code->setPlaceholderText(QStringLiteral("邮件里的 6 位验证码"));
    ed_code->setFixedHeight(40);
    ed_code->setStyleSheet(FIELD_QSS);
    btn_send = new QPushButton(QStringLiteral("发送验证码"));
    btn_send->setObjectName(QStringLiteral("btn_send"));
    btn_send->setFixedSize(100, 40);
    btn_send->setCursor(Qt::PointingHandCursor);
    code_row->addWidget(ed_code, 1);
    code_row->addWidget(btn_send);
    lay->addLayout(code_row);

    ed_pw = new QLineEdit;
    ed_pw->setObjectName(QStringLiteral("ed_pw"));
    ed_pw->setPlaceholderText(QStringLiteral("新密码（≥6 位）"));
    ed_pw->setEchoMode(QLineEdit::Password);
    ed_pw->setFixedHeight(40);
    ed_pw->setStyleSheet(FIELD_QSS);
    lay->addWidget(ed_pw);

    ed_pw2 = new QLineEdit;
    ed_pw2->setObjectName(QStringLiteral("ed_pw2"));
    ed_pw2->setPlaceholderText(QStringLiteral("再输一次新密码"));
    ed_pw2->setEchoMode(QLineEdit::Password);
    ed_pw2->setFixedHeight(40);
    ed_pw2->setStyleSheet(FIELD_QSS);
    lay->addWidget(ed_pw2);

    lbl_err = new QLabel(QStringLiteral(" "));
    lbl_err->setObjectName(QStringLiteral("lbl_err"));
    lbl_err->setWordWrap(true);
    lbl_err->setTextFormat(Qt::PlainText);  // the service's refusals are shown as they are
    lbl_err->setStyleSheet(QStringLiteral("color:#A32D2D; font-size:12.5px;"));
    lay->addWidget(new BoundedText(lbl_err, text_room(this, 0.3)));  // a long refusal scrolls

    auto* btn_row = new QHBoxLayout;
    btn_row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setFixedSize(80, 38);
    btn_ok = new QPushButton(QStringLiteral("重置密码"));
    btn_ok->setObjectName(QStringLiteral("btn_ok"));
    btn_ok->setFixedSize(100, 38);
    btn_ok->setCursor(Qt::PointingHandCursor);
    btn_row->addWidget(cancel);
    btn_row->addWidget(btn_ok);
    lay->addLayout(btn_row);

    // Return in a field confirms the reset; it never sends a code or cancels
    // what was typed.
    btn_send->setAutoDefault(false);
    cancel->setAutoDefault(false);
    btn_ok->setDefault(true);

    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, [this] { run_guarded(QStringLiteral("ForgotDialog._tick"), [this] { _tick(); }); });
    connect(btn_send, &QPushButton::clicked, this, [this] { run_guarded(QStringLiteral("ForgotDialog._send"), [this] { _send(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btn_ok, &QPushButton::clicked, this, [this] { run_guarded(QStringLiteral("ForgotDialog._reset"), [this] { _reset(); }); });
}

ForgotDialog::~ForgotDialog()
{
    for (const QPointer<ApiWorker>& w : {_w1, _w2})
        if (w)
            w->cancel();
}

void ForgotDialog::prefill(const QString& email_or_user)
{
    const QString v = email_or_user.trimmed();
    if (!v.isEmpty() && v.contains(QLatin1Char('@')))
        ed_email->setText(v);
}

void ForgotDialog::_msg(const QString& text, bool ok)
{
    lbl_err->setStyleSheet(QStringLiteral("color:%1; font-size:12.5px;").arg(ok ? QStringLiteral("#3B6D11") : QStringLiteral("#A32D2D")));
    lbl_err->setText(text);
    fit_height_to_texts(this);
}

void ForgotDialog::_send()
{
    const QString email = ed_email->text().trimmed();
    if (email.isEmpty()) {
        _msg(QStringLiteral("请先填注册邮箱"));
        return;
    }
    btn_send->setEnabled(false);
    btn_send->setText(QStringLiteral("发送中…"));
    ApiWorker* w = post_worker(QStringLiteral("/forgot_code"), Json{{"email", u8(email)}});
    _w1 = w;
    connect(w, &ApiWorker::done, this, [this](bool ok, const QVariant& v) {
        run_guarded(QStringLiteral("ForgotDialog._on_sent"), [&] { _on_sent(ok, v); });
    });
    w->start();
}

void ForgotDialog::_on_sent(bool okk, const QVariant& v)
{
    if (!okk) {
        btn_send->setEnabled(true);
        btn_send->setText(QStringLiteral("发送验证码"));
        if (const ServiceError e = service_error(v); e.may_have_happened())
            _msg(may_have_happened_words(
                QStringLiteral("没等到服务器的确切回复：验证码可能已经发出，先查收邮箱（有时会进垃圾箱），没收到再重发。"), e));
        else
            _msg(failure_words(QStringLiteral("发送失败"), v).joined());
        return;
    }
    _msg(QStringLiteral("验证码已发出，请查收邮箱（有时会进垃圾箱）"), true);
    _left = 60;
    _timer->start(1000);
    btn_send->setText(QStringLiteral("60 秒后重发"));
}

void ForgotDialog::_tick()
{
    _left -= 1;
    if (_left <= 0) {
        _timer->stop();
        btn_send->setEnabled(true);
        btn_send->setText(QStringLiteral("发送验证码"));
        return;
    }
    btn_send->setText(QStringLiteral("%1 秒后重发").arg(_left));
}

void ForgotDialog::_reset()
{
    const QString email = ed_email->text().trimmed();
    const QString code = ed_code->text().trimmed();
    const QString pw = ed_pw->text();  // passwords exactly as typed
    const QString pw2 = ed_pw2->text();
    if (email.isEmpty() || code.isEmpty()) {
        _msg(QStringLiteral("邮箱和验证码都要填"));
        return;
    }
    if (pw.toUcs4().size() < 6) {
        _msg(QStringLiteral("新密码至少 6 位"));
        return;
    }
    if (pw != pw2) {
        _msg(QStringLiteral("两次输入的新密码不一致"));
        return;
    }
    btn_ok->setEnabled(false);
    _msg(QStringLiteral("提交中…"), true);
    ApiWorker* w = post_worker(QStringLiteral("/reset_password"),
                               Json{{"email", u8(email)}, {"code", u8(code)}, {"new_password", u8(pw)}});
    _w2 = w;
    connect(w, &ApiWorker::done, this, [this](bool ok, const QVariant& v) {
        run_guarded(QStringLiteral("ForgotDialog._on_reset"), [&] { _on_reset(ok, v); });
    });
    w->start();
}

void ForgotDialog::_on_reset(bool okk, const QVariant& v)
{
    if (!okk) {
        btn_ok->setEnabled(true);
        if (const ServiceError e = service_error(v); e.may_have_happened())
            _msg(may_have_happened_words(QStringLiteral("没等到服务器的确切回复：密码可能已经重置，先用新密码登录试试。"), e));
        else
            _msg(failure_words(QStringLiteral("重置失败"), v).joined());
        return;
    }
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("完成"));
    box.setText(QStringLiteral("密码已重置，请用新密码登录。"));
    run_face_box(box);
    accept();
}

}  // namespace ovx
