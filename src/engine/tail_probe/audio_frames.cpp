/*
 * Works out how long one coded audio packet lasts from a few header bits, without decoding any
 * sound. The AAC, MPEG, Opus and FLAC readers are independent and keep no state: each checks the
 * span's length, picks out its fields and gives nothing when they do not hold up. Vorbis takes two
 * steps: vorbis_modes parses the setup headers once, and vorbis_packet_samples combines that
 * result with a packet's first byte, while the caller carries the previous block size from packet
 * to packet.
 */
#include "engine/tail_probe/audio_frames.h"

#include "engine/mp4_probe/tables.h"

#include <bit>
#include <cstring>

namespace ovx::tail {

std::optional<double> aac_config_rate(Bytes asc)
{
    if (asc.size() < 2)
        return std::nullopt;
    // audioObjectType: 5 bits (31: 6 more), then samplingFrequencyIndex: 4
    // bits (15: the rate in the next 24).
    std::uint64_t bits = be_at(asc, 0, 5);
    // The longest layout needs 5 + 6 + 4 + 24 = 39 bits, so five bytes suffice; a shorter span
    // lowers avail and take refuses to go past it.
    const unsigned avail = unsigned(std::min<std::size_t>(asc.size(), 5)) * 8;
    unsigned at = 0;
    const auto take = [&](unsigned n) -> std::optional<std::uint64_t> {
        if (at + n > avail)
            return std::nullopt;
        // Fields come off the top: for bytes 0x12 0x10 (avail 16) the first take shifts by 11 and
        // gives type 2, the next shifts by 7 and gives index 4.
        const std::uint64_t v = (bits >> (avail - at - n)) & ((std::uint64_t(1) << n) - 1);
        at += n;
        return v;
    };
    const auto aot = take(5);
    if (!aot)
        return std::nullopt;
    if (*aot == 31 && !take(6))
        return std::nullopt;
    const auto index = take(4);
    if (!index)
        return std::nullopt;
    if (*index == 15) {
        const auto rate = take(24);
        if (!rate || *rate == 0)
            return std::nullopt;
        return double(*rate);
    }
    const std::int64_t rate = mp4::sr_from_index(std::int64_t(*index));
    if (rate <= 0)
        return std::nullopt;
    return double(rate);
}

std::optional<double> mpeg_audio_frame_s(Bytes head)
{
    if (head.size() < 4)
        return std::nullopt;
    const std::uint64_t h = be_at(head, 0, 4);
    if ((h >> 21) != 0x7FF)
        return std::nullopt;
    const unsigned version = (h >> 19) & 3;  // 0: 2.5, 2: 2, 3: 1
    const unsigned layer = (h >> 17) & 3;    // 1: III, 2: II, 3: I
    const unsigned rate_index = (h >> 10) & 3;
    // Reserved codes; refusing them also keeps rate_index inside the table's three columns.
    if (version == 1 || layer == 0 || rate_index == 3)
        return std::nullopt;
    static const double rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const double rate = rates[version == 3 ? 0 : version == 2 ? 1 : 2][rate_index];
    // Header FF FB 90 00 has version 3, layer 1 and rate index 0: 1152 / 44100, about 26 ms.
    const double samples = layer == 3 ? 384 : layer == 2 ? 1152 : version == 3 ? 1152 : 576;
    return samples / rate;
}

std::optional<double> opus_packet_s(Bytes head)
{
    if (head.empty())
        return std::nullopt;
    const unsigned toc = head[0];
    const unsigned config = toc >> 3;
    // SILK, hybrid and CELT configurations, four (two) frame sizes each.
    static const double silk_ms[4] = {10, 20, 40, 60};
    static const double celt_ms[4] = {2.5, 5, 10, 20};
    // TOC 0xFC gives config 31, and 31 % 4 = 3 picks 20 ms.
    const double frame_ms = config < 12 ? silk_ms[config % 4] : config < 16 ? (config % 2 ? 20 : 10) : celt_ms[config % 4];
    unsigned frames = 1;
    switch (toc & 3) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        if (head.size() < 2)
            return std::nullopt;
        // The top two bits are flags, not part of the count.
        frames = head[1] & 0x3F;
        if (frames == 0)
            return std::nullopt;
    }
    return frames * frame_ms / 1000.0;
}

std::optional<double> flac_frame_s(Bytes head, double rate)
{
    // The mask drops the last bit, which tells fixed from variable block sizes; both are accepted.
    if (head.size() < 5 || (be_at(head, 0, 2) & 0xFFFE) != 0xFFF8)
        return std::nullopt;
    const unsigned size_code = head[2] >> 4;
    const unsigned rate_code = head[2] & 0x0F;
    // The frame's number, coded as UTF-8 is (one to seven bytes).
    const unsigned lead = unsigned(std::countl_one(head[4]));
    const unsigned number_bytes = lead == 0 ? 1 : lead;
    // One leading 1 marks a UTF-8 continuation byte, which cannot start a number.
    if (lead == 1 || lead > 7)
        return std::nullopt;
    // The explicit size, if there is one, follows the number, and the explicit rate follows that,
    // so the size branch must advance `at` before the rate is read.
    std::uint64_t at = 4 + number_bytes;
    double samples = 0;
    if (size_code == 1) {
        samples = 192;
    } else if (size_code >= 2 && size_code <= 5) {
        samples = double(576u << (size_code - 2));
    } else if (size_code == 6 || size_code == 7) {
        const unsigned n = size_code == 6 ? 1 : 2;
        if (at + n > head.size())
            return std::nullopt;
        // Stored less one: 0x0FFF means 4096 samples.
        samples = double(be_at(head, at, n) + 1);
        at += n;
    } else if (size_code >= 8) {
        samples = double(256u << (size_code - 8));
    } else {
        return std::nullopt;
    }
    static const double rates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    double hz = rate;
    if (rate_code >= 1 && rate_code <= 11) {
        hz = rates[rate_code];
    } else if (rate_code >= 12 && rate_code <= 14) {
        const unsigned n = rate_code == 12 ? 1 : 2;
        if (at + n > head.size())
            return std::nullopt;
        const double v = double(be_at(head, at, n));
        // Code 12 counts in kHz, 13 in Hz and 14 in tens of Hz.
        hz = rate_code == 12 ? v * 1000 : rate_code == 13 ? v : v * 10;
    } else if (rate_code == 15) {
        return std::nullopt;
    }
    // Written as a negation so that a NaN rate from the caller is refused along with zero and
    // negatives.
    if (!(hz > 0))
        return std::nullopt;
    return samples / hz;
}

namespace {

// Bits read from the last byte of a span backwards, each byte's highest bit
// first: Vorbis packs its fields from each byte's lowest bit, so this reads
// its setup header from its end towards its start.
class BackBits {
public:
    explicit BackBits(Bytes b) : b_(b) {}
    std::uint64_t left() const { return b_.size() * 8 - at_; }
    std::uint64_t at() const { return at_; }
    void seek(std::uint64_t at) { at_ = at; }
    // Does no bounds check: callers must make sure through left() that a bit remains.
    unsigned bit()
    {
        const std::uint8_t byte = b_[b_.size() - 1 - at_ / 8];
        const unsigned v = (byte >> (7 - at_ % 8)) & 1;
        ++at_;
        return v;
    }
    std::uint64_t bits(unsigned n)
    {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < n; ++k)
            v = (v << 1) | bit();
        return v;
    }

private:
    Bytes b_;
    std::uint64_t at_ = 0;
};

unsigned log2_floor(unsigned v)
{
    unsigned n = 0;
    while (v >>= 1)
        ++n;
    return n;
}

}  // namespace

std::optional<VorbisModes> vorbis_modes(Bytes cp)
{
    // Three headers: a count less one, the first two sizes laced, the third
    // the rest.
    if (cp.size() < 3 || cp[0] != 2)
        return std::nullopt;
    std::uint64_t o = 1;
    std::uint64_t sizes[2] = {0, 0};
    // A size is a run of 255s plus one closing byte below 255: 300 is 255, 45, and exactly 255 is
    // 255, 0.
    for (std::uint64_t& size : sizes) {
        while (o < cp.size() && cp[o] == 255)
            size += 255, ++o;
        if (o >= cp.size())
            return std::nullopt;
        size += cp[o++];
    }
    const std::uint64_t id_at = o, setup_at = o + sizes[0] + sizes[1];
    // The 30 byte minimum makes id[28] readable below, and the strict bound leaves setup at least
    // one byte.
    if (sizes[0] < 30 || setup_at >= cp.size())
        return std::nullopt;
    const Bytes id = cp.subspan(id_at, sizes[0]);
    if (id[0] != 1 || std::memcmp(id.data() + 1, "vorbis", 6) != 0)
        return std::nullopt;
    VorbisModes m;
    // The short size is in the low nibble: 0xB8 gives 256 and 2048.
    m.blocksize[0] = 1u << (id[28] & 0x0F);
    m.blocksize[1] = 1u << (id[28] >> 4);
    const Bytes setup = cp.subspan(setup_at);
    if (setup.size() < 8 || setup[0] != 5 || m.blocksize[0] < 64 || m.blocksize[1] < m.blocksize[0])
        return std::nullopt;
    // From the end: the framing bit, then the modes (each a block flag,
    // two 16-bit types that are always 0, and an 8-bit mapping, read here
    // in reverse), counted for as long as a mode count before them agrees.
    BackBits gb(setup);
    std::optional<std::uint64_t> framing;
    while (gb.left() > 97)
        if (gb.bit()) {
            framing = gb.at();
            break;
        }
    if (!framing)
        return std::nullopt;
    unsigned count = 0, agreed = 0;
    // One pass reads at most 41 bits of mode and 6 of count, so this bound keeps every read inside
    // the span.
    while (gb.left() >= 97) {
        if (gb.bits(8) > 63 || gb.bits(16) || gb.bits(16))
            break;
        gb.bit();
        if (++count > 64)
            break;
        const std::uint64_t here = gb.at();
        // The count is stored less one just before the first mode, so after two modes these bits
        // must read 1. A chance match is possible, so the scan goes on and the last agreement
        // wins; seek puts the six bits back, as they may belong to another mode.
        if (gb.bits(6) + 1 == count)
            agreed = count;
        gb.seek(here);
    }
    if (agreed == 0)
        return std::nullopt;
    m.long_block.assign(agreed, false);
    gb.seek(*framing);
    // Reading backwards meets the last mode first, and its flag after its other 40 bits.
    for (unsigned i = agreed; i-- > 0;) {
        gb.bits(40);
        m.long_block[i] = gb.bit() != 0;
    }
    // The mode number sits above the packet type bit, and the previous-block flag just above it:
    // five modes need three bits, giving masks 14 and 16.
    m.mode_mask = ((1u << (log2_floor(agreed - 1) + 1)) - 1) << 1;
    m.prev_mask = (m.mode_mask | 1u) + 1;
    return m;
}

std::optional<double> vorbis_packet_samples(const VorbisModes& m, std::uint8_t first, unsigned prev, unsigned* block)
{
    if (first & 1 || m.long_block.empty())
        return std::nullopt;
    const unsigned mode = m.long_block.size() == 1 ? 0 : (first & m.mode_mask) >> 1;
    // Five modes use three bits, so 5 to 7 can be read but name no mode. `*block` is left
    // untouched on failure.
    if (mode >= m.long_block.size())
        return std::nullopt;
    unsigned before = prev ? prev : m.blocksize[0];
    // A long block states which block came before it.
    if (m.long_block[mode])
        before = m.blocksize[(first & m.prev_mask) ? 1 : 0];
    const unsigned cur = m.blocksize[m.long_block[mode] ? 1 : 0];
    *block = cur;
    // Consecutive blocks overlap, so a packet yields a quarter of both sizes: 256 then 2048 gives
    // 576.
    return double((before + cur) >> 2);
}

}  // namespace ovx::tail
