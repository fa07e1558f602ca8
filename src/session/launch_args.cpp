/*
 * Builds the worker's arguments by filling one LaunchArgs in three steps. launch_args_tracks must
 * run first, because it creates the object and leaves in it the texts and the worker mode that the
 * two later steps read. The parameter step then settles naming, effect sets, music and border
 * picture, and the last step adds the count, the round keys and the window's settings. Nothing is
 * kept between calls; the card and the sets are only read, and a value that cannot be used ends
 * the build with an exception.
 */
#include "session/launch_args.h"

#include "session/run/card_checks.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/tracks/picked.h"
#include "engine/naming/output_name.h"
#include "engine/model/card.h"
#include "engine/model/track.h"

#include <QFileInfo>

#include <map>

namespace ovx {

namespace {

const Json& track_at(const Json& tracks, size_t i)
{
    if (!tracks[i].is_object())
        throw ValueError("a track of the card is no map");
    return tracks[i];
}

}  // namespace

// The empty text stands for "direct" from here on: launch_args_params tests wmode.isEmpty() to
// withhold the effect sets. A mode that is not a string reaches the throw as well, and repr_of
// shows it in the message.
QString worker_mode(const Json& card)
{
    const Json& m = model::CardView(card).required_mode_value();
    const QString mode = m.is_string() ? qs(m.get<std::string>()) : QString();
    if (m.is_string() && mode == QStringLiteral("direct"))
        return {};
    if (m.is_string() && (mode == QStringLiteral("final") || mode == QStringLiteral("qing")))
        return mode;
    throw ValueError(QString(QStringLiteral("unknown dedup_mode ") + repr_of(m)).toStdString());
}

Json bgm_config(const Json& mode_set, const QString& card_mode)
{
    if (!json_truthy(member(mode_set, "bgm_enable")) || card_mode == QStringLiteral("direct"))
        return nullptr;
    Json b = Json::object();
    b["dir"] = u8(value_text_or_empty(member(mode_set, "bgm_dir")));
    // Three cases with different results: no bgm_volume key gives 0.5, a key with an empty value
    // gives 0.15, anything else must be a number. Keep the contains test first, since the const
    // lookups below it need the key to exist.
    if (!mode_set.contains("bgm_volume"))
        b["volume"] = 0.5;
    else if (is_empty(mode_set["bgm_volume"]))
        b["volume"] = 0.15;
    else
        b["volume"] = require_num(mode_set["bgm_volume"], "bgm_volume");
    b["replace"] = bool_or(mode_set, "bgm_replace", true);
    b["fade"] = is_empty(member(mode_set, "bgm_fade")) ? 0.5 : require_num(mode_set["bgm_fade"], "bgm_fade");
    return b;
}

Json card_music(const Json& card, const Json& effect_sets)
{
    if (!effect_sets.is_object())
        return nullptr;
    const QString card_mode = model::CardView(card).mode_text();
    const Json& set = member(effect_sets, u8(card_mode).c_str());
    // A mode without a set is treated as an empty one, so bgm_config finds no bgm_enable and the
    // result is null rather than an error.
    return bgm_config(set.is_object() ? set : Json::object(), card_mode);
}

LaunchArgs launch_args_tracks(const Json& card)
{
    LaunchArgs a;
    const Json& own = model::CardView(card).required_tracks_value();

    // The track list: the picked clips only, every map and clip list the worker's own.
    const Json picked = mix::picked_tracks(own);
    a.tracks = Json::array();
    for (size_t i = 0; i < picked.size(); ++i) {
        Json t = track_at(picked, i);
        const Json& clips = member(t, "clips");
        // clips refers into t itself. The conditional makes a separate copy before t["clips"] is
        // assigned, so the source is not overwritten while it is read.
        t["clips"] = clips.is_array() ? clips : Json::array();
        t["enabled"] = model::TrackView(t).enabled();
        a.tracks.push_back(std::move(t));
    }

    // Per-track rules, leads and exclusive groups, over the card's own tracks.
    std::vector<long long> take, use;
    std::vector<bool> enabled;
    std::vector<int> leads;
    std::vector<std::pair<long long, std::vector<int>>> groups;
    for (size_t i = 0; i < own.size(); ++i) {
        const Json& t = track_at(own, i);
        // A missing take and a take of 0 both become 1: tracks with none, 0 and 3 give 1, 1, 3.
        // Negative values pass through unchanged.
        long long tk = t.contains("take") ? require_int(t["take"], "take") : 1;
        take.push_back(tk == 0 ? 1 : tk);
        use.push_back(t.contains("use") ? require_int(t["use"], "use") : 0);
        const bool en = model::TrackView(t).enabled();
        enabled.push_back(en);
        // take, use and enabled are filled before this point so that they hold one entry per
        // track, disabled ones included, and stay indexed by track position. Leads and groups take
        // enabled tracks only, and a disabled track's group value is not even read.
        if (!en)
            continue;
        if (json_truthy(member(t, "lead")))
            leads.push_back(int(i));
        const long long g = require_int_or0(member(t, "group"), "group");
        if (g > 0) {
            // A linear search over a vector keeps the groups in order of first appearance. Group
            // values 2, 0, 2, 5 on four enabled tracks give 2 -> {0, 2} and 5 -> {3}; 0 or less
            // means no group.
            auto it = std::find_if(groups.begin(), groups.end(), [g](const auto& p) { return p.first == g; });
            if (it == groups.end())
                groups.push_back({g, {int(i)}});
            else
                it->second.push_back(int(i));
        }
    }
    a.opt.per_track_spec = take;
    a.opt.use_counts = use;
    a.opt.enabled = enabled;
    if (!leads.empty())
        a.opt.lead_tracks = leads;
    mix::MutexGroups kept;
    for (auto& p : groups)
        if (p.second.size() >= 2)
            kept.push_back(std::move(p));
    if (!kept.empty())
        a.opt.mutex_groups = std::move(kept);

    const model::CardView view(card);
    a.operator_name = value_text_or_empty(view.operator_value());
    a.product = value_text_or_empty(view.product_value());
    a.prefix = value_text_or_empty(view.name_prefix_value());
    a.opt.dedup_mode = worker_mode(card);
    return a;
}

void launch_args_params(LaunchArgs& a, const Json& card, const Json& global)
{
    const QString op = a.operator_name;
    const QString product = a.product.isEmpty() ? QStringLiteral("未命名") : a.product;
    const QString prefix = a.prefix;
    a.opt.name_fn = [op, product, prefix](const mix::Combo& combo) {
        return naming::build_output_name(op, product, combo, std::nullopt, naming::_OUTPUT_NAME_LIMIT, prefix);
    };

    const QString wmode = a.opt.dedup_mode;
    // A copy of the sets: the effect editors may change and save them during the run.
    a.opt.dedup_params = wmode.isEmpty() ? Json(nullptr) : global;
    // Set before the early returns below, so music does not depend on the mode having a border
    // picture.
    a.opt.bgm = card_music(card, global);
    if (!global.is_object())
        return;

    if (wmode != QStringLiteral("qing") && wmode != QStringLiteral("final"))
        return;
    // The picture as every start's check took it (session/run/card_checks.h).
    const std::optional<QString> found = border_picture(card);
    if (!found)
        return;
    const QString& pic = *found;
    const Json& ms = member(global, u8(wmode).c_str());
    // The picture is written into copies: this mode's set is replaced in `sets`, the other modes'
    // sets stay as they were, and the caller's `global` is untouched. A missing or unusable set
    // starts from an empty map.
    Json mode_copy = json_truthy(ms) && ms.is_object() ? ms : Json::object();
    mode_copy["border_enable"] = true;
    mode_copy["border_dir"] = u8(pic);
    mode_copy["border_file"] = u8(pic);
    mode_copy["border_a_min"] = 1.0;
    mode_copy["border_a_max"] = 1.0;
    mode_copy["_force_border"] = u8(pic);
    Json sets = global;
    sets[u8(wmode)] = std::move(mode_copy);
    a.opt.dedup_params = std::move(sets);
}

void launch_args_rest(LaunchArgs& a, const Json& card, const LaunchSettings& s, const QString& output_dir,
                      const QSet<QString>& excluded)
{
    const model::CardView view(card);
    a.count = view.required_count();
    a.output_dir = output_dir;
    mix::MixWorkerOptions& o = a.opt;
    o.even_spread = true;
    o.used_count = s.used_count;
    const QString uid = value_text_or_empty(view.uid_value());
    o.card_uid = u8(uid);
    o.batch_tag = a.product.isEmpty() ? QStringLiteral("混剪") : a.product;
    o.record_use = s.record_use;
    if (!s.fill_clips.isEmpty() && json_truthy(view.use_fill_value()))
        o.fill_clips = s.fill_clips;
    o.used_combos.reset();
    const QString src = value_text_or_empty(view.src_dir_value());
    const QString stored_mode = value_text_or_empty(view.dedup_mode_value());
    o.round_key = u8(mix::round_key_of(src, a.product, uid, stored_mode));
    // This key leaves out uid and mode, so cards with the same source folder and product arrive at
    // the same one. A card with a copy_index is not given it.
    o.round_adopt_key = json_truthy(view.copy_index_value()) ? Json("") : Json(u8(mix::round_key_of(src, a.product)));
    o.parallel = s.jobs.of(stored_mode);
    o.src_dir = view.src_dir();
    QStringList ex(excluded.cbegin(), excluded.cend());
    // A QSet has no fixed order; sorting makes equal sets give equal lists.
    ex.sort();
    o.excluded = ex;
    o.compress = view.compress();
    o.param_cache = view.param_cache();  // a copy; the card's own stays with the card
    o.auto_mode = s.batch_silent;
    const Json& br = view.out_bitrate_value();
    o.out_bitrate = is_empty(br) ? Json("small") : Json(u8(br.is_string() ? qs(br.get<std::string>()) : str_of(br)));
}

LaunchArgs launch_args(const Json& card, const LaunchSettings& s, const QString& output_dir,
                       const QSet<QString>& excluded)
{
    LaunchArgs a = launch_args_tracks(card);
    launch_args_params(a, card, s.global_dedup_params);
    launch_args_rest(a, card, s, output_dir, excluded);
    return a;
}

}  // namespace ovx
