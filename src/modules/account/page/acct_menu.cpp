#include "modules/account/page/acct_menu.h"

#include "common/atomic_file.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "modules/account/err_text.h"
#include "modules/account/page/call_wait.h"
#include "modules/account/page/change_password.h"
#include "modules/account/page/check_update_flow.h"
#include "modules/account/page/face_seams.h"
#include "modules/account/page/login_dialog.h"
#include "modules/account/session.h"
#include "modules/service/call.h"
#include "modules/service/token_store.h"
#include "modules/updater/page/update_flow.h"
#include "modules/video_engine/config.h"
#include "modules/video_engine/paths.h"
#include "platform/shell.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/soft_dialogs.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <stdexcept>

namespace ovx {

namespace {

const QString MENU_QSS = QStringLiteral(
    "QMenu { background: #fff; border: 1px solid #E4E1D6; border-radius: 10px; padding: 6px; }"
    "QMenu::item { padding: 9px 16px; border-radius: 7px; font-size: 13px; color: #2C2C2A; }"
    "QMenu::item:selected { background: #F1EFE8; }"
    "QMenu::separator { height: 1px; background: #E4E1D6; margin: 5px 8px; }"
    "QMenu::item:disabled { color: #3B6D11; font-weight: 600; }");

// "%g" of a number.
QString g_text(double v)
{
    return QString::number(v, 'g', 6);
}

std::optional<DownloadedInstaller> downloaded(const QString& local_version)
{
    try {
        if (face_seams().find_downloaded)
            return face_seams().find_downloaded(local_version);
        return find_downloaded(local_version);
    } catch (...) {
        return std::nullopt;  // a failed search only leaves the entry out
    }
}

template <class Fn>
void on_pick(QAction* a, QWidget* parent, const char* what, Fn fn)
{
    QPointer<QWidget> owner(parent);
    QObject::connect(a, &QAction::triggered, a, [owner, what, fn] {
        run_guarded(QString::fromLatin1(what), [&] { fn(owner.data()); });
    });
}

// What follows a change of the login; its failures are ignored.
void follow(const std::function<void()>& login_changed)
{
    if (login_changed)
        quietly(login_changed);
}

void clear_or_throw(bool keep_creds)
{
    QString err;
    if (!clear_token(keep_creds, &err))
        throw std::runtime_error(err.toStdString());
}

}  // namespace

QMenu* build_acct_menu(QWidget* parent, const AccountView& view, const std::optional<DownloadedInstaller>& installer,
                       const QString& local_version, std::function<void()> login_changed)
{
    auto* menu = new QMenu(parent);
    menu->setStyleSheet(MENU_QSS);
    const bool user = view.mode == QStringLiteral("user");
    const bool logged_in = !user || !is_empty(member(view.token, "token"));

    menu->addAction(no_mnemonic(menu_head(view)))->setEnabled(false);  // an "&" in the name shows as one
    menu->addSeparator();
    if (user) {
        on_pick(menu->addAction(QStringLiteral("⚡ 充值")), parent, "recharge_info_flow",
                [](QWidget* p) { recharge_info_flow(p); });
        if (logged_in) {
            on_pick(menu->addAction(QStringLiteral("🔑 修改密码")), parent, "show_change_password",
                    [](QWidget* p) { (void)show_change_password(p); });
            on_pick(menu->addAction(QStringLiteral("🗑 注销账号")), parent, "delete_account_flow",
                    [login_changed](QWidget* p) { (void)delete_account_flow(p, login_changed); });
        }
    }
    on_pick(menu->addAction(QStringLiteral("🔄 检查更新")), parent, "check_update_flow",
            [local_version](QWidget* p) { (void)check_update_flow(p, local_version); });
    if (installer) {
        const QString path = installer->path;
        const QString ver = installer->version;
        on_pick(menu->addAction(no_mnemonic(QStringLiteral("⬆ 安装已下载的 v%1").arg(ver))), parent, "ask_install",
                [path, ver](QWidget* p) {
                    if (face_seams().ask_install)
                        face_seams().ask_install(p, path, ver);
                    else
                        ask_install(p, path, ver);
                });
    }
    on_pick(menu->addAction(QStringLiteral("📖 帮助与反馈")), parent, "open_home",
            [](QWidget*) { platform::open_with_default(HOME_URL); });
    menu->addSeparator();
    if (user) {
        if (logged_in)
            on_pick(menu->addAction(QStringLiteral("↪ 退出登录 / 切换账号")), parent, "logout_flow",
                    [login_changed](QWidget* p) { (void)logout_flow(p, login_changed); });
        else
            on_pick(menu->addAction(QStringLiteral("↪ 登录")), parent, "ensure_logged_in",
                    [](QWidget* p) { (void)ensure_logged_in(p); });
    }
    return menu;
}

void acct_menu(QWidget* parent, QPushButton* chip_btn, const QString& local_version,
               std::function<void()> login_changed)
{
    if (!chip_btn)
        return;
    std::unique_ptr<QMenu> menu(build_acct_menu(parent, local_account_view(), downloaded(local_version), local_version,
                                                std::move(login_changed)));
    run_face_menu(*menu, chip_btn->mapToGlobal(chip_btn->rect().bottomLeft()));
}

// ---- top-up ----

TopUpTerms topup_terms()
{
    // The generation client's tiers and rate; "contact" of its config.json,
    // read anew each time.
    TopUpTerms t;
    t.tiers = {10, 50, 100, 200, 500, 1000, 2000};
    t.points_per_yuan = 1;
    QString contact;
    quietly([&] { contact = str_or(load_config(), "contact"); });
    t.contact = textform::strip(contact);
    if (t.contact.isEmpty())
        t.contact = QStringLiteral("请通过购买渠道联系作者");
    return t;
}

QString recharge_info_text(const TopUpTerms& terms)
{
    QStringList lines;
    for (int v : terms.tiers)
        lines << QChar(0x3000) + QString::number(v) + QStringLiteral(" 元 → ") + g_text(v * terms.points_per_yuan) +
                     QStringLiteral(" 积分");
    return QStringLiteral("充值档位（1 元 = ") + g_text(terms.points_per_yuan) + QStringLiteral(" 积分）：\n") +
           lines.join(QLatin1Char('\n')) +
           QStringLiteral("\n\n支付方式多样，联系作者时说明所选档位即可。\n到账后余额自动更新（本页 60 秒内刷新）。\n\n联系作者：") +
           terms.contact;
}

void recharge_info_flow(QWidget* parent)
{
    SoftMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("充值"));
    box.setText(QStringLiteral("选择档位，联系作者完成充值"));
    box.setInformativeText(recharge_info_text(topup_terms()));
    run_face_box(box);
}

// ---- log-out and deletion ----

bool logout_flow(QWidget* parent, const std::function<void()>& login_changed)
{
    SoftMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("退出登录"));
    box.setText(QStringLiteral("退出当前账号？"));
    box.setInformativeText(QStringLiteral("退出后需要重新登录（记住的密码会预填，可直接改账号切换）。"));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    QAbstractButton* yes = box.button(QMessageBox::Yes);
    yes->setText(QStringLiteral("退出"));
    box.button(QMessageBox::No)->setText(QStringLiteral("取消"));
    if (run_face_box(box) != yes)
        return false;
    clear_or_throw(true);
    follow(login_changed);
    (void)ensure_logged_in(parent);
    follow(login_changed);
    return true;
}

bool delete_account_flow(QWidget* parent, const std::function<void()>& login_changed)
{
    {
        SoftMessageBox box(parent);
        box.setWindowTitle(QStringLiteral("注销账号"));
        box.setText(QStringLiteral("⚠ 确定要注销账号吗？"));
        box.setInformativeText(QStringLiteral("注销后将删除账号与全部记录，不可恢复；\n未消费的积分请联系作者返还。"));
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        QAbstractButton* yes = box.button(QMessageBox::Yes);
        yes->setText(QStringLiteral("继续注销"));
        box.button(QMessageBox::No)->setText(QStringLiteral("算了"));
        if (run_face_box(box) != yes)
            return false;
    }
    const std::optional<QString> typed =
        ask_face_text(parent, QStringLiteral("注销账号"), QStringLiteral("请输入「确认注销」以执行（不可恢复）："));
    if (!typed || textform::strip(*typed) != QStringLiteral("确认注销"))
        return false;
    // The deletion runs off the UI thread; its box may be closed.
    const WaitedCall r = wait_for_call(parent, QStringLiteral("注销账号"), QStringLiteral("正在注销账号…"), []() -> QVariant {
        (void)delete_account(QStringLiteral("确认注销"));
        return true;
    });
    // What the service may have done with a deletion whose answer did not
    // come (or that nobody waited for).
    const QString may_be_gone = QStringLiteral("账号可能已经注销，也可能没有：稍后登录一下就知道了。本机的登录先留着。");
    if (r.closed) {
        tell_stopped_waiting(parent, QStringLiteral("注销账号"), QStringLiteral("已停止等待服务器的回复。"), may_be_gone);
        return false;
    }
    const ServiceError e = r.ok ? ServiceError() : service_error(r.value);
    if (e.may_have_happened()) {
        // Not sent again: the deletion may stand already.
        tell_stopped_waiting(parent, QStringLiteral("注销账号"), QStringLiteral("没等到服务器的确切回复。"),
                             may_have_happened_words(may_be_gone, e));
        return false;
    }
    if (e.probable_change() == ServiceError::Change::deletion) {
        // The earlier deletion took effect: its login is refused now.
        clear_or_throw(true);
        follow(login_changed);
        tell_stopped_waiting(parent, QStringLiteral("注销账号"), QStringLiteral("账号多半已经注销。"),
                             QStringLiteral("上次的注销请求服务器多半已经收到，这个登录已不被接受。剩余积分请联系作者返还；"
                                            "要是原账号还能登录，就是没有注销。"));
        (void)ensure_logged_in(parent);
        follow(login_changed);
        return true;
    }
    if (!r.ok) {
        SoftMessageBox box(parent);
        set_failure(box, QStringLiteral("注销失败"), failure_words(QStringLiteral("账号没有注销"), r.value));
        run_face_box(box);
        return false;
    }
    clear_or_throw(false);
    follow(login_changed);
    {
        SoftMessageBox box(parent);
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("已注销"));
        box.setText(QStringLiteral("账号已注销，剩余积分请联系作者返还。\n请重新登录或注册新账号。"));
        run_face_box(box);
    }
    (void)ensure_logged_in(parent);
    follow(login_changed);
    return true;
}

}  // namespace ovx
