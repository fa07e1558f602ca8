/*
 * Decodes an H.264 sequence parameter set into an SpsInfo and writes that as JSON. _parse_sps
 * strips the header and emulation bytes, then reads through a single bit reader, which read_vui
 * takes over where the main fields end. The fields carry no positions and many vary in length, so
 * each must be consumed in coded order even when its value is dropped; one read too many or too
 * few misplaces all that follow.
 */
#include "engine/mp4_probe/sps.h"

#include "engine/mp4_probe/bit_reader.h"
#include "engine/mp4_probe/tables.h"

#include <QString>

#include <algorithm>
#include <array>

namespace ovx::mp4 {

namespace {

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
constexpr std::array<std::int64_t, 13> kHighProfiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};

// The answer decides which fields are read: a profile missing from the list would have its chroma
// format taken for the frame number length, and every later field would be wrong.
bool is_high_profile(std::int64_t p)
{
    return std::find(kHighProfiles.begin(), kHighProfiles.end(), p) != kHighProfiles.end();
}

// coded − unit × (a + b), or 0 when the crop claims more than the picture has;
// every operand is below 2^38, so nothing overflows.
std::int64_t cropped(std::uint64_t coded, std::uint64_t unit, std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t crop = unit * (a + b);
    // Tested before subtracting, as the unsigned difference would wrap. A coded height of 1088
    // with unit 2 and crops 0 and 4 gives 1080.
    return crop >= coded ? 0 : static_cast<std::int64_t>(coded - crop);
}

std::string ratio(std::int64_t w, std::int64_t h)
{
    return QStringLiteral("%1:%2").arg(w).arg(h).toStdString();
}

// Stores each value in out as soon as it is read, so a throw further on leaves the earlier ones in
// place for _parse_sps.
void read_vui(_Bits& br, SpsInfo& out)
{
    if (br.u(1) == 0)
        return;
    if (br.u(1)) {  // aspect_ratio_info_present_flag
        const std::uint64_t idc = br.u(8);
        std::int64_t sw = 0;
        std::int64_t sh = 0;
        // Code 255 means that the ratio follows as two explicit 16-bit numbers.
        if (idc == 255) {
            sw = static_cast<std::int64_t>(br.u(16));
            sh = static_cast<std::int64_t>(br.u(16));
        } else {
            // The result can be ignored: an unknown code leaves both numbers 0, and sar then stays
            // empty.
            sar_from_idc(static_cast<std::int64_t>(idc), sw, sh);
        }
        if (sw != 0 && sh != 0)
            out.sar = ratio(sw, sh);
    }
    if (br.u(1))  // overscan_info_present_flag
        br.u(1);
    if (br.u(1)) {  // video_signal_type_present_flag
        br.u(3);
        out.range = br.u(1) ? "pc" : "tv";
        if (br.u(1)) {
            out.primaries = static_cast<std::int64_t>(br.u(8));
            out.transfer = static_cast<std::int64_t>(br.u(8));
            out.matrix = static_cast<std::int64_t>(br.u(8));
            out.cs = matrix_name(out.matrix);
        }
    }
    if (br.u(1)) {  // chroma_loc_info_present_flag
        out.chroma_loc_top = static_cast<std::int64_t>(br.ue());
        out.chroma_loc_bottom = static_cast<std::int64_t>(br.ue());
    }
    if (br.u(1)) {  // timing_info_present_flag
        // Timing fields are read only to move past them; no frame rate is taken from here.
        br.u(32);
        br.u(32);
        br.u(1);
    }
    const auto hrd = [&] {
        const std::uint64_t cpb = br.ue() + 1;
        // The count is coded in the stream, so this bounds the loop below; 32 is the most H.264
        // allows.
        if (cpb > 32)
            throw BitError("too many cpb");
        br.u(4);
        br.u(4);
        for (std::uint64_t i = 0; i < cpb; ++i) {
            br.ue();
            br.ue();
            br.u(1);
        }
        br.u(20);  // four delay and offset lengths of 5 bits
    };
    const bool nal_hrd = br.u(1) != 0;
    if (nal_hrd)
        hrd();
    const bool vcl_hrd = br.u(1) != 0;
    if (vcl_hrd)
        hrd();
    // This flag is coded only when at least one of the two HRD blocks was present.
    if (nal_hrd || vcl_hrd)
        br.u(1);  // low_delay_hrd_flag
    br.u(1);      // pic_struct_present_flag
    if (br.u(1)) {  // bitstream_restriction_flag
        br.u(1);
        br.ue();
        br.ue();
        br.ue();
        br.ue();
        // The frames a decoder holds back: what ffprobe gives as has_b_frames.
        out.max_reorder = static_cast<std::int64_t>(br.ue());
        br.ue();
    }
}

}  // namespace

SpsInfo _parse_sps(Bytes sps)
{
    // Low five bits of 7, as in 0x67, mark the NAL header. Without a header the first byte is
    // profile_idc: 100 is 0x64, whose low bits give 4, so it is kept.
    if (!sps.empty() && (sps[0] & 0x1F) == 7)
        sps = sps.subspan(1);
    // Emulation bytes have to go first, since the bit reader would otherwise take them for field
    // data.
    _Bits br(_de_emulate(sps));

    SpsInfo out;
    out.profile_idc = static_cast<std::int64_t>(br.u(8));
    out.constraint = static_cast<std::int64_t>(br.u(8));
    const std::uint64_t level_idc = br.u(8);
    br.ue();  // seq_parameter_set_id

    // Other profiles do not code these two and imply 4:2:0 at 8 bits.
    std::uint64_t chroma = 1;
    std::uint64_t luma_depth = 8;
    if (is_high_profile(out.profile_idc)) {
        chroma = br.ue();
        if (chroma == 3)
            br.u(1);
        luma_depth = br.ue() + 8;
        br.ue();  // chroma bit depth: read, not kept
        br.u(1);
        if (br.u(1)) {  // seq_scaling_matrix_present_flag
            const int lists = chroma != 3 ? 8 : 12;
            // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64; 4:4:4 has four
            // more of the latter.
            for (int i = 0; i < lists; ++i)
                if (br.u(1))
                    _skip_scaling_list(br, i < 6 ? 16 : 64);
        }
    }

    br.ue();  // log2_max_frame_num_minus4
    // Types 0 and 1 bring fields of their own; type 2 adds none.
    const std::uint64_t poc_type = br.ue();
    if (poc_type == 0) {
        br.ue();
    } else if (poc_type == 1) {
        br.u(1);
        br.se();
        br.se();
        const std::uint64_t cycle = br.ue();
        if (cycle > 255)
            throw BitError("poc cycle too long");
        for (std::uint64_t i = 0; i < cycle; ++i)
            br.se();
    }
    const std::uint64_t refs = br.ue();
    br.u(1);
    const std::uint64_t wmbs = br.ue() + 1;
    const std::uint64_t hmaps = br.ue() + 1;
    const std::uint64_t frame_mbs_only = br.u(1);
    if (frame_mbs_only == 0)
        br.u(1);
    br.u(1);
    std::uint64_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (br.u(1)) {
        cl = br.ue();
        cr = br.ue();
        ct = br.ue();
        cb = br.ue();
    }

    // When fields may be coded, the height counts map units of one field and is doubled. With
    // hmaps 34 the frame has 34 * 16 * 2 = 1088 lines, and a bottom crop of 2 in units of 4 leaves
    // 1080.
    const std::uint64_t field_mul = 2 - frame_mbs_only;
    // Crop offsets are counted in chroma samples, so the unit is 2 wherever the chroma plane is
    // halved in that direction.
    const std::uint64_t unit_x = (chroma == 1 || chroma == 2) ? 2 : 1;
    const std::uint64_t unit_y = (chroma == 1 ? 2 : 1) * field_mul;
    out.w = cropped(wmbs * 16, unit_x, cl, cr);
    out.h = cropped(hmaps * 16 * field_mul, unit_y, ct, cb);

    try {
        read_vui(br, out);
    } catch (const std::exception&) {
        // A damaged VUI keeps what was read before the damage.
    }

    out.level = static_cast<double>(level_idc) / 10.0;
    out.pix = pix_name(static_cast<std::int64_t>(chroma), static_cast<std::int64_t>(luma_depth));
    out.refs = static_cast<std::int64_t>(refs);
    out.poc_type = static_cast<std::int64_t>(poc_type);
    // Type 2 makes output order equal decoding order, which rules out reordered B-frames; 1 says
    // only that they are possible.
    out.bframes = poc_type == 2 ? 0 : 1;
    out.interlaced = frame_mbs_only == 0;
    return out;
}

Json sps_json(const SpsInfo& s, bool with_profile)
{
    Json j = Json::object();
    j["profile_idc"] = s.profile_idc;
    j["constraint"] = s.constraint;
    j["level"] = s.level;
    j["w"] = s.w;
    j["h"] = s.h;
    j["pix"] = s.pix;
    j["refs"] = s.refs;
    j["poc_type"] = s.poc_type;
    j["bframes"] = s.bframes;
    j["interlaced"] = s.interlaced;
    j["cs"] = s.cs;
    j["range"] = s.range;
    j["sar"] = s.sar;
    if (with_profile)
        j["profile"] = s.profile;
    return j;
}

}  // namespace ovx::mp4
