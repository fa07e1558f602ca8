#pragma once
// The sound track's sample description: codec, sample rate, channel count and
// AAC profile from the first audio sample entry, refined by the
// AudioSpecificConfig inside its esds descriptor.

#include "engine/mp4_probe/box_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ovx::mp4 {

struct AudioEntryInfo {
    std::string codec;
    std::int64_t sample_rate = 0;
    std::int64_t channels = 0;
    std::string profile;
    bool operator==(const AudioEntryInfo&) const = default;
};

// What the AudioSpecificConfig gives; 0 where nothing was learned.
struct EsdsInfo {
    std::int64_t sample_rate = 0;
    std::int64_t channels = 0;
    std::int64_t aot = 0;
    bool operator==(const EsdsInfo&) const = default;
};

// Fixed fields of a sound sample entry after its box header.
inline constexpr std::uint64_t kSoundEntryFixed = 28;
// Nesting of descriptors followed before the search gives up (the standard
// layout needs three levels).
inline constexpr int kMaxDescriptorDepth = 8;

AudioEntryInfo _parse_stsd_audio(Bytes buf, std::uint64_t s, std::uint64_t e);
// payload: the esds box content from its version/flags on. Never throws.
EsdsInfo _parse_esds(Bytes payload);
// Expandable descriptor size at i: (size, offset after the size field).
std::pair<std::uint64_t, std::uint64_t> _desc_len(Bytes b, std::uint64_t i);
// Content of the first descriptor with tag `want`, depth first, in [i, end).
// Throws std::length_error when the nesting exceeds kMaxDescriptorDepth.
std::optional<Bytes> _find_desc(Bytes b, std::uint64_t i, std::uint64_t end, int want, int depth = 0);

}  // namespace ovx::mp4
