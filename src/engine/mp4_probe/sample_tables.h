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

// Whether a table holds every entry its count announces, within the caps
// above: a table cut short, or longer than what is read, cannot be summarised
// exactly.
bool _stts_whole(Bytes buf, std::uint64_t s, std::uint64_t e);
bool _stsz_whole(Bytes buf, std::uint64_t s, std::uint64_t e);
bool _stss_whole(Bytes buf, std::uint64_t s, std::uint64_t e);

// Composition offset of the first sample (ctts payload range); 0 for an
// empty table.
std::int64_t _first_composition_offset(Bytes buf, std::uint64_t s, std::uint64_t e);

// A track's edit list as far as the reader can use it.
struct EditList {
    enum class Kind {
        None,     // no edts box, or an edit list without entries
        One,      // exactly one edit, read whole
        Delayed,  // an empty edit (the track starts late, as a stream-copy join of
                  // clips with B-frames writes it), then one edit; both read whole
        Other,    // any other list, an edts without elst, or an edit list cut short
    };
    Kind kind = Kind::None;
    std::uint64_t delay = 0;       // Delayed: the empty edit's duration, movie time scale
    // The one edit (for Delayed: the one after the empty edit).
    std::uint64_t segment = 0;     // duration of the edit, movie time scale
    std::int64_t media_time = 0;   // start in the media, media time scale; -1: an empty edit
    std::uint32_t rate = 0x10000;  // 16.16; 1.0 plays at normal speed
};

EditList _edit_list(Bytes buf, std::uint64_t trak_s, std::uint64_t trak_e);

// Seconds the track plays: its one edit's duration (a start or end trimmed by
// that edit is thereby applied), else md_dur / md_ts. After a delay (an empty
// edit) the track's own length is md_dur / md_ts, the delay not counted, and
// only when the edit after it plays the whole media (see _edit_keeps_media,
// first composition offset 0). Nothing for any other edit list, or when
// neither gives a value.
std::optional<double> _presentation_duration(Bytes buf, std::uint64_t trak_s, std::uint64_t trak_e,
                                             std::uint64_t mv_ts, std::uint64_t md_ts, std::uint64_t md_dur);

// Whether the edit list plays the whole media once, unchanged: no edit list,
// or one plain edit, after at most a delay (an empty edit), that starts at
// the media's start (0, or the first sample's composition offset that an
// encoder with B-frames shifts it by) and lasts as long as the media, to a
// tick of either time scale. A trimming edit list leaves the media's sample
// count and duration untrue of the clip; a delay only moves the media later.
bool _edit_keeps_media(const EditList& edit, std::uint64_t mv_ts, std::uint64_t md_ts, std::uint64_t md_dur,
                       std::int64_t first_cts);

// md_ts / delta when it is a whole rate or one of the NTSC rates; else nothing.
std::optional<double> _fps_from(std::uint64_t md_ts, std::uint64_t delta);

}  // namespace ovx::mp4
