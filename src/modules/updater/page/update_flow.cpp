#include "modules/updater/page/update_flow.h"

#include "ui/widgets/soft_dialogs.h"

namespace ovx {

bool offer_downloaded_on_startup(QWidget* /*parent*/, const QString& local_version)
{
    return find_downloaded(local_version).has_value();
}

void start_update_flow(QWidget* parent, const UpdateInfo& /*info*/, const QString& /*local_version*/, bool /*auto_*/)
{
    SoftMessageBox::warning(parent, QStringLiteral("更新"),
                            QStringLiteral("暂时无法自动下载更新，请到官网下载页获取新版本：\n") + OFFICIAL_URL);
}

void ask_install(QWidget* parent, const QString& exe_path, const QString& ver)
{
    SoftMessageBox::information(parent, QStringLiteral("安装更新"),
                                QStringLiteral("新版本 v%1 已下载：\n%2\n\n请退出程序后手动运行它完成安装。").arg(ver, exe_path));
}

}  // namespace ovx
