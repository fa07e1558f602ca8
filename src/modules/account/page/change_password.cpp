#include "modules/account/page/change_password.h"

#include "common/threads.h"
#include "common/values.h"
#include "modules/account/page/face_seams.h"
#include "modules/account/session.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "ui/common/toolkit.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <stdexcept>

namespace ovx {

namespace {

// The "detail" text of a refusal's JSON body; "修改失败" when there is none.
QString refusal_text(const ServiceError& e)
{
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = dec.decode(e.body());
    if (dec.hasError())
        return QStringLiteral("修改失败");
    const auto v = json_parse(text.toUtf8());
    if (!v || !v->is_object())
        return QStringLiteral("修改失败");
    const Json& d = member(*v, "detail");
    return d.is_string() ? qs(d.get<std::string>()) : QStringLiteral("修改失败");
}

QLineEdit* password_field(const char* name, const QString& placeholder)
{
    auto* e = new QLineEdit;
    e->setObjectName(QString::fromLatin1(name));
    e->setPlaceholderText(placeholder);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

}  // namespace

bool show_change_password(QWidget* parent)
{
    bool need_relogin = false;
    QDialog dlg(parent);
    dlg.setWindowTitle(QStringLiteral("修改密码"));
    dlg.setFixedWidth(320);
    auto* lay = new QVBoxLayout(&dlg);
    lay->setSpacing(8);
    QLineEdit* ed_old = password_field("ed_old", QStringLiteral("旧密码"));
    QLineEdit* ed_new = password_field("ed_new", QStringLiteral("新密码（≥6位）"));
    QLineEdit* ed_new2 = password_field("ed_new2", QStringLiteral("确认新密码"));
    auto* msg = new QLabel;
    msg->setObjectName(QStringLiteral("msg"));
    msg->setWordWrap(true);
    msg->setTextFormat(Qt::PlainText);  // the service's refusals are shown as they are
    msg->setStyleSheet(QStringLiteral("color: #A32D2D; font-size: 12px;"));
    auto* btns = new QDialogButtonBox;
    QPushButton* okb = btns->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    okb->setObjectName(QStringLiteral("okb"));
    okb->setDefault(true);
    btns->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    for (QWidget* w : {static_cast<QWidget*>(ed_old), static_cast<QWidget*>(ed_new), static_cast<QWidget*>(ed_new2),
                       static_cast<QWidget*>(msg), static_cast<QWidget*>(btns)})
        lay->addWidget(w);

    // A long refusal makes the dialog taller rather than being cut.
    auto say = [&](const QString& text) {
        msg->setText(text);
        fit_height_to_texts(&dlg);
    };
    auto submit = [&] {
        if (ed_new->text() != ed_new2->text()) {
            say(QStringLiteral("两次输入的新密码不一致"));
            return;
        }
        try {
            (void)change_password(ed_old->text(), ed_new->text());
        } catch (const ServiceError& e) {
            say(e.kind() == ServiceError::Kind::http ? refusal_text(e) : QStringLiteral("网络异常：") + e.text());
            return;
        } catch (const std::exception& e) {
            say(QStringLiteral("网络异常：") + QString::fromUtf8(e.what()));
            return;
        }
        QString err;
        if (!clear_token(false, &err))
            throw std::runtime_error(err.toStdString());
        need_relogin = true;
        dlg.accept();
    };
    QObject::connect(btns, &QDialogButtonBox::accepted, &dlg,
                     [&] { run_guarded(QStringLiteral("show_change_password._submit"), submit); });
    QObject::connect(btns, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    run_face_dialog(dlg);
    return need_relogin;
}

}  // namespace ovx
