#pragma once
// What a clip's video track says about itself in the container as it is
// stored: the rotation its header asks of players, whether any frame is shown
// out of decoding order (composition offsets that differ) and how many frames
// a decoder holds back for that, the coding level of its decoder
// configuration, the frames it holds (its fragments' included), and where the
// video and the sound come among the tracks (a demuxer numbers its streams in
// that order); and of both tracks, the edit list a player follows.

#include "common/json.h"
#include "engine/model/played.h"
#include "engine/mp4_probe/box_reader.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace ovx::mp4 {

// A track's edit list as the file stores it: how much of the track's samples
// a player shows, and when. A lossless trim writes one, keeping the samples
// before the cut (the decoder needs them from the key frame on) and telling
// players to start later or stop earlier; a joined clip may start with an
// empty edit (nothing shown for a while). A sound track's list also skips
// its coder's priming (the silence an AAC coder puts before the sound), and
// a sound moved earlier by a stream copy hides its lead-in the same way.
struct EditFacts {
    bool listed = false;               // the track has an edit list
    bool readable = true;              // the list and the timing tables read whole
    int edits = 0;                     // entries, the empty ones included
    int empty_edits = 0;               // entries that show nothing (media time -1)
    bool other_rate = false;           // an entry plays at another speed
    std::vector<double> segments_s;    // each entry's duration, seconds
    std::optional<double> media_start_s;  // where the first shown entry starts in the track, seconds
    double first_offset_s = 0.0;       // the first sample's composition offset (the B-frame delay)
    std::uint64_t media_ts = 0;        // the track's time scale (ticks per second)
    std::int64_t media_time = 0;       // media_start_s in ticks
    std::int64_t first_offset = 0;     // first_offset_s in ticks
    std::int64_t stored_ticks = 0;     // stored_s in ticks
    std::int64_t hold_ticks = 0;       // how far the entries play past the last sample
    std::int64_t stored_frames = 0;    // samples the track holds
    std::int64_t shown_frames = 0;     // samples inside an entry that shows them
    std::int64_t cut_start = 0;        // samples before the first shown entry
    std::int64_t cut_end = 0;          // samples after the last one
    double stored_s = 0.0;             // the track's media duration
    double plays_s = 0.0;              // what the entries play, seconds (empty ones included)
    double empty_s = 0.0;              // what the empty entries last, seconds
    double lead_s = 0.0;               // what the empty entries before the first shown one last, seconds
    std::int64_t shown_to = 0;         // where the last shown entry ends in the track, ticks
    // A picture's: what its last shown frame lacks of a frame period (the
    // track's mean frame length), seconds. A stream copy stores the one-tick
    // length ffmpeg's demuxer gives a clip's last frame, and an edit may end
    // a millisecond into a frame; a player shows that frame a period all
    // the same.
    double last_frame_short_s = 0.0;
    bool sound = false;                // the facts of a sound track
    std::int64_t priming = 0;          // sound: its coder's priming (1024 samples, more by its roll group), ticks
    std::int64_t priming_room = 0;     // sound: the most a plain list skips (priming, at least Apple's), ticks
};

// Whether the edit list does no more than cover the whole track: none, or
// one entry at normal speed that starts in the track no later than its first
// sample's composition offset (what a coder with B-frames delays it by) and
// shows every sample, allowing as many hidden at the end as that delay holds
// frames (at least one), and no longer than one frame past the last sample.
// Anything else (an empty edit, a trimmed start or end, several entries,
// another speed, an unreadable list) makes the track's samples untrue of
// what it plays: such a clip cannot be joined by copy as if whole.
// A sound track's list plays it whole when, at normal speed, one entry shows
// it after at most the priming's length of nothing, starting no further in
// than the priming and ending within the priming of the last sample (the
// priming here: its coder's, Apple's 2112 samples at least): a lead-in
// hidden beyond the priming (a sound moved earlier by a stream copy, an
// editor's handles) would play under no picture in a copy join.
bool edit_plays_whole(const EditFacts& e);

// Where a track's first sample plays on the movie's clock, seconds: after
// the empty entries that lead its list, and later still when the list starts
// before that sample (a picture's composition offset; a sound's first sample
// is at 0); without a list, at that offset.
double played_start(const EditFacts& e);
// The track on the movie's clock: from played_start to where its list ends
// it, else its start and the samples' length, its last frame shown for a
// whole frame period (last_frame_short_s).
model::PlayedTrack played_track(const EditFacts& e);

// The facts as a probe record carries them under "edit_list" (the video
// track's) and "audio_edit_list" (the sound track's): edits, empty_edits,
// media_start (seconds, null when no entry shows the track), segments
// (seconds), stored_frames, shown_frames, stored, plays (seconds),
// other_rate, readable; a sound track's also priming and empty (seconds).
// Null when the track plays whole.
Json edit_facts_json(const EditFacts& e);

// Samples an AAC coder puts before the sound, which its track's list skips:
// one frame of 1024 for most coders (a roll group of more frames says more),
// 2112 for Apple's.
inline constexpr std::int64_t kAacFrameSamples = 1024;
inline constexpr std::int64_t kApplePrimingSamples = 2112;

struct TrackFacts {
    int rotation = 0;             // 0, 90, 180 or 270 (clockwise, as players turn it)
    bool reordered = false;       // some frame is shown out of decoding order
    std::optional<double> level;  // H.264 level (5.1), when the avcC reads
    // Frames a decoder holds back for that order (ffprobe's has_b_frames):
    // the coding's declared count when its parameter set gives one, else the
    // most frames any frame follows in decoding order; 0 when not reordered.
    int reorder_depth = 0;
    int video_track = -1;         // position among the file's tracks, from 0
    int audio_track = -1;         // the first sound track's; -1 without one
    EditFacts edit = {};          // the video track's edit list
    EditFacts audio_edit = {};    // the first sound track's (sound set; not listed without one)
    bool picture = false;         // the visual track is a picture track ("pict": an image sequence)
    // The samples the visual track holds, its movie fragments' included (a
    // fragmented file's sample table is empty); -1 when they cannot be
    // counted (a fragment too big or cut short).
    std::int64_t frames = -1;
    // A top-level box runs past the file's end (box_runs_past_end): a copy cut short.
    bool cut = false;
};

// The clip as its boxes say it plays: the video track and the first sound
// track (played_track), cut when a box runs past the file's end.
model::PlayedFacts played_facts(const TrackFacts& f);

// The edit facts of a track box (its payload range in `moov`), given the
// movie time scale; the video track's timing tables are read to count what
// the entries show (at most the stsz cap of samples).
EditFacts _edit_facts(Bytes moov, const BoxRange& trak, std::uint64_t mv_ts);
// The same for a sound track, with the priming its list may skip.
EditFacts _sound_edit_facts(Bytes moov, const BoxRange& trak, std::uint64_t mv_ts);

// A track in the movie fragments of a file (the "moof" boxes after its
// movie box): the samples its "trun" boxes hold, where its first one is
// presented and where its last one's decoding ends, in the track's ticks
// (each fragment from its "tfdt" base, else where the one before ended,
// the first from `table_end`: what the movie box's own table lasts).
struct FragmentTrack {
    std::int64_t samples = 0;
    std::optional<std::int64_t> first_shown;  // the first fragment sample's presentation time
    std::int64_t base = 0;                    // the first fragment's decoding start
    std::int64_t end = 0;                     // where the last sample's decoding ends
    std::optional<std::int64_t> first_offset;  // the first composition offset a run states
    bool reordered = false;                   // the runs state offsets that differ (B-frames)
    bool sane = true;                         // false: times too large to be a recording's
};
struct FragmentQuery {
    std::uint32_t track_id = 0;
    std::int64_t table_end = 0;
    std::uint32_t default_duration = 0;  // the movie box's trex default
};
// The tracks asked for, in that order; nothing when a fragment is larger than
// 16 MiB, the fragments are more than 1,000,000 or together larger than
// 64 MiB, or the file is cut short.
std::optional<std::vector<FragmentTrack>> _fragment_tracks(ByteSource& src, const std::vector<FragmentQuery>& tracks);
// The samples of track `track_id` in the movie fragments; 0 without
// fragments, nothing where _fragment_tracks gives nothing.
std::optional<std::int64_t> _fragment_samples(ByteSource& src, std::uint32_t track_id);

// The picture format a file in the ISO box format holds ("avif", "heic",
// "heif" by its brands): one whose top-level meta box is a picture's ("pict"
// handler) and that has no movie box, or whose movie is a picture sequence
// (no video track, a picture track); "" for anything else (no such file, a
// movie).
QString still_image_kind(const QString& path);

// The reorder depth of a track from its stts and ctts payloads (ranges as the
// box walk gives them), over its first `max_samples` samples: the most frames
// any frame follows in decoding order while it is shown before them. 0
// without composition offsets.
int _reorder_depth(Bytes buf, const BoxRange& stts, const BoxRange& ctts, int max_samples = 3000);

// The facts of the first video track (a picture track when there is no
// video track), or nothing when the file is no MP4/MOV the reader can walk
// (or has neither). Reads only box headers, the movie box and the movie
// fragments. Never throws.
std::optional<TrackFacts> read_track_facts(const QString& path);

}  // namespace ovx::mp4
