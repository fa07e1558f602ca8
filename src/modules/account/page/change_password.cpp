#include "modules/account/page/change_password.h"

#include "common/shown_text.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/account/api_worker.h"
#include "modules/account/err_text.h"
#include "modules/account/page/call_wait.h"
#include "modules/account/page/face_seams.h"
#include "modules/account/session.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/bounded_text.h"
#include "ui/widgets/soft_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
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
    return d.is_string() ? inert_bidi(qs(d.get<std::string>())) : QStringLiteral("修改失败");
}

// What the service may have done with a change whose answer did not come (or
// that nobody waited for).
const QString MAY_HAVE_CHANGED = QStringLiteral("服务器可能已经收到了这次修改：要是旧密码登录不上，就用新密码登录。");

const QString MSG_RED = QStringLiteral("color: #A32D2D; font-size: 12px;");
const QString MSG_GREY = QStringLiteral("color: #6B6A64; font-size: 12px;");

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
    msg->setStyleSheet(MSG_RED);
    auto* btns = new QDialogButtonBox;
    QPushButton* okb = btns->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    okb->setObjectName(QStringLiteral("okb"));
    okb->setDefault(true);
    btns->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // A long refusal scrolls in its own area: the buttons stay on the screen.
    auto* msg_area = new BoundedText(msg, text_room(&dlg, 0.3));
    for (QWidget* w : {static_cast<QWidget*>(ed_old), static_cast<QWidget*>(ed_new), static_cast<QWidget*>(ed_new2),
                       static_cast<QWidget*>(msg_area), static_cast<QWidget*>(btns)})
        lay->addWidget(w);

    auto say = [&](const QString& text, const QString& style = MSG_RED) {
        msg->setStyleSheet(style);
        msg->setText(text);
        fit_height_to_texts(&dlg);
    };
    // The change on its way, while the dialog answers; closing the dialog
    // cancels it.
    QPointer<ApiWorker> pending;
    // The new password holds: the old login goes, a new one is due.
    auto forget_login = [&] {
        QString err;
        if (!clear_token(false, &err))
            throw std::runtime_error(err.toStdString());
        need_relogin = true;
    };
    auto on_answer = [&](bool ok, const QVariant& v) {
        pending = nullptr;
        okb->setEnabled(true);
        if (!ok) {
            const ServiceError e = service_error(v);
            if (e.may_have_happened()) {
                // Not sent again: the change may stand already.
                say(may_have_happened_words(QStringLiteral("没等到服务器的确切回复。") + MAY_HAVE_CHANGED, e));
                return;
            }
            if (e.probable_change() == ServiceError::Change::password) {
                // The earlier change took effect: the old login is refused.
                forget_login();
                tell_stopped_waiting(&dlg, QStringLiteral("修改密码"), QStringLiteral("新密码多半已经生效。"),
                                     QStringLiteral("上次的修改服务器多半已经收到，原来的登录已不被接受：请用新密码重新登录。"));
                dlg.accept();
                return;
            }
            // The service's refusal as it words it; any other failure with the
            // hint for its kind ("服务器回复太慢，已放弃等待，…", "未登录").
            say(e.kind() == ServiceError::Kind::http ? refusal_text(e) : QStringLiteral("网络异常：") + human_err(e));
            return;
        }
        forget_login();
        dlg.accept();
    };
    auto submit = [&] {
        if (pending)
            return;  // one change at a time
        if (ed_new->text() != ed_new2->text()) {
            say(QStringLiteral("两次输入的新密码不一致"));
            return;
        }
        const QString old_pw = ed_old->text();
        const QString new_pw = ed_new->text();
        auto* w = new ApiWorker([old_pw, new_pw]() -> QVariant {
            (void)change_password(old_pw, new_pw);
            return true;
        });
        pending = w;
        okb->setEnabled(false);
        say(QStringLiteral("正在提交…"), MSG_GREY);
        QObject::connect(w, &ApiWorker::done, &dlg, [&](bool ok, const QVariant& v) {
            run_guarded(QStringLiteral("show_change_password._on_answer"), [&] { on_answer(ok, v); });
        });
        w->start();
    };
    QObject::connect(btns, &QDialogButtonBox::accepted, &dlg,
                     [&] { run_guarded(QStringLiteral("show_change_password._submit"), submit); });
    QObject::connect(btns, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    run_face_dialog(dlg);
    if (pending) {
        // Closed while the change was on its way: it is not waited for, and
        // its answer reaches nobody (the box below must not meet it).
        QObject::disconnect(pending, nullptr, &dlg, nullptr);
        pending->cancel();
        tell_stopped_waiting(parent, QStringLiteral("修改密码"), QStringLiteral("已停止等待服务器的回复。"), MAY_HAVE_CHANGED);
    }
    return need_relogin;
}

}  // namespace ovx
