// Window settings: written back as one map, record switch, capacity estimate,
// stale use-record clean-up.
#include "ui/app/app.h"

#include "common/stores.h"

#include <QLabel>
#include <QPushButton>

namespace ovx {

bool HalvaneApp::_save_settings()
{
    st_.settings.map = st_.settings.values.to_json(st_.settings.map);
    return save_settings(st_.settings.map);
}

void HalvaneApp::_apply_record_state()
{
    // Card editors take the switch once they exist.
    if (btn_reset_all)
        btn_reset_all->setEnabled(st_.settings.values.record_use);
    if (btn_undo_all)
        btn_undo_all->setEnabled(st_.settings.values.record_use);
    if (!st_.settings.values.record_use && lbl_notice)
        lbl_notice->setText(QStringLiteral("记录已关：运行不写已用记录（联动显示只反映存量）"));
}

void HalvaneApp::_refresh_estimate(QWidget* /*w*/)
{
    // The capacity panel arrives with the card editors; nothing to show yet.
}

void HalvaneApp::_auto_clean_stale()
{
    if (!st_.settings.values.auto_clean_enable || st_.run.batch_mode || st_.run.running_card || !st_.run.workers.isEmpty())
        return;
    // Dropping use records of clips no card holds needs the use-count store.
}

}  // namespace ovx
