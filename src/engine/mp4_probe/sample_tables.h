#pragma once
// Summaries of one track's timing tables: sample count and dominant sample
// delta (stts), sample count and total size (stsz), first sync sample (stss),
// the frame rate, and the presentation duration (edit list, else media header).
// Every read stays inside the table's range (the edit list: inside the buffer)
// and is capped, whatever counts the file claims.

#include "engine/mp4_probe/box_reader.h"

#include <cstdint>
#include <optional>

namespace ovx::mp4 {

inline constexpr std::uint64_t kSttsMaxEntries = 100000;
inline constexpr std::uint64_t kStszMaxEntries = 2000000;

struct SttsSummary {
    std::uint64_t total = 0;   // summed sample counts
    std::uint64_t delta = 0;   // delta with the largest sample count (first one on ties)
    std::uint64_t kinds = 0;   // distinct non-zero deltas
    bool operator==(const SttsSummary&) const = default;
};

struct StszSummary {
    std::uint64_t count = 0;   // sample count as stored
    std::uint64_t bytes = 0;   // total of the sizes present
    bool operator==(const StszSummary&) const = default;
};

SttsSummary _parse_stts(Bytes buf, std::uint64_t s, std::uint64_t e);
StszSummary _parse_stsz(Bytes buf, std::uint64_t s, std::uint64_t e);
// Number of the first sync sample; 1 when the table is short or empty.
std::uint64_t _parse_stss_first(Bytes buf, std::uint64_t s, std::uint64_t e);

// Seconds from the track's single-entry edit list, else md_dur / md_ts;
// nothing when neither gives a value.
std::optional<double> _presentation_duration(Bytes buf, std::uint64_t trak_s, std::uint64_t trak_e,
                                             std::uint64_t mv_ts, std::uint64_t md_ts, std::uint64_t md_dur);

// md_ts / delta when it is a whole rate or one of the NTSC rates; else nothing.
std::optional<double> _fps_from(std::uint64_t md_ts, std::uint64_t delta);

}  // namespace ovx::mp4
