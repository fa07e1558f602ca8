// Output-folder checks and the polls of the st_.cards.cards' source folders.
#include "ui/app/app.h"

#include "common/pytext.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "ui/cards/card_widget.h"
#include "ui/widgets/soft_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace ovx {

bool HalvaneApp::_check_out_dir_alive(QWidget* /*widget*/, bool /*dialog*/)
{
    // Editors (and so their output folders) come with the card editor.
    return true;
}

void HalvaneApp::_poll_src_dirs()
{
    if (st_.scan.polling)
        return;
    // No card has a source folder to watch until the card list exists.
}

void HalvaneApp::_rescan_all_on_start()
{
    // Nothing to rescan without st_.cards.cards.
}

bool HalvaneApp::_check_src_dir_alive(QWidget* widget, bool dialog)
{
    // The window's bookkeeping of folders skipped in a batch, and deleting the
    // card from here, come with the lazy editors and the card list.
    auto* w = qobject_cast<CardWidget*>(widget);
    if (!w)
        return true;
    const Json& v = member(w->data(), "src_dir");
    const QString d = py::strip(v.is_string() ? qs(v.get<std::string>()) : QString());
    if (d.isEmpty() || QFileInfo(d).isDir())
        return true;
    const QString product = str_or(w->data(), "product");
    const QString shown = product.isEmpty() ? QStringLiteral("?") : product;
    auto skipped = [&] {
        quietly([&] {
            if (lbl_notice)
                lbl_notice->setText(QStringLiteral("⛔ 找不到素材目录，已跳过：%1").arg(d));
        });
        return false;
    };
    if (!dialog) {
        quietly([&] { ui_log(QStringLiteral("素材目录不存在，跳过：%1（%2）").arg(shown, d)); });
        return skipped();
    }
    SoftMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("找不到素材目录"));
    box.setText(QStringLiteral("⚠ 找不到素材目录\n\n卡片：%1\n原目录：%2\n该目录现在：不存在").arg(shown, d));
    box.setInformativeText(QStringLiteral("可能被改名 / 移动 / 盘符断连。\n已中止这张卡 —— 防止空跑白耗时间。"));
    QPushButton* repick = box.addButton(QStringLiteral("重新选择目录"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("跳过这张卡"), QMessageBox::RejectRole);
    box.setDefaultButton(repick);
    if (CardWidget::seams.before_box)
        CardWidget::seams.before_box(box);
    box.exec();
    if (box.clickedButton() != repick)
        return skipped();
    const QString start = QFileInfo(d).absolutePath();
    const QString picked = CardWidget::seams.choose_dir
                               ? CardWidget::seams.choose_dir(this, QStringLiteral("选择素材目录"), start)
                               : QFileDialog::getExistingDirectory(this, QStringLiteral("选择素材目录"), start);
    if (picked.isEmpty())
        return skipped();
    w->data()["src_dir"] = u8(picked);
    quietly([&] { save_cards(); });
    quietly([&] { w->refresh_status(QStringLiteral("素材目录已更新，可以重新运行"), QStringLiteral("#8fd08f")); });
    if (lbl_notice)
        lbl_notice->setText(QStringLiteral("素材目录已更新：%1").arg(picked));
    return true;
}

}  // namespace ovx
