#include "modules/account/page/login_dialog.h"

#include "common/shown_text.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/account/api_worker.h"
#include "modules/account/err_text.h"
#include "modules/account/page/call_wait.h"
#include "modules/account/page/face_seams.h"
#include "modules/account/page/forgot_dialog.h"
#include "modules/account/session.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/bounded_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace ovx {

namespace {

const QString LABEL_QSS = QStringLiteral("color: #6B6A64; font-size: 12.5px;");
const QString INPUT_QSS = QStringLiteral(
    "QLineEdit { background: #fff; border: 1px solid #D8D5CA; border-radius: 9px;padding: 9px 12px; font-size: 14px; "
    "color: #2C2C2A; }QLineEdit:focus { border-color: #3B6D11; }");

QLabel* caption(const QString& text)
{
    auto* l = new QLabel(text);
    l->setStyleSheet(LABEL_QSS);
    return l;
}

QLineEdit* input(const char* name, const QString& placeholder)
{
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(placeholder);
    e->setStyleSheet(INPUT_QSS);
    e->setFixedHeight(40);
    return e;
}

Json json_value(const QVariant& v)
{
    return v.metaType() == QMetaType::fromType<Json>() ? v.value<Json>() : Json();
}

}  // namespace

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("登录 — Orlavex"));
    setFixedWidth(400);
    keep_own_look(this);
    setStyleSheet(QStringLiteral("QDialog { background: #F6F5EF; }"
                                 "QLabel { color: #2C2C2A; }"
                                 "QPushButton { background: #3B6D11; color: #fff; border: none; "
                                 "border-radius: 9px; font-size: 14px; padding: 9px; }"
                                 "QPushButton:hover { background: #27500A; }"
                                 "QPushButton:pressed { background: #1E3D07; }"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(34, 28, 34, 22);
    lay->setSpacing(10);

    auto* brand = new QHBoxLayout;
    auto* logo = new QLabel(QStringLiteral("O"));
    logo->setFixedSize(40, 40);
    logo->setAlignment(Qt::AlignCenter);
    logo->setStyleSheet(QStringLiteral(
        "background: #3B6D11; color: #fff; border-radius: 11px;font-size: 19px; font-weight: 600;"));
    brand->addStretch(1);
    brand->addWidget(logo);
    brand->addStretch(1);
    lay->addLayout(brand);

    auto* title = new QLabel(QStringLiteral("登录你的账号"));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; color: #2C2C2A;"));
    lay->addWidget(title);
    lay->addSpacing(4);

    lay->addWidget(caption(QStringLiteral("账号 / 邮箱")));
    ed_user = input("ed_user", QStringLiteral("账号 或 注册时填的邮箱"));
    lay->addWidget(ed_user);
    lay->addWidget(caption(QStringLiteral("密码")));
    ed_pw = input("ed_pw", QStringLiteral("密码"));
    ed_pw->setEchoMode(QLineEdit::Password);
    lay->addWidget(ed_pw);
    lay->addWidget(caption(QStringLiteral("验证码")));

    auto* cap_row = new QHBoxLayout;
    cap_row->setSpacing(8);
    lbl_cap = new QLabel(QStringLiteral("加载中…"));
    lbl_cap->setObjectName(QStringLiteral("lbl_cap"));
    lbl_cap->setAlignment(Qt::AlignCenter);
    lbl_cap->setTextFormat(Qt::PlainText);  // the service's question, shown as it is
    lbl_cap->setFixedHeight(40);
    lbl_cap->setStyleSheet(QStringLiteral("background: #fff; border: 1px solid #D8D5CA; border-radius: 9px;font-size: 15px; "
                                          "font-weight: 600; color: #3B6D11; letter-spacing: 2px;"));
    btn_refresh = new QPushButton(QStringLiteral("换一个"));
    btn_refresh->setObjectName(QStringLiteral("btn_refresh"));
    btn_refresh->setFixedSize(56, 40);
    // Its declarations under their own selector: a bare list followed by a
    // rule is no style sheet Qt can read, and the button would stay green.
    btn_refresh->setStyleSheet(QStringLiteral(
        "QPushButton { background: #fff; border: 1px solid #D8D5CA; border-radius: 9px;font-size: 13px; "
        "color: #6B6A64; padding: 0; }QPushButton:hover { background: #EFEEE6; color: #3B6D11; }"));
    ed_cap = input("ed_cap", QStringLiteral("答案"));
    ed_cap->setFixedWidth(90);
    cap_row->addWidget(lbl_cap, 1);
    cap_row->addWidget(btn_refresh);
    cap_row->addWidget(ed_cap);
    lay->addLayout(cap_row);

    lbl_msg = new QLabel(QStringLiteral(" "));
    lbl_msg->setObjectName(QStringLiteral("lbl_msg"));
    lbl_msg->setWordWrap(true);
    lbl_msg->setTextFormat(Qt::PlainText);  // the service's refusals are shown as they are
    lbl_msg->setMinimumHeight(18);
    lbl_msg->setStyleSheet(QStringLiteral("color: #A32D2D; font-size: 12.5px;"));
    lay->addWidget(new BoundedText(lbl_msg, text_room(this, 0.3)));  // a long refusal scrolls

    auto* opt_row = new QHBoxLayout;
    chk_remember = new QCheckBox(QStringLiteral("保持登录"));
    chk_remember->setObjectName(QStringLiteral("chk_remember"));
    chk_auto = new QCheckBox(QStringLiteral("自动登录"));
    chk_auto->setObjectName(QStringLiteral("chk_auto"));
    for (QCheckBox* c : {chk_remember, chk_auto}) {
        c->setChecked(true);
        c->setStyleSheet(QStringLiteral("font-size: 12.5px; color: #6B6A64;"));
        opt_row->addWidget(c);
    }
    opt_row->addStretch(1);
    btn_forgot = new QPushButton(QStringLiteral("忘记密码？"));
    btn_forgot->setObjectName(QStringLiteral("btn_forgot"));
    btn_forgot->setCursor(Qt::PointingHandCursor);
    btn_forgot->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; background: transparent; color: #3B6D11; font-size: 12.5px; padding: 0; }"
        "QPushButton:hover { color: #2A4F0C; text-decoration: underline; }"));
    opt_row->addWidget(btn_forgot);
    lay->addLayout(opt_row);

    btn_login = new QPushButton(QStringLiteral("登 录"));
    btn_login->setObjectName(QStringLiteral("btn_login"));
    btn_login->setFixedHeight(42);
    btn_login->setCursor(Qt::PointingHandCursor);
    lay->addWidget(btn_login);

    auto* reg = new QLabel(QStringLiteral("没有账号？<a href=\"%1\" style=\"color:#3B6D11;\">网页注册 →</a>")
                               .arg(REGISTER_URL().toHtmlEscaped()));
    reg->setObjectName(QStringLiteral("lbl_register"));
    reg->setTextFormat(Qt::RichText);
    reg->setAlignment(Qt::AlignCenter);
    reg->setStyleSheet(QStringLiteral("font-size: 13px;"));
    reg->setOpenExternalLinks(true);
    lay->addWidget(reg);

    // Return belongs to the password field alone: as default buttons these
    // would also fetch a new question (wiping the message of a refusal) or
    // open the reset dialog.
    for (QPushButton* b : {btn_refresh, btn_forgot, btn_login})
        b->setAutoDefault(false);

    connect(btn_refresh, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("LoginDialog._load_captcha"), [this] { _load_captcha(); }); });
    connect(btn_login, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("LoginDialog._do_login"), [this] { _do_login(); }); });
    connect(ed_pw, &QLineEdit::returnPressed, this,
            [this] { run_guarded(QStringLiteral("LoginDialog._do_login"), [this] { _do_login(); }); });
    connect(btn_forgot, &QPushButton::clicked, this,
            [this] { run_guarded(QStringLiteral("LoginDialog._do_forgot"), [this] { _do_forgot(); }); });

    // The remembered name, the stored auto-login choice, the focus on the password.
    const Json rec = load_token().value_or(Json::object());
    const QString name = str_or(rec, "username");
    if (!name.isEmpty()) {
        ed_user->setText(name);
        chk_auto->setChecked(json_truthy(member(rec, "auto_login")));
        ed_pw->setFocus();
    }
    _load_captcha();
}

LoginDialog::~LoginDialog()
{
    // Nobody reads their answers any more.
    for (const QPointer<ApiWorker>& w : {_cap_w, _login_w})
        if (w)
            w->cancel();
}

void LoginDialog::_load_captcha()
{
    if (_cap_w && _cap_w->isRunning())
        return;
    lbl_cap->setText(QStringLiteral("加载中…"));
    auto* w = new ApiWorker([]() -> QVariant { return QVariant::fromValue(_call(QStringLiteral("/captcha"))); });
    _cap_w = w;
    connect(w, &ApiWorker::done, this, [this](bool ok, const QVariant& v) {
        run_guarded(QStringLiteral("LoginDialog._on_captcha"), [&] { _on_captcha(ok, v); });
    });
    w->start();
}

void LoginDialog::_on_captcha(bool ok, const QVariant& value)
{
    if (!ok) {
        lbl_cap->setText(QStringLiteral("加载失败"));
        lbl_msg->setText(QStringLiteral("⚠ ") + failure_words(QStringLiteral("验证码加载失败"), value).sentence);
        fit_height_to_texts(this);
        lbl_msg->setToolTip(plain_tip(value.metaType() == QMetaType::fromType<ServiceError>()
                                          ? value.value<ServiceError>().text()
                                          : value.toString()));
        return;
    }
    const Json r = json_value(value);
    if (!r.is_object() || !r.contains("captcha_id") || !r.contains("question"))
        throw ValueError("captcha reply without captcha_id or question");
    lbl_cap->setText(inert_bidi(str_of(r["question"])));
    lbl_msg->setText(QStringLiteral(" "));
    fit_height_to_texts(this);
}

void LoginDialog::_do_login()
{
    const QString user = ed_user->text().trimmed();
    const QString pw = ed_pw->text();  // sent exactly as typed
    if (user.isEmpty() || pw.isEmpty()) {
        lbl_msg->setText(QStringLiteral("请填全账号和密码"));
        return;
    }
    lbl_msg->setText(QStringLiteral(" "));
    btn_login->setEnabled(false);
    btn_login->setText(QStringLiteral("登录中…"));
    auto* w = new ApiWorker([user, pw]() -> QVariant { return QVariant::fromValue(login(user, pw)); });
    _login_w = w;
    connect(w, &ApiWorker::done, this, [this](bool ok, const QVariant& v) {
        run_guarded(QStringLiteral("LoginDialog._on_login"), [&] { _on_login(ok, v); });
    });
    w->start();
}

void LoginDialog::_on_login(bool ok, const QVariant& value)
{
    btn_login->setEnabled(true);
    btn_login->setText(QStringLiteral("登 录"));
    if (!ok) {
        lbl_msg->setText(failure_words(QStringLiteral("登录失败"), value).joined());
        fit_height_to_texts(this);
        return;
    }
    const Json r = json_value(value);
    QString err;
    if (!save_token(str_of(member(r, "token")), str_of(member(r, "username")),
                    chk_auto->isChecked() && chk_remember->isChecked(), &err))
        throw std::runtime_error(err.toStdString());
    quietly([&] {
        if (!r.is_object() || !r.contains("balance"))
            return;
        sync_credits(r["balance"]);
    });
    accept();
}

void LoginDialog::_do_forgot()
{
    ForgotDialog dlg(this);
    dlg.prefill(ed_user->text());
    if (run_face_dialog(dlg) != QDialog::Accepted)
        return;
    const QString email = dlg.ed_email->text().trimmed();
    if (!email.isEmpty())
        ed_user->setText(email);
    lbl_msg->setStyleSheet(QStringLiteral("color:#3B6D11; font-size:12.5px;"));
    lbl_msg->setText(QStringLiteral("密码已重置，请用新密码登录"));
}

bool ensure_logged_in(QWidget* parent)
{
    if (mode() != QStringLiteral("user"))
        return true;
    if (is_logged_in()) {
        const auto rec = load_token();
        const QString token = rec ? str_or(*rec, "token") : QString();
        // The check runs off the UI thread; closing its box backs out.
        const WaitedCall r = wait_for_call(parent, QStringLiteral("登录"), QStringLiteral("正在确认登录状态…"),
                                           [token]() -> QVariant {
                                               (void)me(token);
                                               return true;
                                           });
        if (r.closed)
            return false;
        if (r.ok || r.value.metaType() != QMetaType::fromType<ServiceError>() ||
            !r.value.value<ServiceError>().refused_token())
            return true;
        QString err;
        if (!clear_token(true, &err))
            throw std::runtime_error(err.toStdString());
    }
    LoginDialog dlg(parent);
    return run_face_dialog(dlg) == QDialog::Accepted;
}

}  // namespace ovx
