// Window settings: written back as one map, record switch, capacity estimate,
// stale use-record clean-up.
#include "ui/app/app.h"

#include "common/stores.h"

#include <QLabel>
#include <QPushButton>

namespace ovx {

bool HalvaneApp::_save_settings()
{
    Json s = _settings.is_object() ? _settings : Json::object();
    s["record_use"] = _record_use;
    s["auto_clean_enable"] = _auto_clean_enable;
    s["schedule_enable"] = _schedule_enable;
    s["schedule_mode"] = u8(_schedule_mode);
    s["schedule_time"] = u8(_schedule_time);
    s["schedule_last_fired"] = u8(_schedule_last_fired);
    s["parallel_direct"] = _parallel_direct;
    s["parallel_final"] = _parallel_final;
    s["parallel_qing"] = _parallel_qing;
    s["fill_dir"] = u8(_fill_dir);
    s["output_root"] = u8(_output_root);
    s["final_out_root"] = u8(_final_out_root);
    _settings = s;
    return save_settings(_settings);
}

void HalvaneApp::_apply_record_state()
{
    // Card editors take the switch once they exist.
    if (btn_reset_all)
        btn_reset_all->setEnabled(_record_use);
    if (btn_undo_all)
        btn_undo_all->setEnabled(_record_use);
    if (!_record_use && lbl_notice)
        lbl_notice->setText(QStringLiteral("记录已关：运行不写已用记录（联动显示只反映存量）"));
}

void HalvaneApp::_refresh_estimate(QWidget* /*w*/)
{
    // The capacity panel arrives with the card editors; nothing to show yet.
}

void HalvaneApp::_auto_clean_stale()
{
    if (!_auto_clean_enable || _batch_mode || _running_card || !_workers.isEmpty())
        return;
    // Dropping use records of clips no card holds needs the use-count store.
}

}  // namespace ovx
