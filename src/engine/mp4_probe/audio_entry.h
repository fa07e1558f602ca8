#pragma once
// The sound track's sample description: codec, sample rate, channel count and
// AAC profile of the first audio sample entry. The card analysis compares
// these values to decide stream-copy joins, so an entry is described only when
// every value comes from a field that states it exactly: the decoder
// configuration of a coded format (esds, dac3, dec3, dOps, alac), or the fixed
// fields of a PCM format. Any other entry gives nothing, and the clip goes to
// ffprobe instead.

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

// What an esds box states.
struct EsdsInfo {
    std::int64_t object_type = 0;  // objectTypeIndication of the DecoderConfigDescriptor (0x40: MPEG-4 audio)
    std::int64_t sample_rate = 0;  // output rate of the AudioSpecificConfig (the SBR rate for HE-AAC); 0: none
    std::int64_t channels = 0;     // channels of channelConfiguration 1..7; 0: none or not stated there
    std::int64_t aot = 0;          // audio object type, escape resolved; 0: no AudioSpecificConfig
    bool operator==(const EsdsInfo&) const = default;
};

// Fixed fields of a sound sample entry after its box header (version 0);
// QuickTime version-1 entries add 16 bytes, version-2 entries 36.
inline constexpr std::uint64_t kSoundEntryFixed = 28;
inline constexpr std::uint64_t kSoundEntryV1Extra = 16;
inline constexpr std::uint64_t kSoundEntryV2Extra = 36;
// Nesting of descriptors followed before the search gives up (the standard
// layout needs three levels).
inline constexpr int kMaxDescriptorDepth = 8;

// The first sample entry of an stsd box (s: payload start, e: box end);
// nothing when it cannot be described exactly. Never throws.
std::optional<AudioEntryInfo> _parse_stsd_audio(Bytes buf, std::uint64_t s, std::uint64_t e);

// payload: the esds box content from its version/flags on. Nothing when the
// descriptors hold no DecoderConfigDescriptor, or when its AudioSpecificConfig
// is cut short. Never throws.
std::optional<EsdsInfo> _parse_esds(Bytes payload);

// Expandable descriptor size at i: (size, offset after the size field).
std::pair<std::uint64_t, std::uint64_t> _desc_len(Bytes b, std::uint64_t i);
// Content of the first descriptor with tag `want`, depth first, in [i, end).
// Throws std::length_error when the nesting exceeds kMaxDescriptorDepth.
std::optional<Bytes> _find_desc(Bytes b, std::uint64_t i, std::uint64_t end, int want, int depth = 0);

}  // namespace ovx::mp4
