// Callbacks of the window's background workers.
#include "ui/app/app.h"

#include <QLabel>
#include <QPushButton>

namespace ovx {

void HalvaneApp::_on_diag_done(const QVariant& path, const QString& err)
{
    st_.notice.diag_busy = false;
    if (btn_diag) {
        btn_diag->setEnabled(true);
        btn_diag->setText(QStringLiteral("📦 导出诊断包"));
    }
    if (lbl_notice)
        lbl_notice->setText(err.isEmpty() ? path.toString() : err);
}

}  // namespace ovx
