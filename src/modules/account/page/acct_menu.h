#pragma once
// The account menu under the main window's account chip, and the account
// flows that hang off it (top-up terms, log-out, account deletion). The flows
// run on the UI thread, their service calls off it; every box is modal and
// owned by `parent`.

#include "modules/account/chip_text.h"
#include "modules/updater/updater.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QPushButton;
class QWidget;

namespace ovx {

// The menu as it stands: the disabled head line, then by mode and login
// "⚡ 充值", "🔑 修改密码", "🗑 注销账号", "🔄 检查更新", the install entry when an
// installer was found, "📖 帮助与反馈", and "↪ 退出登录 / 切换账号" or "↪ 登录". Each
// entry's action is connected to its flow with `parent` and `local_version`;
// the log-out and the deletion call `login_changed` as they do below.
QMenu* build_acct_menu(QWidget* parent, const AccountView& view, const std::optional<DownloadedInstaller>& installer,
                       const QString& local_version, std::function<void()> login_changed = {});

// Builds the menu afresh and runs it at the chip's lower left corner; returns
// when it has closed (and the chosen entry's flow has ended).
void acct_menu(QWidget* parent, QPushButton* chip_btn, const QString& local_version,
               std::function<void()> login_changed = {});

// What a top-up costs and whom to ask: the generation client's tiers (yuan),
// points per yuan and the "contact" of its configuration (trimmed; the
// fallback text when empty).
struct TopUpTerms {
    std::vector<int> tiers;
    double points_per_yuan = 1;
    QString contact;
};
TopUpTerms topup_terms();
// The top-up box's informative text for those terms.
QString recharge_info_text(const TopUpTerms& terms);

// The top-up box "充值"; sends nothing.
void recharge_info_flow(QWidget* parent);
// Asks, drops the token (the name kept) and offers the login; false when the
// operator declined. `login_changed` (the window's: the generation page's
// account controls follow) runs once the token is dropped and again after the
// login; its failures are ignored.
bool logout_flow(QWidget* parent, const std::function<void()>& login_changed = {});
// Two confirmations (the second a typed "确认注销"), then the deletion, off the
// UI thread (wait_for_call); false when the operator backed out, the service
// refused, or the operator stopped waiting (the token kept each time).
// `login_changed` runs once the token is dropped and again after the login.
bool delete_account_flow(QWidget* parent, const std::function<void()>& login_changed = {});

}  // namespace ovx
