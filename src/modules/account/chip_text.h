#pragma once
// The account chip's caption and the account menu's head line, built from
// local state only (the stored login and the cached balance), so that a
// refresh of the chip never waits for the network.

#include "common/json.h"

#include <QString>

#include <optional>

namespace ovx {

// What the chip and the menu head show, as read from this machine.
struct AccountView {
    QString mode = QStringLiteral("user");  // anything else: the owner's own copy, no account
    Json token;                             // the stored login record; null when none is stored
    std::optional<double> balance;          // the cached credit balance
};

// The account as far as this machine knows it: the mode, the stored login
// record and the cached balance.
AccountView local_account_view();

// A balance as the chip and the menu show it: at most six significant digits,
// no trailing zeros (100, 12.5, 0, 1.23457e+06).
QString balance_text(double v);

// "👑 站长模式 ▾"; "👤 未登录 · 点击登录 ▾" without a token; else the user name
// ("已登录" when it has none) with the balance and " 积分 ▾", or with " ▾" while
// no balance is cached.
QString chip_caption(const AccountView& v);
// The account menu's disabled head line: "👑 站长模式", "👤 未登录", or the user
// name, an ideographic space and "✓ 已登录" / "余额 " with the balance.
QString menu_head(const AccountView& v);

// A stored user name as the chip and the menu head show it: control
// characters (a tab, a line break) as spaces, no directional controls
// (inert_bidi), and at most 24 code points, the
// last of them "…" when it is longer. The widgets double its "&".
QString shown_account_name(const QString& name);

// The chip's caption now.
QString chip_text();

}  // namespace ovx
