#pragma once
// Lowest layer of the tail reader: a file's bytes read in small aligned
// blocks, kept in a small cache, every byte asked of the file counted against
// one budget. A read past the budget throws, so no walk over a damaged or
// unusual file can read more of it than the budget allows; a read past the
// file's end comes back short, never out of bounds.

#include "engine/mp4_probe/box_reader.h"
#include "engine/tail_probe/tail_probe.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ovx::tail {

using mp4::ByteSource;
using Bytes = mp4::Bytes;

// Packets of a track met walking back from the end before its end is told:
// more pictures than any reordering holds back a frame shown last (H.264
// allows 16), and a few sound packets, which are shown in file order.
inline constexpr int kVideoPackets = 24;
inline constexpr int kAudioPackets = 4;

// The budget of one reading is spent.
struct OverBudget : std::runtime_error {
    OverBudget() : std::runtime_error("tail reader budget spent") {}
};

class TailSource {
public:
    static constexpr std::uint64_t kBlock = 4096;

    TailSource(ByteSource& src, std::uint64_t budget);

    std::uint64_t size() const { return size_; }
    // Bytes asked of the file so far (whole blocks).
    std::uint64_t bytes_read() const { return read_; }

    // Up to `n` bytes at `pos` (fewer at the file's end, none past it).
    // Throws OverBudget, and FileError from the file.
    std::vector<std::uint8_t> get(std::uint64_t pos, std::uint64_t n);
    // Exactly `n` bytes at `pos`, or nothing when the file ends first.
    std::optional<std::vector<std::uint8_t>> exact(std::uint64_t pos, std::uint64_t n);

    // Big-endian unsigned value of `width` bytes at `pos`; nothing past the end.
    std::optional<std::uint64_t> be(std::uint64_t pos, unsigned width);

private:
    const std::vector<std::uint8_t>& block(std::uint64_t index);

    ByteSource& src_;
    std::uint64_t size_;
    std::uint64_t budget_;
    std::uint64_t read_ = 0;
    struct Cached {
        std::uint64_t index = 0;
        std::uint64_t used = 0;  // the last use, for eviction
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Cached> cache_;
    std::uint64_t tick_ = 0;
    std::size_t last_ = 0;  // the block used last
};

// Big-endian unsigned value of `width` bytes at `o` of a span (the bytes that
// exist: fewer past its end, 0 when none).
std::uint64_t be_at(Bytes b, std::uint64_t o, unsigned width);

// The ends of one track as its packets show them: the latest end as
// presented over the packets seen, with a length for the packets that state
// none (the step between their presentation times, unless one is given).
class TrackEnds {
public:
    // One packet presented at `pts` seconds, lasting `dur` (none: unknown).
    void add(double pts, std::optional<double> dur);
    int count() const { return count_; }
    // The latest end; `fallback` (> 0) lasts a packet that states no length,
    // else the typical step between the packets seen. Nothing without packets.
    std::optional<double> end(double fallback = 0.0) const;

private:
    int count_ = 0;
    std::optional<double> stated_end_;
    std::vector<double> unstated_;  // presentation times of packets without a length
    std::vector<double> all_;       // every presentation time seen
};

// The first video and the first audio track of a walk back from the end.
struct TwoTracks {
    TrackEnds video, audio;
    bool want_video = true, want_audio = true;

    // Each wanted track has shown its last few packets: the walk may stop.
    bool told() const
    {
        return (!want_video || video.count() >= kVideoPackets) && (!want_audio || audio.count() >= kAudioPackets);
    }
    // Each track's end into `out` where it can be told: its last few
    // packets were seen, or every packet (the walk reached the first).
    // `frame_s` lasts a picture that states no length.
    void tell(TailEnds& out, bool reached_start, double frame_s) const
    {
        if (reached_start || video.count() >= kVideoPackets)
            out.video = video.end(frame_s);
        if (reached_start || audio.count() >= kAudioPackets)
            out.audio = audio.end();
    }
};

}  // namespace ovx::tail
