// Loading a mode's parameter set into the effect editor and collecting the 34
// keys it owns. A value that cannot be read (a text in a number's place, a map,
// NaN) takes the key's fallback exactly as a missing key does, so one bad value
// in dedup_params.json never leaves later controls showing the previous mode.
#include "ui/effects/effect_param_group.h"

#include "common/values.h"

#include <QCheckBox>

#include <cmath>

namespace ovx {

namespace {

// A number as stored (numeric texts and truth values read as numbers).
double stored_num(const Json& p, const char* key, double fallback)
{
    // Infinities take the fallback too. Without the finite test a NaN would count as nonzero in
    // load() and switch a row such as brightness on.
    const std::optional<double> v = float_of(member(p, key));
    return v && std::isfinite(*v) ? *v : fallback;
}

// A whole number, a real's fraction dropped toward zero.
double stored_whole(const Json& p, const char* key, double fallback)
{
    const Json& v = member(p, key);
    // Reals are truncated here and stay doubles, so 9.7 gives 9, -2.7 gives -2, and a huge real is
    // never cast to an integer type it would overflow.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return std::isfinite(d) ? std::trunc(d) : fallback;
    }
    const std::optional<long long> i = int_of(v);
    return i ? double(*i) : fallback;
}

bool truth(const Json& p, const char* key)
{
    return json_truthy(member(p, key));
}

// A text member, or none for a missing, null, empty or non-text value.
std::optional<QString> text_or_none(const Json& p, const char* key)
{
    const Json& v = member(p, key);
    if (!v.is_string())
        return std::nullopt;
    QString s = qs(v.get<std::string>());
    // An empty text counts as missing, so after load() _bgm_file is either none or a path with
    // content.
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

// Enables the boxes directly and does not wait for the toggled signal, which Qt leaves out when
// setChecked() changes nothing. A reload with the same check state still leaves the boxes right.
void set_ck(QCheckBox* ck, const QList<QWidget*>& boxes, bool active)
{
    ck->setChecked(active);
    for (QWidget* w : boxes)
        w->setEnabled(active);
}

}  // namespace

// Each range is read twice with different fallbacks. With rate_min and rate_max missing, the
// activity test sees 1.0 and leaves the row off, while the boxes show 0.95 and 1.05 as a starting
// point for whoever switches it on.
void EffectParamGroup::load(const Json& p)
{
    const Ui& u = ui_;

    // 1. Row activity, tested with neutral fallbacks.
    const bool rate_on = std::fabs(stored_num(p, "rate_min", 1.0) - 1.0) > 0.001 ||
                         std::fabs(stored_num(p, "rate_max", 1.0) - 1.0) > 0.001;
    // One nonzero end is enough: -0.05 and 0 switch the row on. The exact comparison works because
    // collect() writes a plain 0 at both ends of a row that is off.
    auto nonzero = [&](const char* lo, const char* hi) { return stored_num(p, lo, 0) != 0 || stored_num(p, hi, 0) != 0; };
    set_ck(u.ck_rate, {u.sp_rate_min, u.sp_rate_max}, rate_on);
    set_ck(u.ck_bri, {u.sp_bri_min, u.sp_bri_max}, nonzero("bri_min", "bri_max"));
    set_ck(u.ck_con, {u.sp_con_min, u.sp_con_max}, nonzero("con_min", "con_max"));
    set_ck(u.ck_sat, {u.sp_sat_min, u.sp_sat_max}, nonzero("sat_min", "sat_max"));
    // Only the upper end decides here and for shp: den_min 0.5 with den_max 0 is off.
    set_ck(u.ck_den, {u.sp_den_min, u.sp_den_max}, stored_num(p, "den_max", 0) > 0);
    set_ck(u.ck_shp, {u.sp_shp_min, u.sp_shp_max}, stored_num(p, "shp_max", 0) > 0);
    // Here the lower end decides: min_step 0 with max_step 15 is off.
    set_ck(u.ck_step, {u.sp_step_min, u.sp_step_max}, stored_num(p, "min_step", 0) > 0);

    // 2. The ranges, whether their rows are on or not (typical fallbacks).
    u.sp_rate_min->setValue(stored_num(p, "rate_min", 0.95));
    u.sp_rate_max->setValue(stored_num(p, "rate_max", 1.05));
    // The fallback serves only missing or unreadable values. A row saved while off has stored 0 at
    // both ends, so its boxes get 0, held to their own range, and not -0.05 and 0.05.
    u.sp_bri_min->setValue(stored_num(p, "bri_min", -0.05));
    u.sp_bri_max->setValue(stored_num(p, "bri_max", 0.05));
    u.sp_con_min->setValue(stored_num(p, "con_min", -0.08));
    u.sp_con_max->setValue(stored_num(p, "con_max", 0.08));
    u.sp_sat_min->setValue(stored_num(p, "sat_min", -0.08));
    u.sp_sat_max->setValue(stored_num(p, "sat_max", 0.08));
    u.sp_den_min->setValue(stored_num(p, "den_min", 0.5));
    u.sp_den_max->setValue(stored_num(p, "den_max", 1.5));
    u.sp_shp_min->setValue(stored_num(p, "shp_min", 0.2));
    u.sp_shp_max->setValue(stored_num(p, "shp_max", 0.8));
    u.sp_step_min->setValue(stored_num(p, "min_step", 5));
    u.sp_step_max->setValue(stored_num(p, "max_step", 15));

    // 3.-5. Grid, frame, mosaic, glow.
    u.ck_grid->setChecked(truth(p, "grid_enable"));
    u.sp_grid_w->setValue(stored_whole(p, "grid_w", 9));
    u.sp_grid_h->setValue(stored_whole(p, "grid_h", 9));
    u.sp_grid_t->setValue(stored_whole(p, "grid_t", 1));
    // One box stands for two keys: the min key is read here, and collect() writes the box's value
    // to both min and max. The box opacity below works the same way.
    u.sp_grid_a->setValue(stored_num(p, "grid_a_min", 0.05));
    u.ck_box->setChecked(truth(p, "box_enable"));
    u.sp_box_w->setValue(stored_whole(p, "box_w", 2));
    u.sp_box_a->setValue(stored_num(p, "box_a_min", 0.05));
    u.ck_mosaic->setChecked(truth(p, "mosaic_enable"));
    u.sp_mosaic->setValue(stored_whole(p, "mosaic_size", 8));
    u.ck_glow->setChecked(truth(p, "glow_enable"));
    u.sp_glow->setValue(stored_whole(p, "glow_strength", 8));

    // 6. Music.
    const bool bgm_on = truth(p, "bgm_enable");
    u.ck_bgm->setChecked(bgm_on);
    u.sp_bgm_vol->setValue(stored_num(p, "bgm_volume", 0.7));
    // Replacing needs music to be on: a stored bgm_replace of true with bgm_enable false shows
    // unchecked, and the next collect() writes false.
    u.ck_bgm_replace->setChecked(bgm_on && truth(p, "bgm_replace"));
    _bgm_file = text_or_none(p, "bgm_file");
    _bgm_dir = text_or_none(p, "bgm_dir").value_or(QString());
    _set_bgm_label();
}

// Reads only the controls and the two music fields, and changes nothing. The keys are the same
// whatever is switched off, because mode_params_from() lays them over the stored set and a key
// left out would keep its old value.
Json EffectParamGroup::collect() const
{
    const Ui& u = ui_;
    Json out = Json::object();
    // A row that is off writes its neutral value at both ends, so the numbers in its boxes are not
    // stored. `off` is a Json so that each caller's number type survives: 1.0 stays a real and 0
    // an integer.
    auto range = [&](const char* lo, const char* hi, QCheckBox* ck, QDoubleSpinBox* a, QDoubleSpinBox* b,
                     const Json& off) {
        if (ck->isChecked()) {
            out[lo] = a->value();
            out[hi] = b->value();
        } else {
            out[lo] = off;
            out[hi] = off;
        }
    };
    // Makes a JSON integer of a box that holds doubles, so 5.0 is stored as 5.
    auto whole = [](const QDoubleSpinBox* s) { return static_cast<long long>(std::trunc(s->value())); };

    // The neutral values must agree with the tests in load(): 1.0 gives a distance of 0 from 1.0,
    // which is below 0.001, so the row comes back off. The rows below use 0 for the same reason.
    range("rate_min", "rate_max", u.ck_rate, u.sp_rate_min, u.sp_rate_max, 1.0);
    range("bri_min", "bri_max", u.ck_bri, u.sp_bri_min, u.sp_bri_max, 0);
    range("con_min", "con_max", u.ck_con, u.sp_con_min, u.sp_con_max, 0);
    range("sat_min", "sat_max", u.ck_sat, u.sp_sat_min, u.sp_sat_max, 0);
    range("den_min", "den_max", u.ck_den, u.sp_den_min, u.sp_den_max, 0);
    range("shp_min", "shp_max", u.ck_shp, u.sp_shp_min, u.sp_shp_max, 0);
    // Not done through range(), which would store the two steps as reals.
    if (u.ck_step->isChecked()) {
        out["min_step"] = whole(u.sp_step_min);
        out["max_step"] = whole(u.sp_step_max);
    } else {
        out["min_step"] = 0;
        out["max_step"] = 0;
    }
    out["grid_enable"] = u.ck_grid->isChecked();
    out["grid_w"] = whole(u.sp_grid_w);
    out["grid_h"] = whole(u.sp_grid_h);
    out["grid_t"] = whole(u.sp_grid_t);
    out["grid_a_min"] = u.sp_grid_a->value();
    out["grid_a_max"] = u.sp_grid_a->value();
    out["box_enable"] = u.ck_box->isChecked();
    out["box_w"] = whole(u.sp_box_w);
    out["box_a_min"] = u.sp_box_a->value();
    out["box_a_max"] = u.sp_box_a->value();
    out["mosaic_enable"] = u.ck_mosaic->isChecked();
    out["mosaic_size"] = whole(u.sp_mosaic);
    out["glow_enable"] = u.ck_glow->isChecked();
    out["glow_strength"] = whole(u.sp_glow);
    out["bgm_enable"] = u.ck_bgm->isChecked();
    const bool has_file = _bgm_file && !_bgm_file->isEmpty();
    // A chosen file takes the folder key as well: with the file /m/a.mp3 both keys hold /m/a.mp3.
    // Without a file, bgm_dir holds the folder.
    out["bgm_dir"] = u8(has_file ? *_bgm_file : _bgm_dir);
    // No file is written as an explicit null, which overwrites a file stored earlier.
    out["bgm_file"] = _bgm_file ? Json(u8(*_bgm_file)) : Json(nullptr);
    out["bgm_volume"] = u.sp_bgm_vol->value();
    out["bgm_replace"] = u.ck_bgm_replace->isChecked();
    // No control shows this value and load() does not read it; any stored fade is replaced by 0.5.
    out["bgm_fade"] = 0.5;
    return out;
}

}  // namespace ovx
