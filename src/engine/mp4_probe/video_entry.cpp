/*
 * Reads the codec, SPS facts, colour, pixel aspect and average bitrate out of an stsd payload, and
 * the display rotation out of a tkhd payload. _parse_stsd_video takes the first sample entry, then
 * walks its child boxes and hands the avcC, colr and pasp payloads to their own parsers. Those
 * parsers check the payload size before they read at a fixed offset and give an empty value when
 * it is too short. No state is kept between calls.
 */
#include "engine/mp4_probe/video_entry.h"

#include "engine/mp4_probe/mp4_probe.h"
#include "engine/mp4_probe/tables.h"

#include <QString>

#include <algorithm>
#include <cstdlib>

namespace ovx::mp4 {

namespace {

Bytes slice(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    return buf.subspan(s, e - s);  // s <= e <= size: ranges come from the walk
}

std::int64_t s32(Bytes buf, std::uint64_t o)
{
    // The cast through 32 bits restores the sign: 0xFFFF0000 becomes -65536 instead of 4294901760.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(_u32(buf, o)));
}

}  // namespace

std::string _profile_name(std::int64_t profile_idc, std::int64_t constraint)
{
    if (profile_idc == 66 && (constraint & 0x40) != 0)
        return "Constrained Baseline";
    return profile_table_name(profile_idc);
}

std::optional<SpsInfo> parse_avcc_info(Bytes payload)
{
    if (payload.size() < 8)
        return std::nullopt;
    // The first SPS is taken to be there; the count byte is not consulted.
    const std::uint64_t n = _u16(payload, 6);
    // The SPS length is the 16-bit value at offset 6 and the SPS itself starts at 8, so a length
    // of 24 needs a payload of at least 32 bytes.
    if (n == 0 || 8 + n > payload.size())
        return std::nullopt;
    try {
        SpsInfo info = _parse_sps(payload.subspan(8, n));
        info.profile = _profile_name(info.profile_idc, info.constraint);
        info.avcc = QByteArray(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size()));
        return info;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> _parse_avcc(const QByteArray& payload)
{
    const auto info = parse_avcc_info(bytes_of(payload));
    if (!info)
        return std::nullopt;
    return sps_json(*info, true);
}

std::pair<std::string, std::string> _parse_colr(Bytes payload)
{
    if (payload.size() < 10)
        return {};
    const bool nclx = std::equal(payload.begin(), payload.begin() + 4, "nclx");
    const bool nclc = std::equal(payload.begin(), payload.begin() + 4, "nclc");
    if (!nclx && !nclc)
        return {};
    std::pair<std::string, std::string> out;
    out.first = matrix_name(static_cast<std::int64_t>(_u16(payload, 8)));
    // The range flag is the top bit of byte 10 and belongs to nclx only; for nclc the range stays
    // empty.
    if (nclx && payload.size() >= 11)
        out.second = (payload[10] & 0x80) ? "pc" : "tv";
    return out;
}

std::string _parse_pasp(Bytes payload)
{
    if (payload.size() < 8)
        return {};
    const std::uint64_t h = _u32(payload, 0);
    const std::uint64_t v = _u32(payload, 4);
    if (h == 0 || v == 0)
        return {};
    return QStringLiteral("%1:%2").arg(h).arg(v).toStdString();
}

VideoEntryInfo _parse_stsd_video(Bytes buf, std::uint64_t s, std::uint64_t e)
{
    VideoEntryInfo out;
    auto walk = _boxes(buf, s + 8, e);  // version+flags and entry count skipped
    auto it = walk.begin();
    if (it == walk.end())
        return out;
    const BoxEntry entry = *it;  // only the first sample entry counts
    out.codec = codec_name(std::string_view(entry.type.data(), 4));
    // An entry too short for the fixed fields still reports its codec, but has no room for child
    // boxes.
    if (entry.end - entry.start < kVisualEntryFixed)
        return out;
    for (const BoxEntry& c : _boxes(buf, entry.start + kVisualEntryFixed, entry.end)) {
        if (c.is("avcC")) {
            if (!out.sps)
                out.sps = parse_avcc_info(slice(buf, c.start, c.end));
        } else if (c.is("colr")) {
            out.colr = _parse_colr(slice(buf, c.start, c.end));
        } else if (c.is("pasp")) {
            out.pasp = _parse_pasp(slice(buf, c.start, c.end));
        } else if (c.is("btrt") && c.end - c.start >= 12) {
            out.vbr = _u32(buf, c.start + 8);
        }
    }
    return out;
}

int _rotation_of(Bytes buf, std::uint64_t tkhd_s, std::uint64_t tkhd_e)
{
    const auto version = byte_at(buf, tkhd_s).value_or(0);
    // Version 1 stores two times and the duration in 64 bits instead of 32, which moves the matrix
    // 12 bytes further.
    const std::uint64_t base = tkhd_s + (version == 1 ? 52 : 40);
    // Bounded by the movie payload, not by the tkhd box.
    if (base > buf.size() || buf.size() - base < 36)
        return 0;
    const std::int64_t a = s32(buf, base);
    const std::int64_t b = s32(buf, base + 4);
    constexpr std::int64_t half = 32768;  // 0.5 in 16.16
    // The first two matrix values act as cosine and sine in 16.16: a = 0 with b = 65536 gives 90,
    // b = -65536 gives 270, and a = -65536 with b = 0 gives 180.
    if (std::llabs(a) < half && std::llabs(b) >= half)
        return b > 0 ? 90 : 270;
    if (a < 0 && std::llabs(b) < half)
        return 180;
    return 0;
}

}  // namespace ovx::mp4
