/*
 * Translates numeric and four-character codes into names or values through constant tables. Sparse
 * codes are searched row by row, while dense ones index an array after a range check. Names are
 * returned as fresh strings and nothing here changes at run time, so the lookups can be called in
 * any order.
 */
#include "engine/mp4_probe/tables.h"

#include <QString>

#include <array>
#include <utility>

namespace ovx::mp4 {

namespace {

// Both views point at string literals, which live as long as the program.
struct CodecRow {
    std::string_view code;
    std::string_view name;
};

// One table serves the video and the audio sample entries.
constexpr std::array<CodecRow, 22> kCodecMap{{
    {"avc1", "h264"},      {"avc3", "h264"},      {"h264", "h264"},      {"hvc1", "hevc"},
    {"hev1", "hevc"},      {"mp4a", "aac"},       {"alac", "alac"},      {"ac-3", "ac3"},
    {"ec-3", "eac3"},      {"apch", "prores"},    {"apcn", "prores"},    {"apcs", "prores"},
    {"apco", "prores"},    {"twos", "pcm_s16be"}, {"sowt", "pcm_s16le"}, {"in24", "pcm_s24be"},
    {"in32", "pcm_s32be"}, {"fl32", "pcm_f32be"}, {"fl64", "pcm_f64be"}, {"ulaw", "pcm_mulaw"},
    {"alaw", "pcm_alaw"},  {"lpcm", "pcm_s16le"},
}};

// One depth stands for the whole picture, and _parse_sps passes the luma depth. A pair without a
// row, such as 4:2:2 at 9 bits, gets an empty name.
struct PixRow {
    int chroma;
    int depth;
    std::string_view name;
};

constexpr std::array<PixRow, 8> kPix{{
    {1, 8, "yuv420p"},
    {1, 9, "yuv420p9le"},
    {1, 10, "yuv420p10le"},
    {1, 12, "yuv420p12le"},
    {2, 8, "yuv422p"},
    {2, 10, "yuv422p10le"},
    {3, 8, "yuv444p"},
    {3, 10, "yuv444p10le"},
}};

// Indexed by matrix_coefficients; code 3 has no name.
constexpr std::array<std::string_view, 11> kMatrix{
    "gbr", "bt709", "unknown", "", "fcc", "bt470bg", "smpte170m", "smpte240m", "ycgco", "bt2020nc", "bt2020c",
};

constexpr std::array<std::pair<int, std::string_view>, 7> kProfile{{
    {66, "Baseline"},
    {77, "Main"},
    {88, "Extended"},
    {100, "High"},
    {110, "High 10"},
    {122, "High 4:2:2"},
    {244, "High 4:4:4 Predictive"},
}};

// The position is the code, so rows must keep their order: index 3 is 48000, index 4 is 44100.
constexpr std::array<std::int64_t, 13> kSrTable{
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350,
};

// Object types have gaps, here from 5 to 29, hence pairs to search instead of an indexed array.
constexpr std::array<std::pair<int, std::string_view>, 6> kAot{{
    {1, "Main"},
    {2, "LC"},
    {3, "SSR"},
    {4, "LTP"},
    {5, "HE-AAC"},
    {29, "HE-AACv2"},
}};

// Table E-1, aspect_ratio_idc 1..16.
constexpr std::array<std::pair<int, int>, 16> kSar{{
    {1, 1},
    {12, 11},
    {10, 11},
    {16, 11},
    {40, 33},
    {24, 11},
    {20, 11},
    {32, 11},
    {80, 33},
    {18, 11},
    {15, 11},
    {64, 33},
    {160, 99},
    {4, 3},
    {3, 2},
    {2, 1},
}};

}  // namespace

std::string codec_name(std::string_view fourcc)
{
    // The match is exact, including case and any padding spaces in the code.
    for (const auto& r : kCodecMap)
        if (r.code == fourcc)
            return std::string(r.name);
    // The code's bytes as Latin-1 text, so that the name is valid UTF-8 in
    // every record it reaches.
    return QString::fromLatin1(fourcc.data(), static_cast<qsizetype>(fourcc.size())).toStdString();
}

std::string pix_name(std::int64_t chroma_format_idc, std::int64_t luma_depth)
{
    // The row's int widens to 64 bits for the comparison, so an absurdly large coded value cannot
    // wrap round onto a valid row.
    for (const auto& r : kPix)
        if (r.chroma == chroma_format_idc && r.depth == luma_depth)
            return std::string(r.name);
    return {};
}

std::string matrix_name(std::int64_t code)
{
    // Checked before the cast, because a negative code, such as the -1 that SpsInfo uses for an
    // absent matrix, would become a huge index.
    if (code < 0 || code >= static_cast<std::int64_t>(kMatrix.size()))
        return {};
    return std::string(kMatrix[static_cast<std::size_t>(code)]);
}

std::string profile_table_name(std::int64_t profile_idc)
{
    for (const auto& [idc, name] : kProfile)
        if (idc == profile_idc)
            return std::string(name);
    return {};
}

std::int64_t sr_from_index(std::int64_t index)
{
    if (index < 0 || index >= static_cast<std::int64_t>(kSrTable.size()))
        return 0;
    return kSrTable[static_cast<std::size_t>(index)];
}

std::string aot_name(std::int64_t aot)
{
    for (const auto& [t, name] : kAot)
        if (t == aot)
            return std::string(name);
    return {};
}

bool sar_from_idc(std::int64_t idc, std::int64_t& w, std::int64_t& h)
{
    // On failure w and h are left untouched, which read_vui relies on by setting them to 0
    // beforehand.
    if (idc < 1 || idc > static_cast<std::int64_t>(kSar.size()))
        return false;
    // The table starts at code 1, so code 2 reads slot 1 and gives 12:11.
    w = kSar[static_cast<std::size_t>(idc - 1)].first;
    h = kSar[static_cast<std::size_t>(idc - 1)].second;
    return true;
}

}  // namespace ovx::mp4
