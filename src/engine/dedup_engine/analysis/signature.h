#pragma once
// Clip signatures: the 16 coding values by which clips are compared for
// stream-copy joins, the field tables that name them, the clip record for the
// normalisation check, and the text key of a normalisation target.
//
// A signature is a Json array of 16 values; its pairs and triples (audio,
// duration check, size) are arrays too, so a signature read back from a card's
// stored cache equals a freshly made one. Arrays are treated as immutable.

#include "common/json.h"
#include "engine/dedup_engine/probe/probe.h"

#include <QString>

#include <array>
#include <cstddef>

namespace ovx::dedup {

using ClipSignature = Json;

struct SigField {
    int pos;
    const char* key;
    const char* label;
};

namespace detail {

// The 13 fields that describe a clip's coding standard.
inline constexpr std::array<SigField, 13> SIG_FIELDS{{
    {0, "codec", "编码器"},
    {1, "profile", "编码档次"},
    {2, "pix", "像素格式"},
    {3, "cs", "色彩空间"},
    {4, "tb", "时间刻度"},
    {5, "fps", "帧率"},
    {6, "sar", "像素宽高比"},
    {7, "audio", "音频"},
    {8, "dur", "时长自洽"},
    {9, "size", "宽高"},
    {11, "field", "隔行标记"},
    {12, "aprof", "音频档次"},
    {13, "bframes", "B帧"},
}};

}  // namespace detail

// Position 15 holds the rotation the container asks of players (0, 90, 180
// or 270, clockwise): a copy join keeps one turn for the whole output, so
// clips turned apart never share one.
inline constexpr int SIG_ROTATION = 15;

// The fields that must agree for a stream-copy join: the standard's fields,
// then the decoder set-up digest, then the rotation.
inline constexpr std::array<SigField, 15> COPY_FIELDS = [] {
    std::array<SigField, 15> f{};
    for (size_t i = 0; i < detail::SIG_FIELDS.size(); ++i)
        f[i] = detail::SIG_FIELDS[i];
    f[13] = {10, "avcc", "SPS/PPS"};
    f[14] = {SIG_ROTATION, "rot", "旋转标记"};
    return f;
}();

inline constexpr int SIG_LEN = 16;

// The signature of a probe record. Throws (ValueError / std::exception) when
// `p` is no map, a non-empty rate or duration is no number, or a bframes/refs
// value has no integer value.
ClipSignature clip_signature(const ProbeInfo& p);

// The normalisation check's clip record rebuilt from a signature; null for an
// empty signature or one shorter than 14 positions. Throws when the audio or
// size position is too short. `first_is_key` may be null (unknown). A
// rotation other than 0 goes under "rotation", as the page's records hold it.
Json _sig_to_info(const Json& s, long long bit_rate = 0, const Json& first_is_key = nullptr, double avg_fps = 0.0);

// "%dx%d|%g|%s|%d|%d" of a NormTarget's w, h, fps, profile, tb, kbps;
// "0x0|0||0" when a value does not convert. Never throws.
QString target_key(const Json& t);

// Hash agreeing with Json equality (an integer equals a real of the same
// value), so signatures and copy keys can be map keys.
struct SigHash {
    std::size_t operator()(const Json& v) const noexcept;
};

}  // namespace ovx::dedup
