// Server notices, change log and the diagnostics export.
#include "ui/app/app.h"

#include "ui/widgets/soft_dialogs.h"

namespace ovx {

void HalvaneApp::_check_notice()
{
    // Server notices need the service client.
}

void HalvaneApp::_on_changelog()
{
    // The change-log dialog comes with the notices.
}

void HalvaneApp::_on_feedback()
{
    // The feedback dialog needs the service client.
}

void HalvaneApp::_on_export_diag()
{
    // The diagnostics builder is not part of this build yet.
    SoftMessageBox::warning(this, QStringLiteral("导出诊断包"),
                            QStringLiteral("诊断模块不可用：%1").arg(QStringLiteral("本版本未包含诊断模块")));
}

}  // namespace ovx
