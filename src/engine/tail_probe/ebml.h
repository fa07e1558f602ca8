#pragma once
// EBML, the element syntax of Matroska and WebM: element headers (an ID and
// a size, each a variable-length number; a size of all ones is unknown)
// read from a span or from a file through its TailSource, and the values
// of plain elements. Nothing is read past a span's or a file's end.

#include "engine/tail_probe/tail_source.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ovx::tail::ebml {

// The IDs the reader looks at (with their length marker, as written).
enum : std::uint32_t {
    kEbml = 0x1A45DFA3,
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kSeek = 0x4DBB,
    kSeekId = 0x53AB,
    kSeekPosition = 0x53AC,
    kInfo = 0x1549A966,
    kTimecodeScale = 0x2AD7B1,
    kDuration = 0x4489,
    kTracks = 0x1654AE6B,
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackType = 0x83,
    kCodecId = 0x86,
    kDefaultDuration = 0x23E383,
    kTrackTimestampScale = 0x23314F,
    kCodecDelay = 0x56AA,
    kCodecPrivate = 0x63A2,
    kContentEncodings = 0x6D80,
    kAudio = 0xE1,
    kSamplingFrequency = 0xB5,
    kChannels = 0x9F,
    kBitDepth = 0x6264,
    kCues = 0x1C53BB6B,
    kCuePoint = 0xBB,
    kCueTrackPositions = 0xB7,
    kCueClusterPosition = 0xF1,
    kCueTime = 0xB3,
    kCueTrack = 0xF7,
    kCueDuration = 0xB2,
    kCluster = 0x1F43B675,
    kTimecode = 0xE7,
    kSilentTracks = 0x5854,
    kPosition = 0xA7,
    kPrevSize = 0xAB,
    kSimpleBlock = 0xA3,
    kBlockGroup = 0xA0,
    kBlock = 0xA1,
    kBlockDuration = 0x9B,
    kEncryptedBlock = 0xAF,
    kCrc32 = 0xBF,
    kVoid = 0xEC,
};

// One element: where its header starts, where its payload starts, and its
// payload's size (nothing when unknown).
struct Element {
    std::uint32_t id = 0;
    std::uint64_t start = 0;
    std::uint64_t data = 0;
    std::optional<std::uint64_t> size;
};

// The element whose header starts at `o` of the span (positions in the
// span); nothing when no whole, well-formed header is there.
std::optional<Element> element_in(Bytes b, std::uint64_t o);
// The same at `pos` of a file (positions in the file).
std::optional<Element> element_at(TailSource& src, std::uint64_t pos);

// A variable-length number at `o` (its marker dropped) and its length.
struct VarInt {
    std::uint64_t value = 0;
    unsigned length = 0;
    bool all_ones = false;
};
std::optional<VarInt> varint(Bytes b, std::uint64_t o);

// Plain values of a payload: unsigned (up to 8 bytes), float (4 or 8
// bytes, or none), text.
std::optional<std::uint64_t> uint_of(Bytes payload);
std::optional<double> float_of(Bytes payload);
std::string text_of(Bytes payload);

// The child elements of a payload held in memory, in order; a child that
// runs past the payload or has an unknown size ends the walk.
template <class Visit>
void children(Bytes payload, Visit&& visit)
{
    std::uint64_t o = 0;
    while (o < payload.size()) {
        const auto e = element_in(payload, o);
        if (!e || !e->size || e->data + *e->size > payload.size())
            return;
        if (!visit(*e, payload.subspan(e->data, *e->size)))
            return;
        o = e->data + *e->size;
    }
}

}  // namespace ovx::tail::ebml
