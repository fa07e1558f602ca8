/*
 * Turns the raw payloads of a track's sample and edit boxes into small summaries, each taken from
 * a byte range within a buffer. The parsers shrink a range to the buffer and summarise what they
 * find there, so a damaged table still gives a result; the _whole checks take the same range and
 * tell whether that result can be exact. _edit_list sorts the edit list into a kind, which
 * _presentation_duration and _edit_keeps_media then weigh against the movie and media time scales.
 * No state is kept between calls.
 */
#include "engine/mp4_probe/sample_tables.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace ovx::mp4 {

SttsSummary _parse_stts(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    e = std::min<std::uint64_t>(e, buf.size());
    // Clamping e first makes a start beyond the buffer fail here too, and keeps e - s from
    // wrapping. The 8 bytes are version and flags, then the entry count.
    if (s > e || e - s < 8)
        return {};
    const std::uint64_t n = std::min<std::uint64_t>(_u32(buf, s + 4), kSttsMaxEntries);
    // Histogram in first-seen order; the map only finds a delta's slot.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> hist;
    std::unordered_map<std::uint64_t, std::size_t> slot;
    SttsSummary out;
    std::uint64_t pos = s + 8;
    for (std::uint64_t k = 0; k < n; ++k) {
        // pos never passes e, so the subtraction cannot wrap. A partial last entry is dropped: a
        // 20-byte range yields one entry and leaves 4 bytes unread.
        if (e - pos < 8)
            break;
        const std::uint64_t count = _u32(buf, pos);
        const std::uint64_t delta = _u32(buf, pos + 4);
        // Samples of zero delta count towards the total but stay out of the histogram, so a
        // resulting delta of 0 means that no usable one was found.
        out.total += count;
        if (delta != 0) {
            // The slot stored for a new delta is the index that emplace_back fills next. Entries
            // (10, 512), (1, 500), (5, 512) give sums of 15 and 1, hence total 16, delta 512,
            // kinds 2.
            auto [it, fresh] = slot.try_emplace(delta, hist.size());
            if (fresh)
                hist.emplace_back(delta, 0);
            hist[it->second].second += count;
        }
        pos += 8;
    }
    std::uint64_t best = 0;
    for (const auto& [delta, sum] : hist) {
        // The first test accepts the first row even if its sum is 0; the strict comparison then
        // keeps the earlier row on a tie.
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
    // Stopping early shortens only the byte sum: the count is returned as stored, so the two may
    // cover different numbers of samples.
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

bool _stts_whole(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    // The end is not clamped here, since a range that runs past the buffer is itself a table cut
    // short.
    if (e > buf.size() || s > e || e - s < 8)
        return false;
    const std::uint64_t n = _u32(buf, s + 4);
    // Dividing the room avoids multiplying a claimed count. A 32-byte range has room for 3
    // entries, so n = 4 fails, while spare bytes at the end are accepted.
    return n <= kSttsMaxEntries && (e - s - 8) / 8 >= n;
}

bool _stsz_whole(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    if (e > buf.size() || s > e || e - s < 12)
        return false;
    if (_u32(buf, s + 4) != 0)
        return true;  // one size for every sample: no table
    const std::uint64_t n = _u32(buf, s + 8);
    return n <= kStszMaxEntries && (e - s - 12) / 4 >= n;
}

bool _stss_whole(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    if (e > buf.size() || s > e || e - s < 8)
        return false;
    // No cap is needed, as _parse_stss_first reads one entry whatever the count.
    return (e - s - 8) / 4 >= _u32(buf, s + 4);
}

std::int64_t _first_composition_offset(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    if (e > buf.size() || s > e || e - s < 16 || _u32(buf, s + 4) == 0)
        return 0;
    // Signed in version 1; writers of version 0 never need the top bit.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(_u32(buf, s + 12)));
}

EditList _edit_list(Bytes buf, std::uint64_t trak_s, std::uint64_t trak_e)
{
    EditList out;
    const auto edts = _child(buf, trak_s, trak_e, "edts");
    if (!edts)
        return out;
    // Set before the checks below, so that each early return from here on reports Other unless a
    // later line has changed it.
    out.kind = EditList::Kind::Other;
    const auto elst = _child(buf, *edts, "elst");
    if (!elst || elst->end - elst->start < 8)
        return out;
    const std::uint64_t p = elst->start;
    const bool wide = buf[p] == 1;
    const std::uint64_t count = _u32(buf, p + 4);
    if (count == 0) {
        out.kind = EditList::Kind::None;
        return out;
    }
    // Version 1 stores segment and media time in 8 bytes each, other versions in 4; the rate field
    // takes 4 in both.
    const std::uint64_t entry = wide ? 20 : 12;
    // The count is tested first, which keeps the product at 40 or less.
    if (count > 2 || elst->end - p - 8 < count * entry)
        return out;
    struct Entry {
        std::uint64_t segment;
        std::int64_t media_time;
        std::uint32_t rate;
    };
    auto read = [&](std::uint64_t o) {
        if (wide)
            return Entry{_u64(buf, o), static_cast<std::int64_t>(_u64(buf, o + 8)),
                         static_cast<std::uint32_t>(_u32(buf, o + 16))};
        // The signed cast turns a stored 0xFFFFFFFF into -1, the mark of an empty edit that the
        // code below compares with.
        return Entry{_u32(buf, o), static_cast<std::int32_t>(static_cast<std::uint32_t>(_u32(buf, o + 4))),
                     static_cast<std::uint32_t>(_u32(buf, o + 8))};
    };
    Entry e = read(p + 8);
    if (count == 2) {
        // Only a delay before the one edit: an empty edit first, at normal speed.
        if (e.media_time != -1 || e.rate != 0x10000)
            return out;
        out.delay = e.segment;
        e = read(p + 8 + entry);
        out.kind = EditList::Kind::Delayed;
    } else {
        out.kind = EditList::Kind::One;
    }
    out.segment = e.segment;
    out.media_time = e.media_time;
    out.rate = e.rate;
    return out;
}

std::optional<double> _presentation_duration(Bytes buf, std::uint64_t trak_s, std::uint64_t trak_e,
                                             std::uint64_t mv_ts, std::uint64_t md_ts, std::uint64_t md_dur)
{
    const EditList edit = _edit_list(buf, trak_s, trak_e);
    switch (edit.kind) {
    case EditList::Kind::None:
        if (md_ts != 0 && md_dur != 0)
            return static_cast<double>(md_dur) / static_cast<double>(md_ts);
        return std::nullopt;
    case EditList::Kind::Other:
        return std::nullopt;
    case EditList::Kind::Delayed:
        // The track's own length, as the general prober reports it too.
        if (!_edit_keeps_media(edit, mv_ts, md_ts, md_dur, 0) || md_dur == 0)
            return std::nullopt;
        // _edit_keeps_media has already refused a zero md_ts, so this never divides by zero.
        return static_cast<double>(md_dur) / static_cast<double>(md_ts);
    case EditList::Kind::One:
        break;
    }
    // An empty edit (a pause) or another speed does not play the media as it is.
    if (edit.media_time < 0 || edit.rate != 0x10000 || mv_ts == 0 || edit.segment == 0)
        return std::nullopt;
    // The edit decides, not the media: a segment of 5000 at mv_ts 1000 gives 5.0 seconds even if
    // the media holds 6.
    return static_cast<double>(edit.segment) / static_cast<double>(mv_ts);
}

bool _edit_keeps_media(const EditList& edit, std::uint64_t mv_ts, std::uint64_t md_ts, std::uint64_t md_dur,
                       std::int64_t first_cts)
{
    if (edit.kind == EditList::Kind::None)
        return true;
    if (edit.kind == EditList::Kind::Other || edit.rate != 0x10000 || mv_ts == 0 || md_ts == 0)
        return false;
    if (edit.media_time < 0 || (edit.media_time != 0 && edit.media_time != first_cts))
        return false;
    // segment / mv_ts against md_dur / md_ts, cross-multiplied: a difference
    // of up to one tick of each time scale is rounding, more is a cut.
    using u128 = unsigned __int128;
    // The products need 128 bits because version 1 fields are 64 bits wide. With mv_ts 1000, md_ts
    // 90000 and md_dur 450000, a segment of 5001 differs by 90000, within the allowed 91000; 5002
    // differs by 180000 and counts as a cut.
    const u128 a = static_cast<u128>(edit.segment) * md_ts;
    const u128 b = static_cast<u128>(md_dur) * mv_ts;
    const u128 diff = a > b ? a - b : b - a;
    return diff <= static_cast<u128>(md_ts) + mv_ts;
}

std::optional<double> _fps_from(std::uint64_t md_ts, std::uint64_t delta)
{
    if (md_ts == 0 || delta == 0)
        return std::nullopt;
    const double fps = static_cast<double>(md_ts) / static_cast<double>(delta);
    const double whole = std::round(fps);
    if (std::fabs(fps - whole) < 0.001)
        return whole;
    // 30000 / 1001 is about 29.97003, too far from 30 for the test above, and becomes 29.97 here.
    // A rate such as 12.5 matches neither test and gives nothing.
    for (const double ntsc : {23.976, 29.97, 59.94, 119.88})
        if (std::fabs(fps - ntsc) < 0.01)
            return ntsc;
    return std::nullopt;
}

}  // namespace ovx::mp4
