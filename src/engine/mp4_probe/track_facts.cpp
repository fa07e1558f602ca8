#include "engine/mp4_probe/track_facts.h"

#include "engine/mp4_probe/box_reader.h"
#include "engine/mp4_probe/decoder_config.h"
#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/video_entry.h"

#include <algorithm>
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

// The handler type of a track's media ("vide", "soun", …); "" when unreadable.
std::string_view handler_of(Bytes moov, const BoxRange& mdia)
{
    const auto hdlr = _child(moov, mdia, "hdlr");
    if (!hdlr || hdlr->start + 12 > moov.size())
        return {};
    return std::string_view(reinterpret_cast<const char*>(moov.data()) + hdlr->start + 8, 4);
}

// Runs of (count, value) of an stts or ctts payload, read one sample at a time.
struct Runs {
    Bytes buf;
    std::uint64_t pos = 0, end = 0, entries = 0, left = 0;
    bool signed_values = false;
    std::int64_t value = 0;

    Runs(Bytes b, const BoxRange& r) : buf(b), pos(r.start + 8), end(std::min<std::uint64_t>(r.end, b.size()))
    {
        if (r.start + 8 > end)
            return;
        signed_values = buf[r.start] == 1;
        entries = _u32(buf, r.start + 4);
    }
    std::optional<std::int64_t> next()
    {
        while (left == 0) {
            if (entries == 0 || pos + 8 > end)
                return std::nullopt;
            --entries;
            left = _u32(buf, pos);
            const std::uint64_t v = _u32(buf, pos + 4);
            value = signed_values ? std::int64_t(std::int32_t(std::uint32_t(v))) : std::int64_t(v);
            pos += 8;
        }
        --left;
        return value;
    }
};

}  // namespace

int _reorder_depth(Bytes buf, const BoxRange& stts, const BoxRange& ctts, int max_samples)
{
    Runs deltas(buf, stts), offsets(buf, ctts);
    // A frame is held back by every frame decoded before it and shown after
    // it; H.264 reorders across at most 16 frames.
    constexpr int window = 17;
    std::int64_t shown[window] = {};
    std::int64_t dts = 0;
    int depth = 0;
    for (int i = 0; i < max_samples; ++i) {
        const std::optional<std::int64_t> off = offsets.next();
        if (!off)
            break;
        const std::int64_t pts = dts + *off;
        int after = 0;
        for (int j = 1; j < window && j <= i; ++j)
            if (shown[(i - j) % window] > pts)
                ++after;
        depth = std::max(depth, after);
        shown[i % window] = pts;
        const std::optional<std::int64_t> d = deltas.next();
        if (!d)
            break;
        dts += *d;
    }
    return depth;
}

std::optional<TrackFacts> read_track_facts(const QString& path)
{
    try {
        const auto moov_bytes = _load_moov(path);
        if (!moov_bytes)
            return std::nullopt;
        const Bytes moov = bytes_of(*moov_bytes);
        std::optional<TrackFacts> f;
        int audio_track = -1;
        int n = 0;
        for (const BoxEntry& trak : _boxes(moov)) {
            if (!trak.is("trak"))
                continue;
            const int at = n++;
            const auto mdia = _child(moov, trak.start, trak.end, "mdia");
            const std::string_view kind = mdia ? handler_of(moov, *mdia) : std::string_view();
            if (kind == "soun" && audio_track < 0)
                audio_track = at;
            if (kind != "vide" || f)
                continue;
            f.emplace();
            f->video_track = at;
            if (const auto tkhd = _child(moov, trak.start, trak.end, "tkhd"))
                f->rotation = _rotation_of(moov, tkhd->start, tkhd->end);
            const auto minf = _child(moov, *mdia, "minf");
            const auto stbl = minf ? _child(moov, *minf, "stbl") : std::nullopt;
            if (stbl)
                if (const auto ctts = _child(moov, *stbl, "ctts")) {
                    f->reordered = offsets_differ(moov, ctts->start, ctts->end);
                    if (const auto stts = _child(moov, *stbl, "stts"); stts && f->reordered)
                        f->reorder_depth = _reorder_depth(moov, *stts, *ctts);
                }
            if (const auto config = decoder_config_from_moov(moov))
                if (const auto sps = parse_avcc_info(bytes_of(*config))) {
                    if (sps->level > 0)
                        f->level = sps->level;
                    // What the coding declares outranks what the first frames show.
                    if (f->reordered && sps->max_reorder > 0)
                        f->reorder_depth = int(std::min<std::int64_t>(sps->max_reorder, 16));
                }
        }
        if (f)
            f->audio_track = audio_track;
        return f;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace ovx::mp4
