// Window settings: written back as one map; the switches of the global bar
// (record uses, automatic clean-up, parallel jobs, encoder choice) and its
// separator; the capacity estimate; the output box; the stale use-record
// clean-up.
#include "ui/app/app.h"

#include "common/pytext.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/values.h"
#include "config/encoder_choice.h"
#include "ui/common/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace ovx {

bool HalvaneApp::_save_settings()
{
    st_.settings.map = st_.settings.values.to_json(st_.settings.map);
    return save_settings(st_.settings.map);
}

QString HalvaneApp::resolve_out_root(const Json& data, const QString& grp) const
{
    if (!data.is_object())
        return {};
    const WindowSettings& v = st_.settings.values;
    if (str_or(data, "dedup_mode") == QLatin1String("final"))
        return v.final_out_root.trimmed();
    const QString by_group = str_or(member(data, "out_dir_by_group"), u8(grp).c_str()).trimmed();
    if (!by_group.isEmpty())
        return by_group;
    const QString own = str_or(data, "out_dir").trimmed();
    if (!own.isEmpty())
        return own;
    if (grp.isEmpty())
        return v.output_root.trimmed();
    const Json& groups = member(member(st_.settings.map, "card_groups"), "mix");
    if (groups.is_array())
        for (const Json& g : groups)
            if (g.is_object() && str_or(g, "name") == grp)
                return str_or(g, "out").trimmed();
    return {};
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

void HalvaneApp::_on_record_toggled(bool on)
{
    st_.settings.values.record_use = on;
    _save_settings();
    _apply_record_state();
}

void HalvaneApp::_on_auto_clean_toggled(bool on)
{
    st_.settings.values.auto_clean_enable = on;
    _save_settings();
}

void HalvaneApp::_on_parallel_changed(const QString& mode)
{
    QComboBox* cb = _parallel_cbs.value(mode);
    if (!cb)
        return;
    const QVariant data = cb->currentData();
    const long long n = data.isValid() && data.toLongLong() != 0 ? data.toLongLong() : 2;
    WindowSettings& v = st_.settings.values;
    if (mode == QStringLiteral("direct"))
        v.parallel_direct = n;
    else if (mode == QStringLiteral("final"))
        v.parallel_final = n;
    else if (mode == QStringLiteral("qing"))
        v.parallel_qing = n;
    _save_settings();
}

void HalvaneApp::_on_enc_crf_changed(int /*index*/)
{
    const QString choice = cb_encoder ? cb_encoder->currentData().toString() : QString();
    Json& params = st_.run.global_dedup_params;
    if (params.is_object())
        for (auto& [mode, p] : params.items())
            if (p.is_object())
                p["encoder"] = u8(choice);
    save_params(params);
    quietly([&] { set_force_encoder(choice); });
    _apply_enc_chip(std::nullopt, true);
}

QFrame* HalvaneApp::_gbar_vsep()
{
    auto* line = new QFrame();
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(18);
    line->setStyleSheet(QStringLiteral("color: ") + th("card_border") + QStringLiteral(";"));
    return line;
}

void HalvaneApp::_refresh_estimate(QWidget* w)
{
    // The estimate of a card comes with the card editor; until then no card is
    // selected and the panel shows its hint.
    QWidget* selected = st_.list.selected_card;
    if (w && selected && w != selected)
        return;
    if (lbl_est_empty)
        lbl_est_empty->show();
    for (QWidget* row : _est_rows)
        row->hide();
}

void HalvaneApp::_pick_output_root()
{
    // Choosing the output root of the shown scope comes with the output roots.
}

void HalvaneApp::_clear_output_root()
{
    // Clearing the output root of the shown scope comes with the output roots.
}

QString HalvaneApp::_effective_output_root()
{
    if (st_.layout.current_block == QStringLiteral("final"))
        return st_.settings.values.final_out_root;
    const QString group = st_.list.current_group;
    if (!group.isEmpty()) {
        try {
            return _group_dir(group);
        } catch (...) {
            return {};
        }
    }
    return st_.settings.values.output_root;
}

void HalvaneApp::_refresh_out_label()
{
    const QString root = _effective_output_root();
    const QString group = st_.list.current_group;
    QString pill, pill_bg, missing;
    if (st_.layout.current_block == QStringLiteral("final")) {
        pill = QStringLiteral("去重");
        pill_bg = QStringLiteral("#BA7517");
        missing = QStringLiteral("未选择（点「选目录」给去重版块设一个）");
    } else if (!group.isEmpty()) {
        pill = group;
        pill_bg = th("orange");
        missing = QStringLiteral("未选择（「%1」还没设输出目录）").arg(group);
    } else {
        pill = QStringLiteral("全部");
        pill_bg = th("green");
        missing = QStringLiteral("未选择（点「选目录」给「全部」设一个）");
    }
    if (lbl_out_group) {
        lbl_out_group->setText(pill);
        lbl_out_group->setStyleSheet(QStringLiteral("color: #ffffff; background: ") + pill_bg +
                                     QStringLiteral("; border-radius: 8px;padding: 1px 7px; font-size: 11px;"));
    }
    if (!lbl_out_root)
        return;
    if (!root.isEmpty()) {
        lbl_out_root->setText(root);
        lbl_out_root->setStyleSheet(QStringLiteral("color: ") + th("text_bright") +
                                    QStringLiteral("; font-size: 13px; font-weight: 600;"));
        lbl_out_root->setToolTip(QString());
    } else {
        lbl_out_root->setText(missing);
        lbl_out_root->setStyleSheet(QStringLiteral("color: #e06c5c; font-size: 12px; font-weight: 600;"));
        lbl_out_root->setToolTip(QStringLiteral(
            "这个位置没设产出目录 ⇒ 在这儿新建的卡出片时会被跳过（一条都不出）。点左边的「选目录」设一个。"));
    }
}

void HalvaneApp::_update_out_stat()
{
    // The output counter keeps its first text until the run paths count.
}

void HalvaneApp::_auto_clean_stale()
{
    if (!st_.settings.values.auto_clean_enable || st_.run.batch_mode || st_.run.running_card || !st_.run.workers.isEmpty())
        return;
    // Dropping use records of clips no card holds needs the use-count store.
}


}  // namespace ovx
