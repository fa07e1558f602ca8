// The card editor's usage part: the usage line, the output-limit badge, the
// compatibility scan of the card's clips and its chip, and resetting the
// card's use records.
//
// The usage figures, the limit count, the scan and its reasons come with the
// usage part of the editor; the members marked "not built yet" below do the
// least that is safe until then.
#include "ui/cards/card_widget.h"

#include "common/pytext.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/picked.h"
#include "ui/app/app.h"
#include "ui/common/theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace ovx {

void CardWidget::_set_limit_badge(const QString& badge, const QString& tone, const QString& note)
{
    QString bg = th("list_bg"), fg = QStringLiteral("#6e6a5e"), border = th("card_border");
    if (tone == QLatin1String("ok")) {
        bg = QStringLiteral("#e1f5ee");
        fg = QStringLiteral("#0f6e56");
        border = QStringLiteral("#5dcaa5");
    } else if (tone == QLatin1String("warn")) {
        bg = QStringLiteral("#fcebeb");
        fg = QStringLiteral("#a32d2d");
        border = QStringLiteral("#f09595");
    }
    lbl_limit->setText(QLatin1Char(' ') + badge + QLatin1Char(' '));
    lbl_limit->setStyleSheet(QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
                                            "padding: 2px 8px; font-size: 12px; font-weight: bold;")
                                 .arg(bg, fg, border));
    lbl_limit_note->setText(note);
}

void CardWidget::_update_limit()
{
    // Not built yet: the count of outputs the enabled rows allow. The verdicts
    // that need no count are shown.
    const std::vector<TrackRow> rows = _ordered_rows();
    if (rows.empty()) {
        _set_limit_badge(QStringLiteral("未扫描"), QStringLiteral("muted"), QStringLiteral("点「重扫轨道」同步素材"));
        return;
    }
    if (mode() == QLatin1String("direct")) {
        _set_limit_badge(QStringLiteral("直出"), QStringLiteral("muted"),
                         QStringLiteral("拼接出片（不挂滤镜）；拿几次/次数仍决定每条取材组合"));
        return;
    }
    bool any = false;
    for (const TrackRow& r : rows)
        any = any || r.chk_en->isChecked();
    if (!any) {
        _set_limit_badge(QStringLiteral("没有启用的轨道"), QStringLiteral("muted"));
        return;
    }
    lbl_limit->clear();  // no verdict of another mode stays on show
    lbl_limit->setStyleSheet(QStringLiteral("color: ") + th("green") +
                             QStringLiteral("; font-size: 12px; background: transparent; border: none;"));
    lbl_limit_note->clear();
}

void CardWidget::_refresh_used()
{
    if (usage_.used_pending)
        return;
    usage_.used_pending = true;
    QTimer::singleShot(30, this, guarded_slot("_refresh_used_now", [this] { _refresh_used_now(); }));
}

void CardWidget::_refresh_used_now()
{
    // Not built yet: the usage figures of the card and its rows.
    usage_.used_pending = false;
}

void CardWidget::set_record_enabled(bool enabled)
{
    quietly([&] {
        btn_reset_used->setEnabled(enabled);
        btn_undo->setEnabled(enabled);
    });
}

void CardWidget::_refresh_est()
{
    HalvaneApp* app = _app();
    if (!app)
        return;
    quietly([this] { get_params(); });
    quietly([&] { app->_refresh_estimate(this); });
}

void CardWidget::_recount_same_chip()
{
    // Not built yet: the counts of a scan result. Without one the chip invites
    // a check.
    if (usage_.same_result.is_object() && !usage_.same_result.empty())
        return;
    lbl_same_cnt->setText(QStringLiteral("待检查"));
    lbl_same_cnt->setStyleSheet(QStringLiteral("color: ") + th("text_dim") +
                                QStringLiteral("; font-size: 11px; background: transparent; border: none;"));
    lbl_same_cnt->show();
}

void CardWidget::_on_param_scan_done(const Json& r)
{
    usage_.param_scanning = false;
    usage_.last_scan_ts = now();
    usage_.same_result = r;
    const Json& err = member(r, "error");
    if (json_truthy(err)) {
        refresh_status(QStringLiteral("素材参数扫描失败：%1").arg(py::cp_left(str_of(err), 120)), QStringLiteral("#e08a5a"));
        return;
    }
    if (HalvaneApp* app = _app())
        quietly([&] { app->save_cards(); });
    quietly([this] { _recount_same_chip(); });
    quietly([this] {
        for (QWidget* w : findChildren<QWidget*>()) {
            w->setToolTip(QString());
            if (!w->property("_eat_tip2").isValid()) {
                w->setProperty("_eat_tip2", QVariant::fromValue<QObject*>(_eat_tip_filter));
                w->installEventFilter(_eat_tip_filter);
            }
        }
    });
    quietly([this] { _refresh_used(); });
    quietly([this] { _refresh_est(); });
}

void CardWidget::_show_diff_reasons()
{
    // Not built yet: the reasons of the last scan.
    inform(QStringLiteral("为什么要转"),
           QStringLiteral("还没有明细。\n\n可能是因为这批素材还没扫过参数 —— 点一下「重扫轨道」跑一遍，再回来看。"));
}

// Not built yet: the compatibility scan, the normalisation hand-over, the
// reasons text and the reset of use records.
Json CardWidget::_std_target()
{
    const Json& tracks = member(data(), "tracks");
    return _card_target(json_truthy(tracks) ? tracks : Json::array(), member(data(), "param_cache"));
}
Json CardWidget::_norm_target()
{
    return _std_target();
}
void CardWidget::_goto_normalize_all() {}
void CardWidget::_goto_normalize_track(const QString& /*track_name*/) {}
void CardWidget::_start_param_scan() {}
void CardWidget::_start_param_scan_now() {}
void CardWidget::_poll_param_scan() {}
bool CardWidget::_only_same_params()
{
    return mode() == QLatin1String("direct") && !bool_or(data(), "compress", false);
}
Json CardWidget::_apply_pick(const Json& tracks)
{
    return tracks;
}
Json CardWidget::_effective_tracks()
{
    return mix::picked_tracks(member(data(), "tracks"));
}
QString CardWidget::_diff_reasons_text(const Json& /*ok_clips*/, const Json& /*standard*/)
{
    return {};
}
void CardWidget::_reset_used() {}
void CardWidget::_undo_used() {}

}  // namespace ovx
