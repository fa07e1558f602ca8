// The card editor's settings part: the change hook every editing control ends
// in, the takes kept per mode, the compress and bit-rate options, the
// ad-review picture and the effect-parameter area.
//
// The effect-parameter area itself (its boxes, overlay rows, music controls,
// presets and apply button) comes with the card settings part of the editor;
// the members marked "not built yet" below do the least that is safe until
// then.
#include "ui/cards/card_widget.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/app/app.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace ovx {

// ---- change hook -------------------------------------------------------------------

void CardWidget::_on_params_changed()
{
    ++settings_.hook_runs;
    quietly([this] { _refresh_name_preview(); });
    quietly([this] { _update_limit(); });
    quietly([this] { _recount_same_chip(); });
    quietly([this] { _refresh_used(); });
    HalvaneApp* app = _app();
    if (app) {
        quietly([&] { app->save_cards(); });
        quietly([&] { app->_sync_list_item(this); });
        quietly([&] { app->_refresh_estimate(this); });
    }
    quietly([this] { _update_card_guides(); });
    quietly([this] {
        HalvaneApp* w = _app();
        if (!w)
            return;
        get_params();
        w->_refresh_estimate(this);
        _refresh_used();
        w->_preview_card(this);
    });
}

// ---- takes per mode ----------------------------------------------------------------

void CardWidget::_seed_take_by_mode()
{
    quietly([this] {
        Json& d = data();
        if (!member(d, "take_by_mode").is_object())
            d["take_by_mode"] = Json::object();
        Json& bt = d["take_by_mode"];
        const std::string m = u8(mode());
        if (bt.contains(m))
            return;
        const std::vector<long long> vals = seed_takes(member(d, "tracks"));
        if (!vals.empty())
            bt[m] = vals;
    });
}

void CardWidget::_stash_take(const std::optional<QString>& m)
{
    if (!m || m->isEmpty())
        return;
    quietly([&] {
        Json vals = Json::array();
        for (const TrackRow& r : tracks_.rows)
            vals.push_back(r.sp_take->value());
        if (vals.empty())
            return;
        Json& d = data();
        if (!member(d, "take_by_mode").is_object())
            d["take_by_mode"] = Json::object();
        d["take_by_mode"][u8(*m)] = std::move(vals);
    });
}

// ---- compress and bit rate -----------------------------------------------------------

void CardWidget::_on_compress_toggled(bool on)
{
    data()["compress"] = on;
    quietly([this] { _sync_outbr_visible(); });
    quietly([this] { _on_params_changed(); });
}

void CardWidget::_on_outbr_changed(int /*i*/)
{
    bool stored = false;
    quietly([&] {
        const QString v = cb_outbr->currentData().toString();
        data()["out_bitrate"] = u8(v.isEmpty() ? QStringLiteral("small") : v);
        stored = true;
    });
    if (!stored)
        return;
    quietly([this] { _sync_outbr_visible(); });
    quietly([this] { _on_params_changed(); });
}

void CardWidget::_sync_outbr_visible()
{
    if (!cb_outbr)
        return;
    quietly([this] {
        const bool show = mode() != QLatin1String("direct") || (ck_compress && ck_compress->isChecked());
        cb_outbr->setVisible(show);
        if (lbl_outbr)
            lbl_outbr->setVisible(show);
    });
}

// ---- ad-review picture -------------------------------------------------------------

void CardWidget::_refresh_border_thumb()
{
    const QString f = mix::text_of(member(data(), "qing_border_file"));
    QPixmap pm;
    if (!f.isEmpty() && QFileInfo(f).isFile())
        pm.load(f);
    if (!pm.isNull()) {
        lbl_border->setText(QString());
        lbl_border->setPixmap(pm.scaled(54, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        lbl_border->setStyleSheet(QStringLiteral("background: white; border: 1px solid ") + th("orange") +
                                  QStringLiteral("; border-radius: 4px;"));
        settings_.border_has = true;
        btn_border_clear->show();
        return;
    }
    lbl_border->setPixmap(QPixmap());
    lbl_border->setText(QStringLiteral("＋ 选图"));
    lbl_border->setStyleSheet(QStringLiteral("background: ") + th("list_bg") + QStringLiteral("; border: 1px dashed ") +
                              th("orange") + QStringLiteral("; border-radius: 4px; color: ") + th("orange") +
                              QStringLiteral("; font-size: 11px; font-weight: bold;"));
    settings_.border_has = false;
    btn_border_clear->hide();
}

void CardWidget::_zoom_qing_border()
{
    const QString f = mix::text_of(member(data(), "qing_border_file"));
    if (!f.isEmpty() && QFileInfo::exists(f))
        _show_zoom(f);
}

void CardWidget::_pick_qing_border()
{
    const QString caption = QStringLiteral("选择广审图（单图，透明底 PNG）");
    const QString filter = QStringLiteral("图片 (*.png *.jpg *.jpeg *.webp *.bmp)");
    QString f;
    if (seams.choose_files) {
        const QStringList picked = seams.choose_files(this, caption, filter);
        f = picked.value(0);
    } else {
        f = QFileDialog::getOpenFileName(this, caption, QString(), filter);
    }
    if (f.isEmpty())
        return;
    data()["qing_border_file"] = u8(f);
    _refresh_border_thumb();
    _on_params_changed();
}

void CardWidget::_clear_qing_border()
{
    data()["qing_border_file"] = "";
    _refresh_border_thumb();
    _on_params_changed();
}

// ---- effect parameters of the mode -------------------------------------------------------

void CardWidget::_load_mode_params()
{
    try {
        // The mode's shared set, as the window holds it; the area that shows it
        // is not built yet, so only its state is reset here.
        Json params = Json::object();
        if (HalvaneApp* app = _app()) {
            const Json& set = member(app->state().run.global_dedup_params, u8(mode()).c_str());
            if (set.is_object())
                params = set;
        }
        if (mode() == QLatin1String("qing") && !params.contains("bgm_enable"))
            params["bgm_enable"] = true;
        _apply_mode_param_state();
        settings_.params_dirty = false;
        _style_apply_btn(false);
    } catch (const std::exception& e) {
        ui_log(QStringLiteral("_load_mode_params err: ") + QString::fromUtf8(e.what()));
    }
}

Json CardWidget::_collect_mode_params()
{
    // Not built yet: the mode's shared set as the window holds it.
    if (HalvaneApp* app = _app()) {
        const Json& set = member(app->state().run.global_dedup_params, u8(mode()).c_str());
        if (set.is_object())
            return set;
    }
    return Json::object();
}

void CardWidget::set_param_scope(bool is_final)
{
    // Building or removing the area is not built yet; the refit is.
    Q_UNUSED(is_final);
    quietly([this] { ++tracks_.fit_gen; });
    QTimer::singleShot(0, this, guarded_slot("_sync_track_height", [this] { _sync_track_height(); }));
}

// Not built yet: the effect-parameter area.
QString CardWidget::_param_qss(bool /*gray*/)
{
    return {};
}
void CardWidget::_gray_card(QWidget* /*card*/, bool /*gray*/) {}
void CardWidget::_apply_mode_param_state() {}
void CardWidget::_build_param_area() {}
void CardWidget::_destroy_param_area() {}
void CardWidget::_add_ov_row(const Json& /*data*/) {}
void CardWidget::refresh_ov_labels() {}
void CardWidget::_del_ov_row(QWidget* /*row*/) {}
void CardWidget::_update_card_guides() {}
void CardWidget::_del_row(QWidget* /*row*/) {}
void CardWidget::_save_bgm_now() {}
void CardWidget::_save_ov_now() {}
void CardWidget::_apply_mode_params() {}
void CardWidget::_restore_default_params() {}
void CardWidget::_on_effect_scope_changed() {}
void CardWidget::_mark_params_dirty()
{
    settings_.params_dirty = true;
}
void CardWidget::_style_apply_btn(bool /*dirty*/) {}

}  // namespace ovx
