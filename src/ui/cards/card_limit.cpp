// The card's output limit bar: whether the enabled tracks can make the
// requested number of outputs, and after how many outputs every clip has
// appeared once. Advisory only: nothing here holds a run back.
#include "ui/cards/card_widget.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/generator/capacity.h"
#include "ui/common/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <algorithm>

namespace ovx {

namespace {

// A figure of the cycle text: its digits up to 10000, "1w+" above.
QString short_figure(long long v)
{
    // 10000 is still printed in full; 10001 becomes "1w+".
    return v <= 10000 ? QString::number(v) : QStringLiteral("1w+");
}

}  // namespace

// Only "ok" and "warn" have colours of their own; any other tone, such as "muted", keeps the
// neutral set, whose background and border follow the theme.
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

// Picks the badge from the best source at hand: direct mode gets a fixed text, then an estimate
// from the seam or host decides, and without one the per-track use limits do, or failing those the
// number of possible combinations. The tally over the enabled rows comes first because its cycle
// text goes into the note of the later branches.
void CardWidget::_update_limit()
{
    if (cb_mode && mode() == QLatin1String("direct")) {
        if (lbl_limit)
            _set_limit_badge(QStringLiteral("直出"), QStringLiteral("muted"),
                             QStringLiteral("拼接出片（不挂滤镜）；拿几次/次数仍决定每条取材组合"));
        return;
    }
    long long total = 0;
    int enabled = 0;
    std::optional<long long> spread;
    std::vector<long long> limits;
    // Only ever compared with 1, so held saturated at 2.
    mix::BigUInt combos(1);
    for (const TrackRow& r : _ordered_rows()) {
        if (!r.chk_en->isChecked())
            continue;
        const Json* t = row_track(r);
        // A negative count is treated as no clips, and a row without a track is counted through a
        // null value.
        const long long n = std::max(0LL, _track_avail(t ? *t : Json(nullptr)));
        const long long k = r.sp_take->value();
        const long long u = r.sp_use->value();
        ++enabled;
        total += n;
        // Outputs needed to show each clip of this track once, rounded up: 10 clips taken 3 at a
        // time need 4. The slowest track sets the spread. The test on k also keeps the division
        // from zero.
        if (k > 0) {
            const long long reach = (n + k - 1) / k;
            spread = std::max(spread.value_or(reach), reach);
        }
        // How many outputs the track can feed when each clip may be used u times, rounded down: 10
        // clips, 2 uses, 3 per output give 6. A use count of 0 adds no limit.
        if (u > 0 && k > 0)
            limits.push_back(n * u / k);
        // A track with fewer clips than it takes contributes a factor of 1, so it does not turn
        // the whole product into zero.
        combos *= k <= n ? mix::comb_count(n, k) : mix::BigUInt(1);
        if (combos.at_least(2))
            combos = mix::BigUInt(2);
    }
    const long long requested = sp_count ? sp_count->value() : 0;
    // Empty when no row is enabled, and also when the enabled rows all take 0 clips, so both cases
    // show this text.
    if (!spread) {
        _set_limit_badge(QStringLiteral("没有启用的轨道"), QStringLiteral("muted"),
                         QStringLiteral("素材 %1 条").arg(total));
        return;
    }
    const QString cycle = QStringLiteral("素材 %1 · 轨道 %2 · 将在 %3 条时所有素材都已出现，后续按不同排列组合继续运行")
                              .arg(total)
                              .arg(enabled)
                              .arg(short_figure(*spread));

    std::optional<CardEstimate> est;
    // The seam, when set, wins over the host. get_params() runs before either so that the estimate
    // sees the values now in the widgets. If nothing assigns est, the local limits further down
    // decide.
    quietly([&] {
        if (seams.calc_estimate) {
            get_params();
            est = seams.calc_estimate(this);
            return;
        }
        if (CardHost* host = host_) {
            get_params();
            est = host->estimate(this);
        }
    });
    if (est) {
        // An estimate that is not ready ends here with a neutral badge; the local limits are not
        // used in its place.
        if (est->status != QLatin1String("ok")) {
            _set_limit_badge(QStringLiteral("指标核对中"), QStringLiteral("muted"), cycle);
            return;
        }
        if (est->ok) {
            _set_limit_badge(QStringLiteral("可产出素材充足"), QStringLiteral("ok"), cycle);
            return;
        }
        // The shortfall fits: the card is short, so avail is below target.
        const long long avail = est->avail.at_least(est->target) ? est->target : *est->avail.to_u64();
        // The text is taken from the big number itself, not from the value capped at the target
        // for the subtraction. With 60 available and a target of 100, the note says 60 and a
        // shortfall of 40.
        const QString avail_text = est->avail.to_qstring();
        QString note = cycle + QStringLiteral(" · 只能出 %1 条，距目标 %2 还差 %3")
                                   .arg(avail_text)
                                   .arg(est->target)
                                   .arg(std::max(0LL, est->target - avail));
        if (!est->why.isEmpty())
            note += QStringLiteral(" · ") + est->why;
        _set_limit_badge(QStringLiteral("可产出素材不足"), QStringLiteral("warn"), note);
        return;
    }
    if (!limits.empty()) {
        // Each output draws on all the limited tracks, so the smallest limit rules: limits of 6
        // and 15 against 10 requested leave a shortfall of 4.
        const long long lowest = *std::min_element(limits.begin(), limits.end());
        if (lowest >= requested)
            _set_limit_badge(QStringLiteral("可产出素材充足"), QStringLiteral("ok"), cycle);
        else
            _set_limit_badge(QStringLiteral("可产出素材不足"), QStringLiteral("warn"),
                             cycle + QStringLiteral(" · 距目标 %1 还差 %2").arg(requested).arg(requested - lowest));
        return;
    }
    // Reached when no enabled track has a use limit. The requested number plays no part: a single
    // possible combination gives a neutral clip count, two or more count as enough.
    if (!combos.at_least(2))
        _set_limit_badge(QStringLiteral("共 %1 条素材").arg(total), QStringLiteral("muted"), cycle);
    else
        _set_limit_badge(QStringLiteral("可产出素材充足"), QStringLiteral("ok"), cycle);
}

void CardWidget::_refresh_est()
{
    CardHost* host = host_;
    if (!host)
        return;
    // The record is brought up to date before the host is asked, so its estimate does not rest on
    // older widget values. No badge is set here.
    quietly([&] {
        get_params();
        host->refresh_estimate(this);
    });
}

}  // namespace ovx
