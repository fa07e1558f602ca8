/*
 * Decides whether the headers of an H.264 packet hold only syntax this checker can follow, giving
 * up at the first doubt. avc_config() reads the avcC record, SPS before PPS, into an AvcConfig;
 * avc_packet_clean() then uses those widths and flags to walk a packet up to its first slice. The
 * unit readers take their bits through Reader from an unescaped copy and throw Doubt on an
 * unexpected value or a short buffer. Both public functions catch everything, so a doubt comes out
 * as nullopt or false. A true answer says nothing about picture data or later slices.
 */
#include "engine/mp4_probe/avc_packets.h"

#include "engine/mp4_probe/bit_reader.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ovx::mp4 {

namespace {

// Values of profile_idc whose SPS carries the chroma format, bit depth and scaling list fields. A
// profile wrongly left out would have those fields read as the frame number width, and everything
// after them would be misplaced.
constexpr std::array<std::uint64_t, 13> kHighProfiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};

// A read of the checker: anything it is not sure of ends the check.
struct Doubt {};

// Bit cursor over one unescaped unit that turns an overrun into Doubt. Positions and sizes are in
// bits, and callers may move bits.pos directly to peek or skip.
struct Reader {
    _Bits bits;
    explicit Reader(std::vector<std::uint8_t> b) : bits(std::move(b)) {}
    std::uint64_t u(int k)
    {
        if (k < 0 || bits.pos + std::uint64_t(k) > bits.n)
            throw Doubt{};
        return bits.u(k);
    }
    // ue(v) read where the parser prints an error for a code of more than
    // 15 leading zeros: kept well below that.
    std::uint64_t ue()
    {
        try {
            const std::uint64_t v = bits.ue();
            // Fifteen leading zeros reach at most 32767 + 32767 = 65534, so 65535 is the first
            // value that needs sixteen.
            if (v >= 65535)
                throw Doubt{};
            return v;
        } catch (const BitError&) {
            throw Doubt{};
        }
    }
    std::int64_t se()
    {
        try {
            const std::int64_t v = bits.se();
            // The same limit in signed form: code 65533 maps to 32767 and 65534 to -32767.
            if (v > 32767 || v < -32767)
                throw Doubt{};
            return v;
        } catch (const BitError&) {
            throw Doubt{};
        }
    }
    std::uint64_t left() const { return bits.n - bits.pos; }
};

// The payload of a NAL unit without its emulation bytes. A sequence the
// parser would read as the start of another unit makes the check decline.
std::vector<std::uint8_t> rbsp(Bytes nal)
{
    // Two zero bytes followed by 3 are a legal escape and pass; followed by 0, 1 or 2 they
    // decline. The scan has to run on the raw bytes, since unescaping can legitimately produce
    // such sequences.
    for (std::size_t i = 0; i + 2 < nal.size(); ++i)
        if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] <= 2)
            throw Doubt{};
    return _de_emulate(nal);
}

// Fills in what slice headers depend on and stops at frame_mbs_only, leaving the rest of the SPS
// unread. Values that are not stored must still be consumed, because each code starts where the
// previous one ends.
void read_sps(Bytes nal, AvcConfig& c)
{
    Reader r(rbsp(nal));
    r.u(8);  // NAL header
    const std::uint64_t profile = r.u(8);
    r.u(8);
    r.u(8);
    c.sps_id = r.ue();
    if (c.sps_id > 31)
        throw Doubt{};
    // Profiles outside the list do not transmit the field; 1 (4:2:0) is what the standard infers
    // for them.
    c.chroma_format_idc = 1;
    if (std::find(kHighProfiles.begin(), kHighProfiles.end(), profile) != kHighProfiles.end()) {
        c.chroma_format_idc = r.ue();
        if (c.chroma_format_idc > 3)
            throw Doubt{};
        if (c.chroma_format_idc == 3 && r.u(1))
            throw Doubt{};  // separate colour planes
        r.ue();
        r.ue();
        r.u(1);
        if (r.u(1)) {
            // The first six lists are 4x4 with 16 entries, the others 8x8 with 64; only 4:4:4 has
            // the four additional 8x8 lists.
            const int lists = c.chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (r.u(1)) {
                    try {
                        _skip_scaling_list(r.bits, i < 6 ? 16 : 64);
                    } catch (const BitError&) {
                        throw Doubt{};
                    }
                }
        }
    }
    // The width is stored minus 4: code 0 means 4 bits, 12 means the maximum of 16, and 13
    // declines. check_slice() reads exactly this many bits, so a wrong width would shift every
    // later field.
    const std::uint64_t frame_num_bits = r.ue() + 4;
    if (frame_num_bits > 16)
        throw Doubt{};
    c.log2_max_frame_num = int(frame_num_bits);
    c.poc_type = r.ue();
    if (c.poc_type == 0) {
        const std::uint64_t lsb_bits = r.ue() + 4;
        if (lsb_bits > 16)
            throw Doubt{};
        c.log2_max_poc_lsb = int(lsb_bits);
    } else if (c.poc_type == 1) {
        c.delta_pic_order_always_zero = r.u(1) != 0;
        r.se();
        r.se();
        const std::uint64_t cycle = r.ue();
        if (cycle > 255)
            throw Doubt{};
        for (std::uint64_t i = 0; i < cycle; ++i)
            r.se();
    } else if (c.poc_type != 2) {
        throw Doubt{};
    }
    r.ue();  // reference frames
    r.u(1);
    r.ue();
    r.ue();
    c.frame_mbs_only = r.u(1) != 0;
}

// Needs the SPS read first, because the unit must refer to the sps_id already in c. The reference
// counts kept here are defaults that a slice may override.
void read_pps(Bytes nal, AvcConfig& c)
{
    Reader r(rbsp(nal));
    r.u(8);
    c.pps_id = r.ue();
    if (c.pps_id > 255 || r.ue() != c.sps_id)
        throw Doubt{};
    r.u(1);  // entropy coding mode
    c.bottom_field_pic_order = r.u(1) != 0;
    if (r.ue() != 0)
        throw Doubt{};  // slice groups
    c.ref_count[0] = r.ue() + 1;
    c.ref_count[1] = r.ue() + 1;
    if (c.ref_count[0] > 32 || c.ref_count[1] > 32)
        throw Doubt{};
    c.weighted_pred = r.u(1) != 0;
    c.weighted_bipred_idc = r.u(2);
    r.se();
    r.se();
    r.se();
    r.u(1);
    r.u(1);
    c.redundant_pic_cnt = r.u(1) != 0;
}

// An SEI unit as the parser reads it: every message whole, of a kind it reads
// without complaint.
void check_sei(Bytes nal, const AvcConfig& c)
{
    Reader r(rbsp(nal));
    r.u(8);
    while (r.left() > 16) {
        // The trailing bits: 0x80 next.
        {
            // Peeks at one byte and rewinds, so that a byte other than 0x80 is read again as the
            // start of the message type.
            const std::uint64_t at = r.bits.pos;
            const std::uint64_t next = r.u(8);
            r.bits.pos = at;
            if (next == 0x80)
                break;
        }
        std::uint64_t type = 0, size = 0;
        // Type and size are each a sum of bytes that continues while a byte is 255: FF 0A gives
        // 255 + 10 = 265.
        for (std::uint64_t b = 255; b == 255;) {
            b = r.u(8);
            type += b;
        }
        for (std::uint64_t b = 255; b == 255;) {
            b = r.u(8);
            size += b;
        }
        // Checked before computing the end, so the jump there cannot leave the buffer.
        if (size > r.left() / 8)
            throw Doubt{};
        const std::uint64_t end = r.bits.pos + size * 8;
        switch (type) {
        case 0:  // buffering period: names its SPS
            if (r.ue() != c.sps_id)
                throw Doubt{};
            break;
        case 1:  // picture timing: kept raw, up to 40 bytes
            if (size > 40)
                throw Doubt{};
            break;
        case 5:  // unregistered user data (an encoder's name and settings)
            if (size < 16)
                throw Doubt{};
            break;
        case 6:  // recovery point
            if (r.ue() > 65535)
                throw Doubt{};
            break;
        default:
            throw Doubt{};
        }
        // The fields just read may not reach past the size the message declared. Jumping to its
        // end then skips whatever part of the payload was not looked at.
        if (r.bits.pos > end)
            throw Doubt{};
        r.bits.pos = end;
    }
}

// The first slice's header as far as the parser reads it: to the reference
// picture marking of a reference picture.
void check_slice(Bytes nal, const AvcConfig& c)
{
    const int ref_idc = (nal[0] >> 5) & 3;
    const bool idr = (nal[0] & 0x1f) == 5;
    // The parser looks at no more of the unit than this.
    const std::size_t limit = (idr || ref_idc == 0) ? 60 : 1000;
    // A header that runs past the cut makes the next read throw, so the packet is declined rather
    // than judged on part of its header.
    Reader r(rbsp(nal.first(std::min(nal.size(), limit))));
    r.u(8);
    try {
        // Bypasses Reader::ue(), whose limit of 65534 would decline a larger macroblock address.
        r.bits.ue();  // first macroblock: any value
    } catch (const BitError&) {
        throw Doubt{};
    }
    const std::uint64_t slice_type = r.ue();
    if (slice_type > 9 || slice_type % 5 >= 3)
        throw Doubt{};  // SP and SI slices too: not followed here
    const std::uint64_t kind = slice_type % 5;  // 0 P, 1 B, 2 I
    if (r.ue() != c.pps_id)
        throw Doubt{};
    r.u(c.log2_max_frame_num);
    bool frame = true;
    // The field flag exists only when the SPS allows fields; a set flag is followed by one bit
    // choosing top or bottom.
    if (!c.frame_mbs_only && r.u(1)) {
        frame = false;
        r.u(1);
    }
    if (idr)
        r.ue();
    if (c.poc_type == 0) {
        r.u(c.log2_max_poc_lsb);
        if (c.bottom_field_pic_order && frame)
            r.se();
    }
    if (c.poc_type == 1 && !c.delta_pic_order_always_zero) {
        r.se();
        if (c.bottom_field_pic_order && frame)
            r.se();
    }
    // Non-reference and IDR pictures are accepted here; the checks below apply only to other
    // reference pictures.
    if (ref_idc == 0 || idr)
        return;

    if (c.redundant_pic_cnt)
        throw Doubt{};
    if (kind == 1)
        r.u(1);  // direct prediction
    // Starts from the PPS defaults; the override bit replaces them for this slice alone. The
    // counts later bound the reordering commands and set how many weight entries are read.
    std::uint64_t refs[2] = {c.ref_count[0], c.ref_count[1]};
    int lists = 0;
    if (kind != 2) {
        if (r.u(1)) {
            refs[0] = r.ue() + 1;
            refs[1] = kind == 1 ? r.ue() + 1 : 1;
        }
        lists = kind == 1 ? 2 : 1;
        // The limit is on the count minus one: at most 16 references for a frame and 32 for a
        // field.
        const std::uint64_t max = frame ? 15 : 31;
        if (refs[0] - 1 > max || (lists == 2 && refs[1] - 1 > max))
            throw Doubt{};
        for (int l = 0; l < lists; ++l) {
            if (!r.u(1))
                continue;
            for (std::uint64_t index = 0;; ++index) {
                const std::uint64_t idc = r.ue();
                if (idc == 3)
                    break;
                if (idc > 3)
                    throw Doubt{};
                r.ue();
                // Allows as many commands as the list has references. With one reference, a second
                // command at index 1 declines, while the terminating 3 is still accepted there.
                if (index >= refs[l])
                    throw Doubt{};
            }
        }
    }
    // Weight tables are present only for P slices with weighted_pred and B slices in explicit mode
    // (1); mode 2 derives its weights and sends none.
    if ((c.weighted_pred && kind == 0) || (c.weighted_bipred_idc == 1 && kind == 1)) {
        if (r.ue() > 7)
            throw Doubt{};
        if (c.chroma_format_idc && r.ue() > 7)
            throw Doubt{};
        const auto weight = [&] {
            const std::int64_t w = r.se();
            if (w < -128 || w > 127)
                throw Doubt{};
        };
        for (int l = 0; l < 2; ++l) {
            for (std::uint64_t i = 0; i < refs[l]; ++i) {
                // A luma entry is a weight and an offset; a chroma entry is such a pair for each
                // of Cb and Cr, hence four values. Monochrome streams carry no chroma flag at all.
                if (r.u(1)) {
                    weight();
                    weight();
                }
                if (c.chroma_format_idc && r.u(1))
                    for (int j = 0; j < 4; ++j)
                        weight();
            }
            if (kind != 1)
                break;
        }
    }
    if (r.u(1)) {  // adaptive reference picture marking
        for (int i = 0; i < 66; ++i) {
            const std::uint64_t op = r.ue();
            if (op > 6)
                throw Doubt{};
            if (op == 0 || op == 5)
                return;
            // Operation 3 takes two values and passes both tests; 1, 2, 4 and 6 take one each.
            if (op == 1 || op == 3)
                r.ue();
            if (op == 3 || op == 2 || op == 6 || op == 4)
                r.ue();
        }
    }
}

}  // namespace

std::optional<AvcConfig> avc_config(const QByteArray& avcc)
{
    try {
        const Bytes b = bytes_of(avcc);
        if (b.size() < 7 || b[0] != 1)
            return std::nullopt;
        AvcConfig c;
        // The low two bits hold the length size minus one, so 3 means 4-byte lengths; a 3-byte
        // size is not permitted by the format.
        c.length_size = (b[4] & 3) + 1;
        if (c.length_size == 3)
            return std::nullopt;
        std::size_t at = 5;
        if ((b[at] & 0x1f) != 1)
            return std::nullopt;
        ++at;
        const std::size_t sps_len = (std::size_t(b[at]) << 8) | b[at + 1];
        at += 2;
        // Equality is refused as well, because the PPS count byte must still follow the SPS.
        if (sps_len == 0 || at + sps_len >= b.size())
            return std::nullopt;
        read_sps(b.subspan(at, sps_len), c);
        at += sps_len;
        if (b[at] != 1)
            return std::nullopt;
        ++at;
        if (at + 2 > b.size())
            return std::nullopt;
        const std::size_t pps_len = (std::size_t(b[at]) << 8) | b[at + 1];
        at += 2;
        if (pps_len == 0 || at + pps_len > b.size())
            return std::nullopt;
        read_pps(b.subspan(at, pps_len), c);
        return c;
    } catch (...) {
        return std::nullopt;
    }
}

bool avc_packet_clean(Bytes packet, const AvcConfig& cfg)
{
    try {
        const std::size_t size = packet.size();
        const std::size_t len = std::size_t(cfg.length_size);
        std::size_t pos = 0;
        // NAL units up to the first slice, each behind its length.
        while (size > len && pos < size - len) {
            // Lengths are big-endian: 00 00 01 02 gives 258. The loop condition leaves at least
            // one byte behind the length, for the unit's header.
            std::uint64_t n = 0;
            for (std::size_t i = 0; i < len; ++i)
                n = (n << 8) | packet[pos++];
            if (n == 0 || n > size - pos || n > 0x7fffffff)
                return false;
            const Bytes nal = packet.subspan(pos, n);
            switch (nal[0] & 0x1f) {
            case 1:
            case 5:
                check_slice(nal, cfg);
                // The first slice settles the answer; the units behind it are not examined.
                return true;
            case 6:
                check_sei(nal, cfg);
                break;
            case 7:
            case 8:
                return false;  // parameter sets inside the stream: not followed here
            default:
                break;  // the parser passes over them
            }
            pos += n;
        }
        return false;  // no picture in the packet
    } catch (...) {
        return false;
    }
}

}  // namespace ovx::mp4
