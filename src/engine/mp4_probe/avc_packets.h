#pragma once
// Whether ffprobe's packet count of an H.264 track would run without an error
// message. Counting packets decodes nothing, but each packet passes through
// the H.264 parser, which walks the NAL units up to the first slice and reads
// that slice's header; a damaged packet (a NAL length that runs past the
// packet, no picture, an impossible header field) makes it print an error,
// and the output check then fails the file. The checker below walks every
// packet the same way and answers "clean" only when nothing there could make
// the parser complain; anything it is not sure of makes it decline, and
// ffprobe decides.

#include "engine/mp4_probe/box_reader.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace ovx::mp4 {

// The decoder configuration facts the parser works with: the NAL length size
// and the one SPS and one PPS of an avcC payload.
struct AvcConfig {
    int length_size = 4;
    // SPS
    std::uint64_t sps_id = 0;
    std::uint64_t chroma_format_idc = 1;
    int log2_max_frame_num = 4;
    std::uint64_t poc_type = 0;
    int log2_max_poc_lsb = 4;
    bool delta_pic_order_always_zero = false;
    bool frame_mbs_only = true;
    // PPS
    std::uint64_t pps_id = 0;
    bool bottom_field_pic_order = false;
    std::uint64_t ref_count[2] = {1, 1};
    bool weighted_pred = false;
    std::uint64_t weighted_bipred_idc = 0;
    bool redundant_pic_cnt = false;
};

// Nothing when the payload is not a version-1 avcC with exactly one SPS and
// one PPS that read whole, a PPS of one slice group, and a length size of 1,
// 2 or 4 bytes.
std::optional<AvcConfig> avc_config(const QByteArray& avcc);

// True when the parser would pass this packet without a word.
bool avc_packet_clean(Bytes packet, const AvcConfig& cfg);

}  // namespace ovx::mp4
