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
#include "engine/mix_engine/generator/capacity.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/cards/card_widget.h"
#include "ui/cards/out_root.h"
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
    // The card editor's one rule (ui/cards/out_root.h).
    return ovx::resolve_out_root(data, const_cast<HalvaneApp*>(this), grp);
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
    if (!lbl_out_stat)
        return;
    lbl_out_stat->setText(QStringLiteral("产出：成功 %1 · 失败 %2").arg(st_.run.stat_ok).arg(st_.run.stat_fail));
    lbl_out_stat->setStyleSheet(QStringLiteral("color: ") + th(st_.run.stat_fail != 0 ? "red" : "green") +
                                QStringLiteral("; font-size: 12px; font-weight: 500; padding: 2px;"));
}

std::optional<CardEstimate> HalvaneApp::_calc_estimate(QWidget* w)
{
    // The capacity of the card's effective tracks against its target and
    // today's uses. The clip-parameter check's own verdicts join with the
    // card's usage part; an estimate that cannot be made gives none.
    auto* cw = qobject_cast<CardWidget*>(w ? w : st_.list.selected_card.data());
    if (!cw)
        return std::nullopt;
    if (seams.estimate)
        return seams.estimate(cw);
    std::optional<CardEstimate> out;
    quietly([&] {
        const auto [tracks, status] = cw->_effective_tracks();
        const long long target = int_of(member(cw->data(), "count")).value_or(100);
        const Json used = mix::used_by_track_for(tracks, mix::text_of(member(cw->data(), "uid")));
        const mix::CapacityEstimate e = mix::estimate_card_space(tracks, target, nullptr, nullptr, &used);
        out = CardEstimate{e.space, e.done_today, e.avail, e.target, e.ok, e.why, status};
    });
    return out;
}

void HalvaneApp::_auto_clean_stale()
{
    if (!st_.settings.values.auto_clean_enable || st_.run.batch_mode || st_.run.running_card || !st_.run.workers.isEmpty())
        return;
    // Dropping use records of clips no card holds needs the use-count store.
}

QString HalvaneApp::_effective_output_root()
{
    if (st_.layout.current_block == QLatin1String("final"))
        return py::strip(st_.settings.values.final_out_root);
    if (!st_.list.current_group.isEmpty())
        return py::strip(_group_dir(st_.list.current_group));
    return py::strip(st_.settings.values.output_root);
}

}  // namespace ovx
