#pragma once
// The H.264 sequence parameter set parser: the coding facts the program
// compares between clips (profile, level, displayed size, pixel format,
// reference frames, POC type, interlacing, colour matrix and range, sample
// aspect ratio).

#include "common/json.h"
#include "engine/mp4_probe/box_reader.h"

#include <QByteArray>

#include <cstdint>
#include <string>

namespace ovx::mp4 {

struct SpsInfo {
    std::int64_t profile_idc = 0;
    std::int64_t constraint = 0;   // the whole constraint-flags byte
    double level = 0.0;            // level_idc / 10
    std::int64_t w = 0;            // cropped width
    std::int64_t h = 0;            // cropped frame height
    std::string pix;
    std::int64_t refs = 0;
    std::int64_t poc_type = 0;
    std::int64_t bframes = 1;      // 0 when poc_type is 2
    bool interlaced = false;
    std::string cs;
    std::string range;
    std::string sar;
    // max_num_reorder_frames of the VUI's bitstream restriction; -1 when the
    // SPS does not say.
    std::int64_t max_reorder = -1;
    // The VUI's colour description and chroma siting as coded; -1 where the
    // SPS does not carry them. Not part of the record: two clips alike in
    // every field above still differ in their parameter sets by these.
    std::int64_t primaries = -1, transfer = -1, matrix = -1;
    std::int64_t chroma_loc_top = -1, chroma_loc_bottom = -1;
    // Added by the avcC reader.
    std::string profile;
    QByteArray avcc;
};

// One SPS NAL unit, with or without its header byte, emulation bytes still in.
// Throws BitError ("eof", "ue too long", "poc cycle too long") when the fields
// before the VUI cannot be read; a damaged VUI only leaves cs/range/sar short.
SpsInfo _parse_sps(Bytes sps);

// The 13 SPS keys in their fixed order, plus "profile" when with_profile.
Json sps_json(const SpsInfo& s, bool with_profile);

}  // namespace ovx::mp4
