#pragma once
// A clip as a player plays it: where each of its two tracks starts and ends on
// the container's clock, where the clip starts (the earlier track), every
// length from there, and what the container states against what its packets
// hold. Every reader of a file (the MP4 reader's boxes, ffprobe's report and
// the tracks' last packets, a demux of the whole clip) gives its readings
// here, and every user (the probe record, the page's record and its product
// check, a card's planned lengths, the output check, the clip picker) takes
// the facts from here: nobody else works out a start or a length.

#include "common/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ovx::model {

// One track on the container's clock.
struct PlayedTrack {
    bool present = false;
    double start = 0.0;  // its first moment
    double end = 0.0;    // where its latest frame ends as presented; 0 when unknown
    // From its first moment to its end; 0 when unknown.
    double own() const { return end > start ? end - start : 0.0; }
};

// Whether a sound that runs `tail_s` past the last frame of a picture at
// `fps` is a tail a player holds that frame for: more than a frame and a
// coded sound frame (1024 samples at 44.1 kHz), which any coder may close on.
bool sound_tail_held(double tail_s, double fps);

// What rounds a container's statement of its length against its packets'
// ends: the tick of its clock, and one coded frame of its sound. Each is
// what the file's record names (the picture's time base, the sound's coder
// and rate); 0 where it names none.
struct StatedRounding {
    double tick_s = 0.0;         // the clock's tick (0: a millisecond, the finest a statement is kept to)
    double sound_frame_s = 0.0;  // one coded frame of the sound (0: no sound)
};
// The tick of a time base "1/1000" ("num/den"); 0 for what does not read.
double clock_tick_of(const QString& time_base);
// One coded frame of a sound by its coder's name (ffprobe's: "aac", "mp3",
// "opus", "vorbis", …), its profile and its sample rate: AAC 1024 samples
// (2048 for HE-AAC at its output rate), MPEG audio 1152, AC-3 1536, Opus
// 20 ms (its coders' frame), Vorbis a long block of 2048, FLAC 4608, any
// other (or one not named) 1024. A rate that does not read is 44.1 kHz.
// Asked only of a clip with sound.
double sound_frame_of(const QString& codec, const QString& profile, double sample_rate);
// How much shorter than its stated length a clip may play and still hold
// all it states, at `fps` (0: 24): the statement's tick and the packets'
// tick, and the longer of a closing frame of the picture and one of the
// sound, which a writer may state without its packets telling (a last frame
// stored without its length). Never a share of the length: a copy that
// stopped short is short by what it lost, however long the clip.
double stated_slack(const StatedRounding& rounding, double fps);

struct PlayedFacts {
    PlayedTrack picture, sound;
    // What the container states of the whole clip, from the clip's start (0:
    // it states nothing its packets can be held against).
    double stated = 0.0;
    // The file's own structure says more follows than it holds (a fragment or
    // box that runs past the end of the file).
    bool cut = false;
    // What rounds the statement against the packets (stated_slack).
    StatedRounding rounding;
    // Where the latest frame of any other track ends (a subtitle line, a
    // second sound), on the container's clock; 0 when unknown.
    double others_end = 0.0;

    // Where a player starts the clip: the earlier track's start (the
    // picture's alone without sound, the sound's alone without a picture).
    double start() const;
    // Each track's end, and the later of the two, measured from start(); 0 unknown.
    double picture_plays() const;
    double sound_plays() const;
    double length() const;
    // What of the clip its picture does not cover: length() less the
    // picture's own length (a picture that starts late, a sound that runs on).
    double uncovered() const;
    // How long the clip plays before its first picture (a sound that leads),
    // which a player shows the first frame over; 0 for any other clip.
    double lead() const;
    // Where the clip's time line begins at `fps` for a road that lays its
    // frames on a grid of that rate: where the sound comes first, the last
    // frame of the picture's own grid at or before the sound's start, so its
    // frames keep their times and nothing of the sound is cut (at most a
    // frame before the clip's first moment, on whatever clock); else start()
    // for a clip that starts after the clock's zero, and 0 for any other.
    double grid_start(double fps) const;
    // The picture's frames at `fps` from grid_start (half to even); 0 unknown.
    long long played_frames(double fps) const;
    // played_frames, and where the sound runs on past the last frame by more
    // than a frame and a coded sound frame, as many more as a player holds
    // that last frame for under the sound's tail.
    long long frames_with_sound(double fps) const;
    // How long the file holds from start(): length(), or further where
    // another of its tracks ends later (a stated length counts every track).
    double held() const;
    // A file that holds less than it states: cut, or its tracks, every one
    // of them, end well short of its stated length (stated_slack).
    bool holds_less(double fps) const;
};

// How a container states its length: from the clock's zero (the MP4 family's
// movie, Matroska and WebM, AVI, ASF), from its first packet (FLV), or as an
// estimate from the packets themselves (MPEG-TS, MPEG-PS: nothing to hold
// them against).
enum class StatedClock { FromZero, FromStart, Estimated };
StatedClock stated_clock_of(const QString& format_name);
// A stated length as a length from the clip's start; 0 for none or an estimate.
double stated_from_start(double stated, StatedClock clock, double clip_start);

// Where the first video and the first audio stream's latest frames end as
// presented, on the container's clock (their last packets, read by ffprobe or
// from the file's tail).
struct TrackEnds {
    std::optional<double> video, audio;
    // The latest end of the other tracks (subtitles, a second sound).
    std::optional<double> others;
};

// The facts an ffprobe report tells (its first video and first audio stream:
// start_time, else the format's; duration; the format's duration, start_time
// and format_name), each track's end from `ends` where given, else from its
// start and its stream's stated duration; the format's duration on the
// clip's own clock (an ASF's without the tracks' lead it counts again); the
// rounding from the video's time_base and the audio's codec_name, profile
// and sample_rate. Throws nothing: what does not read is unknown.
PlayedFacts played_from_report(const Json& report, const std::optional<TrackEnds>& ends = std::nullopt);

// Each track's first packet and latest end as presented, from ffprobe's packet
// lines "<stream_index>,<pts_time>,<dts_time>,<duration_time>" (csv=p=0) of the
// streams numbered `video` and `audio` (-1: none): a packet without a
// presentation time ends no earlier than its decoding time; one that states
// no length lasts as long as the one of its stream before it (a picture's
// first: `frame_s`), and a picture's at least `frame_s` (a player shows a
// frame that long, its last included).
struct PacketSpans {
    std::optional<double> video_first, video_end, audio_first, audio_end;
    // The latest end of any other stream's packet (one without a length: its time).
    std::optional<double> others_end;
};
PacketSpans spans_from_packets(const QByteArray& csv, int video, int audio, double frame_s = 0.0);
// The facts of a demux of the whole clip (no stated length).
PlayedFacts played_from_spans(const PacketSpans& s);

}  // namespace ovx::model
