// The card editor's settings part: the change hook every editing control ends
// in, the takes kept per mode, and the compress and bit-rate options of the
// direct mode.
#include "ui/cards/card_widget.h"

#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"

#include <QCheckBox>

namespace ovx {

// ---- change hook -------------------------------------------------------------------

void CardWidget::_on_params_changed()
{
    ++settings_.hook_runs;
    quietly([this] { _refresh_name_preview(); });
    quietly([this] { _update_limit(); });
    quietly([this] { _recount_same_chip(); });
    quietly([this] { _refresh_used(); });
    if (CardHost* host = host_) {
        quietly([&] { host->save_cards(); });
        quietly([&] { host->entry_follow(this); });
        quietly([&] { host->refresh_estimate(this); });
    }
    quietly([this] { _update_card_guides(); });
    quietly([this] {
        CardHost* host = host_;
        if (!host)
            return;
        get_params();
        host->refresh_estimate(this);
        _refresh_used();
        host->preview(this);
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

}  // namespace ovx
