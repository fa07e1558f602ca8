// The standard's controls: frame size, frame rate and bitrate go to the
// process-wide standard, the texts and name lines follow, the rows are
// rescanned and the choice is saved; a card switches the frame size quietly.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/kept_stores.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/normalize/standard.h"
#include "session/window_settings.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

namespace ovx::asset_normalize {

// Puts the chosen size, rate or bitrate into the shared standard and then updates what depends on
// it. The setter has to run first: _refresh_sub reads the standard back for its texts, and a
// rescan works out each target only when it starts. set_quality_size works by checking a radio
// button under _quiet_q, so the toggle handler does all its work except the rescan. _save_quality
// ends the chain, either through the window's callback or by writing the settings record itself.
void AssetNormalizePage::_on_quality_toggled(int id, bool checked)
{
    // Changing from one radio button to the other toggles both; only the one now checked acts, so
    // the work is done once.
    if (!checked)
        return;
    // The button's id is the preset's width. An id that fits no preset leaves the standard and
    // _quality alone, but the texts and the save still follow.
    for (const normalize::QualityPreset& p : normalize::QUALITY_PRESETS)
        if (p.w == id) {
            normalize::set_target(p.w, p.h);
            _quality = QString::fromLatin1(p.key);
            break;
        }
    _refresh_sub();
    _refresh_row_targets();
    if (!_quiet_q)
        _rescan_all();
    _save_quality();
}

void AssetNormalizePage::_on_fps_prof_changed(int /*index*/)
{
    quietly([&] { normalize::set_fps(cb_fps->currentData().toInt()); });
    _refresh_sub();
    _refresh_row_targets();
    _rescan_all();
    _save_quality();
}

void AssetNormalizePage::_on_bitrate_changed(int /*index*/)
{
    quietly([&] { normalize::set_bitrate(cb_br->currentData().toInt()); });
    _refresh_sub();
    _refresh_row_targets();
    quietly([&] { _rescan_all(); });
    _save_quality();
}

void AssetNormalizePage::set_quality_size(int w, int h)
{
    // Wrapped as Json so that both overloads share one set of checks.
    set_quality_size(Json(w), Json(h));
}

void AssetNormalizePage::set_quality_size(const Json& w, const Json& h)
{
    // An empty value counts as 0, while one that int_of can't read gives no number, and then the
    // whole call changes nothing. Both sides must pass.
    const std::optional<long long> wi = is_empty(w) ? std::optional<long long>(0) : int_of(w);
    const std::optional<long long> hi = is_empty(h) ? std::optional<long long>(0) : int_of(h);
    if (!wi || !hi)
        return;
    quietly([&] {
        QRadioButton* pick = quality_for_size(*wi, *hi) == QStringLiteral("720") ? rb_720 : rb_1080;
        if (!pick || pick->isChecked())
            return;
        // The flag stands only around setChecked, so a later click by the operator rescans as
        // usual.
        _quiet_q = true;
        quietly([&] { pick->setChecked(true); });
        _quiet_q = false;
    });
}

void AssetNormalizePage::_refresh_row_targets()
{
    const std::vector<FolderRow> copy = _rows;
    for (const FolderRow& r : copy)
        quietly([&] {
            const std::string key = u8(r.path);
            // A path with no stored label gives an empty string and one with no target a null
            // Json; row_name_parts gets both as they are.
            const QString label = _row_label.contains(key) ? qs(_row_label[key].get<std::string>()) : QString();
            const Json target = _row_target.contains(key) ? _row_target[key] : Json();
            if (r.name)
                r.name->set_parts(row_name_parts(display_name(r.path), label, target));
        });
}

void AssetNormalizePage::_refresh_sub()
{
    const normalize::Standard st = normalize::current_standard();
    quietly([&] {
        if (lbl_sub)
            lbl_sub->setText(sub_html(st));
    });
    quietly([&] {
        if (lbl_rot_sub)
            lbl_rot_sub->setText(rot_sub_html(st));
    });
    quietly([&] {
        if (pill_norm)
            pill_norm->setText(pill_norm_text(st));
    });
    quietly([&] {
        if (pill_rot)
            pill_rot->setText(pill_rot_text(st));
    });
}

void AssetNormalizePage::_save_quality()
{
    // While _init_ing is set, changes to the controls are not choices to be saved.
    if (_init_ing)
        return;
    quietly([&] {
        Json keys = Json::object();
        keys[setting::norm_quality.key] =
            setting::norm_quality.stored(_quality.isEmpty() ? setting::norm_quality.def : _quality);
        quietly([&] {
            const long long v = cb_fps->currentData().toInt();
            // toInt gives 0 when the box has no current item, and 0 is replaced by the setting's
            // default before it is stored. The bitrate below follows the same rule.
            keys[setting::norm_fps.key] = setting::norm_fps.stored(v ? v : setting::norm_fps.def);
        });
        quietly([&] {
            // Leaves only the inner lambda: the bitrate key is left out, while size and rate are
            // still saved.
            if (!cb_br)
                return;
            const long long v = cb_br->currentData().toInt();
            keys[setting::norm_bitrate.key] = setting::norm_bitrate.stored(v ? v : setting::norm_bitrate.def);
        });
        if (write_settings_) {
            // The window keeps the settings in its own map and writes it whole:
            // the keys go into that map, or its next save would bring the old
            // ones back.
            write_settings_(keys);
            return;
        }
        KeptStores& kept = kept_stores();
        // Starts from the held record, or the loaded one if none is held, and puts only the keys
        // gathered above into it, so the other settings are written back along with them.
        WindowSettings file = WindowSettings::loaded(kept.held(KeptStore::settings).value_or(load_settings()));
        for (auto& [k, v] : keys.items())
            file.put_stored(k.c_str(), v);
        kept.save(KeptStore::settings, file.record(), QStringLiteral("素材规整页的选择"));
    });
}

}  // namespace ovx::asset_normalize
