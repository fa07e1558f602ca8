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

// How much shorter than its stated length a clip may play and still hold
// what it states, at `fps` (0: 30): three frames and a coded sound frame, or
// 3 % of the stated length (a container rounds its statement, a coder closes
// on its frame).
double stated_slack(double stated_s, double fps);

struct PlayedFacts {
    PlayedTrack picture, sound;
    // What the container states of the whole clip, from the clip's start (0:
    // it states nothing its packets can be held against).
    double stated = 0.0;
    // The file's own structure says more follows than it holds (a fragment or
    // box that runs past the end of the file).
    bool cut = false;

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
    // A file that holds less than it states: cut, or its tracks end well
    // short of its stated length (stated_slack).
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
};

// The facts an ffprobe report tells (its first video and first audio stream:
// start_time, else the format's; duration; the format's duration, start_time
// and format_name), each track's end from `ends` where given, else from its
// start and its stream's stated duration. Throws nothing: what does not read
// is unknown.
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
};
PacketSpans spans_from_packets(const QByteArray& csv, int video, int audio, double frame_s = 0.0);
// The facts of a demux of the whole clip (no stated length).
PlayedFacts played_from_spans(const PacketSpans& s);

}  // namespace ovx::model
