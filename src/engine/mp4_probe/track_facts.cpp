#include "engine/mp4_probe/track_facts.h"

#include "engine/mp4_probe/box_reader.h"
#include "engine/mp4_probe/decoder_config.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/video_entry.h"

#include <string_view>

namespace ovx::mp4 {

namespace {

// Whether the ctts payload [s, e) holds two different offsets. Entries the
// box announces but does not hold are not read.
bool offsets_differ(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    if (e > buf.size() || s > e || e - s < 8)
        return false;
    const std::uint64_t count = _u32(buf, s + 4);
    std::uint64_t o = s + 8;
    std::optional<std::uint64_t> first;
    for (std::uint64_t i = 0; i < count && o + 8 <= e; ++i, o += 8) {
        const std::uint64_t off = _u32(buf, o + 4);
        if (!first)
            first = off;
        else if (off != *first)
            return true;
    }
    return false;
}

bool is_video(Bytes moov, const BoxRange& mdia)
{
    const auto hdlr = _child(moov, mdia, "hdlr");
    return hdlr && hdlr->start + 12 <= moov.size() &&
           std::string_view(reinterpret_cast<const char*>(moov.data()) + hdlr->start + 8, 4) == "vide";
}

}  // namespace

std::optional<TrackFacts> read_track_facts(const QString& path)
{
    try {
        const auto moov_bytes = _load_moov(path);
        if (!moov_bytes)
            return std::nullopt;
        const Bytes moov = bytes_of(*moov_bytes);
        for (const BoxEntry& trak : _boxes(moov)) {
            if (!trak.is("trak"))
                continue;
            const auto mdia = _child(moov, trak.start, trak.end, "mdia");
            if (!mdia || !is_video(moov, *mdia))
                continue;
            TrackFacts f;
            if (const auto tkhd = _child(moov, trak.start, trak.end, "tkhd"))
                f.rotation = _rotation_of(moov, tkhd->start, tkhd->end);
            const auto minf = _child(moov, *mdia, "minf");
            const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
            if (stbl)
                if (const auto ctts = _child(moov, *stbl, "ctts"))
                    f.reordered = offsets_differ(moov, ctts->start, ctts->end);
            if (const auto config = decoder_config_from_moov(moov))
                if (const auto sps = _parse_avcc(*config))
                    if (const auto lv = sps->find("level"); lv != sps->end() && lv->is_number() && lv->get<double>() > 0)
                        f.level = lv->get<double>();
            return f;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ovx::mp4
