#pragma once
// The reader's fixed vocabulary: codes found in boxes and in H.264/AAC headers
// translated into the names the rest of the program compares and shows
// (ffmpeg's codec, pixel-format and colour-space names, profile names).
// Every lookup has a default, so an unknown code never fails a read.

#include <cstdint>
#include <string>
#include <string_view>

namespace ovx::mp4 {

// Largest accepted "moov" box, header included (64 MiB).
inline constexpr std::uint64_t kMoovLimit = 67108864;

// Sample-entry four-character code → codec name; an unknown code is its own
// name (its bytes read as Latin-1, returned as UTF-8).
std::string codec_name(std::string_view fourcc);

// (chroma_format_idc, luma bit depth) → pixel format name; "" when unknown.
std::string pix_name(std::int64_t chroma_format_idc, std::int64_t luma_depth);

// matrix_coefficients code point → colour-space name; "" when unknown.
std::string matrix_name(std::int64_t code);

// profile_idc → profile name from the plain table; "" when unknown.
std::string profile_table_name(std::int64_t profile_idc);

// AAC samplingFrequencyIndex → Hz; 0 for indexes 13 and above.
std::int64_t sr_from_index(std::int64_t index);

// MPEG-4 audio object type → AAC profile name; "" when unknown.
std::string aot_name(std::int64_t aot);

// H.264 aspect_ratio_idc 1..16 (Table E-1) → sample aspect ratio; false for
// any other code.
bool sar_from_idc(std::int64_t idc, std::int64_t& w, std::int64_t& h);

}  // namespace ovx::mp4
