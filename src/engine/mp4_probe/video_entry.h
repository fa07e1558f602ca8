#pragma once
// The video track's sample description (first visual sample entry with its
// avcC, colr, pasp and btrt children) and the display rotation of its track
// header. Nothing here fails: damaged or missing pieces give empty values.

#include "engine/mp4_probe/box_reader.h"
#include "engine/mp4_probe/sps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ovx::mp4 {

struct VideoEntryInfo {
    std::string codec;                          // "" only when stsd has no entry
    std::optional<SpsInfo> sps;                 // first avcC whose SPS parses
    std::pair<std::string, std::string> colr;   // (colour space, range) of the last colr
    std::string pasp;                           // "h:v" of the last pasp
    std::uint64_t vbr = 0;                      // avgBitrate of the last whole btrt
};

// Fixed fields of a VisualSampleEntry after its box header.
inline constexpr std::uint64_t kVisualEntryFixed = 78;

VideoEntryInfo _parse_stsd_video(Bytes buf, std::uint64_t s, std::uint64_t e);
int _rotation_of(Bytes buf, std::uint64_t tkhd_s, std::uint64_t tkhd_e);

// SPS facts of an avcC payload with "profile" and the payload itself added.
std::optional<SpsInfo> parse_avcc_info(Bytes payload);
std::pair<std::string, std::string> _parse_colr(Bytes payload);
std::string _parse_pasp(Bytes payload);
std::string _profile_name(std::int64_t profile_idc, std::int64_t constraint);

}  // namespace ovx::mp4
