#include "engine/mp4_probe/sample_tables.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace ovx::mp4 {

SttsSummary _parse_stts(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    e = std::min<std::uint64_t>(e, buf.size());
    if (s > e || e - s < 8)
        return {};
    const std::uint64_t n = std::min<std::uint64_t>(_u32(buf, s + 4), kSttsMaxEntries);
    // Histogram in first-seen order; the map only finds a delta's slot.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hist;
    std::unordered_map<std::uint64_t, std::size_t> slot;
    SttsSummary out;
    std::uint64_t pos = s + 8;
    for (std::uint64_t k = 0; k < n; ++k) {
        if (e - pos < 8)
            break;
        const std::uint64_t count = _u32(buf, pos);
        const std::uint64_t delta = _u32(buf, pos + 4);
        out.total += count;
        if (delta != 0) {
            auto [it, fresh] = slot.try_emplace(delta, hist.size());
            if (fresh)
                hist.emplace_back(delta, 0);
            hist[it->second].second += count;
        }
        pos += 8;
    }
    std::uint64_t best = 0;
    for (const auto& [delta, sum] : hist) {
        if (out.delta == 0 || sum > best) {
            out.delta = delta;
            best = sum;
        }
    }
    out.kinds = hist.size();
    return out;
}

StszSummary _parse_stsz(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    e = std::min<std::uint64_t>(e, buf.size());
    if (s > e || e - s < 12)
        return {};
    const std::uint64_t size = _u32(buf, s + 4);
    const std::uint64_t count = _u32(buf, s + 8);
    if (size != 0)
        return {count, size * count};  // both below 2^32: the product fits
    std::uint64_t sum = 0;
    std::uint64_t pos = s + 12;
    for (std::uint64_t k = 0; k < count && k < kStszMaxEntries && e - pos >= 4; ++k, pos += 4)
        sum += _u32(buf, pos);
    return {count, sum};
}

std::uint64_t _parse_stss_first(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    e = std::min<std::uint64_t>(e, buf.size());
    if (s > e || e - s < 8)
        return 1;
    if (_u32(buf, s + 4) == 0 || e - s < 12)
        return 1;
    return _u32(buf, s + 8);
}

std::optional<double> _presentation_duration(Bytes buf, std::uint64_t trak_s, std::uint64_t trak_e,
                                             std::uint64_t mv_ts, std::uint64_t md_ts, std::uint64_t md_dur)
{
    if (const auto edts = _child(buf, trak_s, trak_e, "edts")) {
        const auto elst = _child(buf, *edts, "elst");
        if (!elst)
            return std::nullopt;
        // Read up to the end of the buffer, not of the edit list.
        const std::uint64_t p = elst->start;
        const auto version = byte_at(buf, p);
        if (!version)
            return std::nullopt;
        if (_u32(buf, p + 4) == 1) {
            const std::uint64_t seg = *version == 1 ? _u64(buf, p + 8) : _u32(buf, p + 8);
            if (mv_ts == 0 || seg == 0)
                return std::nullopt;
            return static_cast<double>(seg) / static_cast<double>(mv_ts);
        }
    }
    if (md_ts != 0 && md_dur != 0)
        return static_cast<double>(md_dur) / static_cast<double>(md_ts);
    return std::nullopt;
}

std::optional<double> _fps_from(std::uint64_t md_ts, std::uint64_t delta)
{
    if (md_ts == 0 || delta == 0)
        return std::nullopt;
    const double fps = static_cast<double>(md_ts) / static_cast<double>(delta);
    const double whole = std::round(fps);
    if (std::fabs(fps - whole) < 0.001)
        return whole;
    for (const double ntsc : {23.976, 29.97, 59.94, 119.88})
        if (std::fabs(fps - ntsc) < 0.01)
            return ntsc;
    return std::nullopt;
}

}  // namespace ovx::mp4
