#include "modules/asset_normalize/clip_probe.h"

#include "common/text_forms.h"
#include "common/values.h"
#include "engine/dedup_engine/probe/probe.h"
#include "engine/dedup_engine/probe/verify.h"
#include "engine/model/probe.h"
#include "engine/mp4_probe/track_facts.h"
#include "engine/normalize/card_cache.h"
#include "engine/normalize/clip_info.h"
#include "engine/normalize/footage_words.h"
#include "engine/normalize/standard_check.h"
#include "modules/asset_normalize/encoder_args.h"
#include "platform/outside_file.h"

#include <cmath>

namespace ovx::asset_normalize {

std::optional<ClipInfo> _from_dedup_cache(const QString& p, bool fresh)
{
    try {
        const Json d = fresh ? dedup::_probe_once(p) : dedup::probe_video(p);
        return normalize::info_from_engine(d);
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The record as the file stores it; `turned` when its size is the one a
// player shows (the card cache and the engine's probe).
std::optional<ClipInfo> as_stored(std::optional<ClipInfo> info, const QString& p, bool turned)
{
    if (info && info->is_object()) {
        const std::optional<mp4::TrackFacts> facts = mp4::read_track_facts(p);
        normalize::apply_track_facts(*info, facts, turned);
        // A picture the file's boxes name (an AVIF still, a picture sequence).
        if (!facts || facts->picture)
            if (const QString still = mp4::still_image_kind(p); !still.isEmpty())
                (*info)["still"] = u8(still);
    }
    return info;
}

// The normalisation's own ffprobe record of p, with what its report tells beside it.
std::optional<ClipInfo> from_ffprobe(const QString& p, const std::function<bool()>& should_stop)
{
    const std::optional<QByteArray> out = normalize::run_norm_ffprobe(p, should_stop);
    if (!out)
        return std::nullopt;
    std::optional<ClipInfo> info = normalize::info_from_report(*out, [&] { return dedup::avcc_hash_and_refs(p); });
    if (info)
        normalize::apply_report_extras(*info, normalize::report_extras(*out));
    return info;
}

// A cached record that says only "interlaced" (the engine's MP4 reader reads
// that the coding is, not the stored tag) gets the tag ffprobe reads ("tt").
std::optional<ClipInfo> with_stored_field_order(std::optional<ClipInfo> info, const QString& p,
                                                const std::function<bool()>& should_stop)
{
    if (!info || !info->is_object())
        return info;
    const Json& fo = member(*info, "field_order");
    if (!fo.is_string() || qs(fo.get<std::string>()).toLower() != u"interlaced")
        return info;
    if (const std::optional<ClipInfo> own = from_ffprobe(p, should_stop))
        if (const Json& tag = member(*own, "field_order"); tag.is_string() && !tag.get<std::string>().empty())
            (*info)["field_order"] = tag;
    return info;
}

}  // namespace

std::optional<ClipInfo> probe(const QString& p, bool fresh, bool allow_card_cache,
                              const std::function<bool()>& should_stop)
{
    // A pipe or device named like a clip is no clip: no reader and no
    // ffprobe is given it (either would wait on it until its time-out).
    if (not_a_clip_file(p))
        return std::nullopt;
    if (allow_card_cache && !fresh) {
        if (std::optional<ClipInfo> hit = normalize::_from_card_cache(p))
            return as_stored(with_stored_field_order(std::move(hit), p, should_stop), p, true);
    }
    if (std::optional<ClipInfo> hit = _from_dedup_cache(p, fresh))
        return as_stored(with_stored_field_order(std::move(hit), p, should_stop), p, true);
    return as_stored(from_ffprobe(p, should_stop), p, false);
}

bool not_a_clip_file(const QString& p)
{
    const platform::FileKind k = platform::kind_at(p);
    return k != platform::FileKind::regular && k != platform::FileKind::missing;
}

QString unreadable_reason(const QString& path)
{
    const platform::FileKind k = platform::kind_at(path);
    if (k != platform::FileKind::regular && k != platform::FileKind::missing)
        return platform::not_a_file_words(k);
    try {
        const Json d = dedup::_probe_once(path);
        const model::ProbeView v(d);
        // Its media runs past its end and its index went with it: a copy
        // that stopped, not a file of another kind.
        if (v.has(model::probe_key::CUT_SHORT))
            return CLIP_CUT_SHORT_TEXT;
        if (!(v.width() > 0) && json_truthy(member(d, "audio_codec")))
            return SOUND_ONLY_TEXT;
    } catch (...) {
    }
    return UNREADABLE_TEXT;
}

QStringList clip_reasons(const ClipInfo& info, const Json& target, const Json& ref_avcc, const QString& path)
{
    return normalize::standard_reasons(info, target, ref_avcc, path,
                                       [](const QString& p) { return dedup::first_frame_is_key(p); });
}

bool clip_is_standard(const ClipInfo& info, const Json& target, const Json& ref_avcc, const QString& path)
{
    return clip_reasons(info, target, ref_avcc, path).isEmpty();
}

QStringList reference_list(const Json& ref_avcc)
{
    QStringList out;
    auto add = [&](const Json& v) {
        if (!v.is_string())
            return;
        const QString t = textform::strip(qs(v.get_ref<const std::string&>()));
        if (!t.isEmpty() && !out.contains(t))
            out << t;
    };
    if (ref_avcc.is_array())
        for (const Json& v : ref_avcc)
            add(v);
    else
        add(ref_avcc);
    return out;
}

QStringList copy_ready_reasons(const ClipInfo& info, const Json& target, const Json& ref_avcc, const QString& path)
{
    if (const QString nv = normalize::not_video_reason(info); !nv.isEmpty())
        return {nv};
    // It holds less than its container states: no product of it can be
    // what it claims, whatever else it is.
    if (source_cut_short(info))
        return {CLIP_CUT_SHORT_TEXT};
    QStringList why = clip_reasons(info, target, ref_avcc, path);
    // Trimmed without re-encoding: it keeps frames or sound it does not
    // play, which a copy join would play. Converted, it holds what it plays.
    if (const QString cut = normalize::cut_words(info); !cut.isEmpty())
        why.prepend(cut);
    if (!why.isEmpty())
        return why;

    // Our products carry bt709 tags: an untagged clip has another colour
    // description in its decoder configuration.
    if (is_empty(member(info, "cs")))
        why << QStringLiteral("色彩空间（未标注）");

    // The products' level follows from the target's size and rate.
    const Json& lv = member(info, "level");
    if (lv.is_number()) {
        const normalize::Standard st = normalize::current_standard();
        const Json t = (is_empty(target) || !target.is_object()) ? Json::object() : target;
        const bool own = !is_empty(member(t, "w")) && !is_empty(member(t, "h"));
        const Json w = own ? member(t, "w") : Json(st.W);
        const Json h = own ? member(t, "h") : Json(st.H);
        const Json fps = is_empty(member(t, "fps")) ? Json(st.FPS) : member(t, "fps");
        const double want = _pick_level(w, h, fps).toDouble();
        if (std::fabs(lv.get<double>() - want) > 0.001)
            why << QStringLiteral("编码级别（%1）").arg(textform::fixed(lv.get<double>(), 1));
    }
    if (!why.isEmpty())
        return why;

    // A clip whose data ends before its index says: a card leaves it out
    // of every join.
    if (!path.isEmpty() && clip_cut_short(path))
        return {CLIP_CUT_SHORT_TEXT};

    // Everything else a copy join compares lives in the decoder configuration,
    // compared once products of the target exist.
    const QStringList refs = reference_list(ref_avcc);
    if (refs.isEmpty())
        return {};
    const Json& a = member(info, "avcc");
    const QString got = is_empty(a) || !a.is_string() ? QString() : textform::strip(qs(a.get_ref<const std::string&>()));
    if (got.isEmpty())
        return {QStringLiteral("SPS/PPS（读不出）")};
    if (!refs.contains(got))
        return {SPS_OTHER_TEXT};
    return {};
}

bool source_cut_short(const ClipInfo& info)
{
    return info.is_object() && json_truthy(member(info, "cut_short"));
}

bool clip_cut_short(const QString& path)
{
    try {
        return dedup::clip_complete(path) == false;
    } catch (...) {
        return false;
    }
}

bool clip_is_copy_ready(const ClipInfo& info, const Json& target, const Json& ref_avcc, const QString& path)
{
    return copy_ready_reasons(info, target, ref_avcc, path).isEmpty();
}

bool copy_ready_with(const ClipInfo& info, const Json& target, const Json& ref_avcc, const QString& path)
{
    return !reference_list(ref_avcc).isEmpty() && clip_is_copy_ready(info, target, ref_avcc, path);
}

}  // namespace ovx::asset_normalize
