#include "modules/account/page/acct_menu.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <memory>

namespace ovx {

QMenu* build_acct_menu(QWidget* parent, const AccountView& view)
{
    auto* menu = new QMenu(parent);
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: #fff; border: 1px solid #E4E1D6; border-radius: 10px; padding: 6px; }"
        "QMenu::item { padding: 9px 16px; border-radius: 7px; font-size: 13px; color: #2C2C2A; }"
        "QMenu::item:selected { background: #F1EFE8; }"
        "QMenu::separator { height: 1px; background: #E4E1D6; margin: 5px 8px; }"
        "QMenu::item:disabled { color: #3B6D11; font-weight: 600; }"));
    QAction* head = menu->addAction(menu_head(view));
    head->setEnabled(false);
    return menu;
}

void acct_menu(QWidget* parent, QPushButton* chip_btn, const QString& /*local_version*/)
{
    if (!chip_btn)
        return;
    std::unique_ptr<QMenu> menu(build_acct_menu(parent, local_account_view()));
    menu->exec(chip_btn->mapToGlobal(chip_btn->rect().bottomLeft()));
}

}  // namespace ovx
