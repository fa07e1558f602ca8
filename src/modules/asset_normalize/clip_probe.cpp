#include "modules/asset_normalize/clip_probe.h"

#include "engine/dedup_engine/probe/probe.h"
#include "engine/normalize/card_cache.h"
#include "engine/normalize/clip_info.h"
#include "engine/normalize/standard_check.h"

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

std::optional<ClipInfo> probe(const QString& p, bool fresh, bool allow_card_cache,
                              const std::function<bool()>& should_stop)
{
    if (allow_card_cache && !fresh) {
        if (std::optional<ClipInfo> hit = normalize::_from_card_cache(p))
            return hit;
    }
    if (std::optional<ClipInfo> hit = _from_dedup_cache(p, fresh))
        return hit;
    const std::optional<QByteArray> out = normalize::run_norm_ffprobe(p, should_stop);
    if (!out)
        return std::nullopt;
    return normalize::info_from_report(*out, [&] { return dedup::avcc_hash_and_refs(p); });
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

}  // namespace ovx::asset_normalize
