/*
 * Turns one parameter set into a plan: ffmpeg video filter strings, some of the drawn values, the
 * overlays to lay on and at most one colour table. build_filters draws the numbers first, adds the
 * filters in a fixed order, then walks the rows from overlay_rows, where a folder with ".cube"
 * files sets the colour table and other rows go to the overlay picker. One generator serves a
 * whole call, so moving a draw changes what the later ones receive. Members read through req must
 * be there, those read through opt have a fallback. Only the overlay use map carries anything from
 * one call to the next.
 */
#include "engine/dedup_engine/variation/variation.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "engine/core/folder_list.h"
#include "engine/core/random.h"
#include "engine/dedup_engine/variation/default_params.h"
#include "engine/dedup_engine/variation/param_values.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ovx::dedup {

using detail::as_float;
using detail::as_int;
using detail::as_whole;
using detail::number;
using detail::opt;
using detail::req;
using detail::stored_text;

namespace {

// Numbers go into the filter strings with a fixed count of decimals, so 1.05 is written "1.0500"
// here.
QString f4(double v) { return textform::fixed(v, 4); }
QString f2(double v) { return textform::fixed(v, 2); }
QString f6(double v) { return textform::fixed(v, 6); }

double num_key(const Json& p, const char* key)
{
    return number(req(p, key), key);
}

// uniform(p[lo], p[hi]).
double draw(core::Rng& rng, const Json& p, const char* lo, const char* hi)
{
    // Both bounds are read before the generator is asked, so a missing one throws without using up
    // a draw.
    const double a = num_key(p, lo);
    const double b = num_key(p, hi);
    return rng.uniform(a, b);
}

// A member read with a fallback when absent (a present null counts as absent
// too, as the older sets wrote nulls).
double num_or(const Json& m, const char* key, double fallback)
{
    // opt gives null for an absent key and for a stored null, so one test covers both. A decimal
    // text such as "0.05" is accepted here, which num_key would refuse.
    const Json& v = opt(m, key);
    return v.is_null() ? fallback : as_float(v, key);
}

// Truth of a member; `fallback` only when the key is absent.
bool flag_or(const Json& m, const char* key, bool fallback)
{
    // Unlike num_or, a null that is present does not bring the fallback: it goes to json_truthy
    // like other stored values.
    if (!m.is_object() || !m.contains(key))
        return fallback;
    return json_truthy(m.at(key));
}

QString text_of(const Json& v)
{
    // A value that is no text reads as empty instead of throwing, so a row with a number for its
    // dir is skipped like one without a dir.
    return v.is_string() ? qs(v.get<std::string>()) : QString();
}

// The ".cube" files a row's dir yields: the file itself, or the folder's
// ".cube" files in listing order (files only). A folder that exists but
// cannot be listed throws.
QStringList cube_files(const QString& dir)
{
    const QFileInfo fi(dir);
    // The suffix is compared in lower case, so "LOOK.CUBE" counts. A file of another kind gives an
    // empty list, which sends the row on to the overlay picker.
    if (fi.isFile())
        return dir.toLower().endsWith(QLatin1String(".cube")) ? QStringList{dir} : QStringList{};
    if (!fi.isDir())
        return {};
    QStringList out;
    for (const auto& e : core::list_folder(dir))
        if (e.is_file && e.name.toLower().endsWith(QLatin1String(".cube")))
            out << path_join(dir, e.name);
    return out;
}

Json legacy_rows(const Json& p)
{
    Json rows = Json::array();
    const QString mask_dir = text_of(opt(p, "mask_dir"));
    if (flag_or(p, "mask_enable", true) && !mask_dir.isEmpty()) {
        Json r = Json::object();
        r["type"] = "mask";
        r["dir"] = u8(mask_dir);
        r["enable"] = true;
        r["alpha_min"] = num_or(p, "mask_a_min", 0.05);
        r["alpha_max"] = num_or(p, "mask_a_max", 0.08);
        r["key_mode"] = "none";
        // Stored as a plain flag, whatever form the older key had; an absent key becomes false.
        r["minvert"] = json_truthy(opt(p, "minvert"));
        rows.push_back(std::move(r));
    }
    const QString border_dir = text_of(opt(p, "border_dir"));
    // build_filters adds a forced border itself, so the folder's border row is left out here;
    // otherwise an output would get two borders.
    if (flag_or(p, "border_enable", true) && !border_dir.isEmpty() && !json_truthy(opt(p, "_force_border"))) {
        Json r = Json::object();
        r["type"] = "border";
        r["dir"] = u8(border_dir);
        r["enable"] = true;
        r["alpha_min"] = num_or(p, "border_a_min", 0.05);
        r["alpha_max"] = num_or(p, "border_a_max", 0.08);
        r["key_mode"] = "auto";
        r["minvert"] = false;
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace

// The folder is kept beside the message so that a catcher can read it without taking the text
// apart.
OverlayGone::OverlayGone(const QString& d) : VariationError("overlay gone: " + d.toStdString()), dir(d) {}

Json overlay_rows(const Json& p)
{
    Json rows = Json::array();
    const Json& given = opt(p, "overlays");
    if (given.is_array())
        for (const Json& r : given)
            if (r.is_object())
                rows.push_back(r);
    // An empty list, or one holding no maps, falls back to the older keys. Rows that are switched
    // off still count as rows, so a list with only such rows does not bring the older keys back.
    if (rows.empty())
        rows = legacy_rows(p);
    return rows;
}

bool row_has_files(const QString& dir)
{
    try {
        // The overlay count is asked for only when the folder gave no colour table, the same order
        // in which build_filters tries them.
        return !cube_files(dir).isEmpty() || count_ov_items(dir) > 0;
    } catch (const std::exception&) {
        return false;  // a folder that cannot be listed yields nothing
    }
}

Json build_filters(const Json& p, std::optional<double> fps, long long /*total*/, OverlayUseMap* ov_used)
{
    // Without this test the first req would throw and name "rate_min", although the whole set is
    // at fault.
    if (!p.is_object())
        throw VariationError("the parameter set must be a map");
    core::Rng rng = core::new_rng();

    const double rate = draw(rng, p, "rate_min", "rate_max");
    const double bri = draw(rng, p, "bri_min", "bri_max");
    const double c = draw(rng, p, "con_min", "con_max");
    const double s = draw(rng, p, "sat_min", "sat_max");
    // A maximum of 0 or less turns the filter off: the minimum is not read, nothing is drawn and
    // the 0.0 keeps the filter out below. Sharpening follows the same rule.
    const double den = num_key(p, "den_max") > 0 ? draw(rng, p, "den_min", "den_max") : 0.0;
    const double h = num_key(p, "shp_max") > 0 ? draw(rng, p, "shp_min", "shp_max") : 0.0;

    QStringList vf;
    // The sizes are added without their signs so that +0.05 and -0.05 do not cancel out. Contrast
    // and saturation are drawn as offsets from the neutral 1, so 0.05 becomes "1.0500", while
    // brightness is neutral at 0. Drawn values of 0.0003, -0.0002 and 0.0004 add up to 0.0009 and
    // give no filter.
    if (std::fabs(bri) + std::fabs(c) + std::fabs(s) > 0.001)
        vf << QStringLiteral("eq=brightness=") + f4(bri) + QStringLiteral(":contrast=") + f4(1 + c) +
                  QStringLiteral(":saturation=") + f4(1 + s);
    if (den > 0)
        vf << QStringLiteral("hqdn3d=luma_spatial=") + f2(den) + QStringLiteral(":chroma_spatial=") + f2(den);
    // The second 5:5 group is for the colour planes; its amount of 0 leaves them unsharpened.
    if (h > 0)
        vf << QStringLiteral("unsharp=5:5:") + f2(h) + QStringLiteral(":5:5:0");
    // The switch must be in the set even when it is off, but the sizes are read only when it is
    // on. The same holds for the box and the mosaic.
    if (json_truthy(req(p, "grid_enable"))) {
        const double g = draw(rng, p, "grid_a_min", "grid_a_max");
        vf << QStringLiteral("drawgrid=width=") + stored_text(req(p, "grid_w"), "grid_w") + QStringLiteral(":height=") +
                  stored_text(req(p, "grid_h"), "grid_h") + QStringLiteral(":thickness=") +
                  stored_text(req(p, "grid_t"), "grid_t") + QStringLiteral(":color=white@") + f4(g);
    }
    if (json_truthy(req(p, "box_enable"))) {
        const double b = draw(rng, p, "box_a_min", "box_a_max");
        vf << QStringLiteral("drawbox=x=0:y=0:w=iw:h=ih:thickness=") + stored_text(req(p, "box_w"), "box_w") +
                  QStringLiteral(":color=white@") + f4(b);
    }
    if (json_truthy(req(p, "mosaic_enable"))) {
        // At least 2, because a size of 0 would divide by zero in the scale expression and a size
        // of 1 would change nothing.
        const long long m = std::max<long long>(2, as_int(req(p, "mosaic_size"), "mosaic_size"));
        const QString ms = QString::number(m);
        // The way back up gives whole blocks, so a side that m does not divide
        // can come out odd (1920 / 9 blocks: 1917 rows); an odd frame cannot
        // be encoded as 4:2:0 H.264, so the last row or column is cut off.
        vf << QStringLiteral("scale=iw/") + ms + QStringLiteral(":ih/") + ms + QStringLiteral(":flags=area,scale=iw*") +
                  ms + QStringLiteral(":ih*") + ms + QStringLiteral(":flags=neighbor,crop=trunc(iw/2)*2:trunc(ih/2)*2");
    }
    long long drop_k = 0;
    const bool has_fps = fps.has_value() && *fps != 0.0;
    if (has_fps) {
        const Json& mn = opt(p, "min_step");
        const Json& mx = opt(p, "max_step");
        const double lo = mn.is_null() ? 0.0 : number(mn, "min_step");
        const double hi = mx.is_null() ? 0.0 : number(mx, "max_step");
        // A minimum step of 0 or less, or a maximum below the minimum, turns frame dropping off
        // without an error.
        if (lo > 0 && hi >= lo) {
            long long k = rng.whole(as_whole(mn, "min_step"), as_whole(mx, "max_step"));
            // With a step of 1, mod(n+phase,1) is 0 for every frame and select would drop them
            // all, so such a step is replaced by 0.
            if (k < 2)
                k = 0;
            // The phase decides which frame of each k falls out: with k 5 and phase 2, frames 3, 8
            // and 13 give 0 and are dropped.
            const long long phase = k != 0 ? rng.whole(0, k - 1) : 0;
            vf << QStringLiteral("select='mod(n+") + QString::number(phase) + QLatin1Char(',') + QString::number(k) +
                      QStringLiteral(")'");
            // The kept frames are numbered anew at the source rate, which closes the gaps and
            // shortens the picture: 100 frames at 25 fps with k 5 leave 80 frames, 3.2 s instead
            // of 4 s.
            vf << QStringLiteral("setpts=N/") + f6(*fps) + QStringLiteral("/TB");
            drop_k = k;
        }
    }
    // This must follow the renumbering above, which would overwrite the scaled times. A rate of
    // 1.05 stretches the times and plays slower, 0.95 plays faster.
    if (std::fabs(rate - 1) > 0.001)
        vf << QStringLiteral("setpts=PTS*") + f6(rate);
    vf << QStringLiteral("setpts=PTS-STARTPTS");

    // Overlay rows, then the colour table among them.
    const bool held = json_truthy(opt(p, HELD_KEY));
    const Json rows = overlay_rows(p);

    Json overlays = Json::array();
    // Stays null when no row gives a colour table; when several do, the last one wins.
    Json lut = nullptr;
    for (const Json& row : rows) {
        if (!flag_or(row, "enable", true))
            continue;
        const QString dir = text_of(opt(row, "dir"));
        if (dir.isEmpty())
            continue;
        const QStringList cubes = cube_files(dir);
        // One colour table in a folder is enough to make the whole row a colour row: pictures
        // beside it are not drawn from.
        if (!cubes.isEmpty()) {
            Json t = Json::object();
            t["path"] = u8(cubes[qsizetype(rng.index(std::size_t(cubes.size())))]);
            const double st = num_or(row, "alpha_min", 0.25);
            // A colour row takes its strength from alpha_min alone, with no draw, held between
            // 0.01 and 1: 0 becomes 0.01 and 1.7 becomes 1.
            t["strength"] = std::min(1.0, std::max(0.01, st));
            lut = std::move(t);
            continue;
        }
        const Json& use_v = opt(row, "use");
        // An absent or null value becomes 0 here, since as_int would throw on it.
        const long long use = json_truthy(use_v) ? as_int(use_v, "use") : 0;
        const std::optional<QString> pick = _pick_ov_img(dir, use, &rng, ov_used);
        if (!pick || pick->isEmpty()) {
            // The batch started with files in this row's folder: one of its
            // outputs never goes without the row's overlay.
            if (held)
                throw OverlayGone(dir);
            continue;
        }
        Json e = Json::object();
        e["path"] = u8(*pick);
        e["alpha"] = rng.uniform(num_or(row, "alpha_min", 0.05), num_or(row, "alpha_max", 0.08));
        const Json& km = opt(row, "key_mode");
        e["key_mode"] = km.is_null() ? Json("auto") : km;
        e["minvert"] = json_truthy(opt(row, "minvert"));
        // Compared as JSON values, so an absent or non-text type is simply no mask instead of an
        // error.
        e["is_mask"] = opt(row, "type") == Json("mask");
        overlays.push_back(std::move(e));
    }
    const QString forced = text_of(opt(p, "_force_border"));
    // The forced border goes in after the rows' overlays, at full alpha and without keying. For a
    // set that is not held, a path that is no file is passed over silently.
    if (!forced.isEmpty() && (held || QFileInfo(forced).isFile())) {
        Json e = Json::object();
        e["path"] = u8(forced);
        e["alpha"] = 1.0;
        e["key_mode"] = "none";
        e["minvert"] = false;
        e["is_mask"] = false;
        overlays.push_back(std::move(e));
    }

    bool glow_on = false;
    if (json_truthy(opt(p, "glow_enable"))) {
        const Json& gs = opt(p, "glow_strength");
        // The strength is read only while glow is on, so a malformed one does no harm when it is
        // off. A missing strength leaves glow off.
        glow_on = !gs.is_null() && number(gs, "glow_strength") > 0;
    }

    Json plan = Json::object();
    Json vfj = Json::array();
    for (const QString& e : vf)
        vfj.push_back(u8(e));
    // Contrast, saturation and sharpening reach the caller only inside these strings; rate,
    // brightness and denoising are also given as numbers.
    plan["vf"] = std::move(vfj);
    plan["rate"] = rate;
    plan["bri"] = bri;
    plan["den"] = den;
    plan["drop_k"] = drop_k;
    plan["overlays"] = std::move(overlays);
    plan["glow_on"] = glow_on;
    plan["lut"] = std::move(lut);
    return plan;
}

}  // namespace ovx::dedup
