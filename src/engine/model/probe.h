#pragma once
// The probe record (ProbeInfo): one clip's coding parameters as a map from
// field name to value, made by the clip probe (MP4 reader or ffprobe) and kept
// in memory only. Any field may be missing; ProbeView reads the fields the
// engine decides on, with their defaults in one place.

#include "common/values.h"
#include "engine/model/played.h"

#include <optional>

namespace ovx::model {

using ProbeInfo = Json;

namespace probe_key {
inline constexpr const char* FPS = "fps";
inline constexpr const char* AVG_FPS = "avg_fps";
inline constexpr const char* FRAMES = "frames";
inline constexpr const char* DURATION = "duration";
inline constexpr const char* VIDEO_DURATION = "video_duration";
inline constexpr const char* CONTAINER_DURATION = "container_duration";
inline constexpr const char* AUDIO_DURATION = "audio_duration";
inline constexpr const char* WIDTH = "width";
inline constexpr const char* HEIGHT = "height";
inline constexpr const char* BIT_RATE = "bit_rate";
inline constexpr const char* FIRST_IS_KEY = "first_is_key";
// Beside the 27 fields, only when they apply: the video track's edit list
// when it does more than cover the whole track (mp4::edit_facts_json; then
// "frames" counts the frames it shows), the sound track's when it does more
// than cover it and skip its coder's priming (a lead-in hidden by a stream
// copy), and the still-picture format the file's boxes name ("avif").
inline constexpr const char* EDIT_LIST = "edit_list";
inline constexpr const char* AUDIO_EDIT_LIST = "audio_edit_list";
inline constexpr const char* STILL = "still";
// The rotation the container asks of players, clockwise: 0, 90, 180 or 270
// (missing reads 0). Both probe roads give it in that one sense.
inline constexpr const char* ROTATION = "rotation";
// Where the picture's and the sound's first moments come on the container's
// clock, seconds, only when not 0: a live recording's FLV at 100 s, a
// segment piece at 2 s, an MPEG-TS at 1.4 s, a picture behind an empty edit.
// A player starts the clip at the earlier of the two; every length of the
// record ("duration", "video_duration", "audio_duration",
// "container_duration") is measured from there or from its own track's
// start, never from the clock's zero.
inline constexpr const char* VIDEO_START = "video_start";
inline constexpr const char* AUDIO_START = "audio_start";
// What the container states of the whole clip, seconds from its start, only
// when its packets end before that; and true under "cut_short" when
// the file's own structure runs past its end (a fragment cut short). A file
// that holds less than it states is incomplete (PlayedFacts::holds_less).
inline constexpr const char* STATED_DURATION = "stated_duration";
inline constexpr const char* CUT_SHORT = "cut_short";
// True when the file was written while it was read (a recording or a copy
// still going on): what the record says holds for a part of it only.
inline constexpr const char* GROWING = "growing";
}  // namespace probe_key

// How far apart the picture and the sound may end, as they play, in seconds:
// an output whose tracks end further apart is refused by the output check, so
// the page's standard and the card's copy verdicts draw the same line.
inline constexpr double PLAYED_TRACKS_LIMIT_S = 0.3;

// The sound minus the picture, as they play, when both are known and they
// end more than PLAYED_TRACKS_LIMIT_S apart; 0 otherwise (no sound, or an
// unknown length, is no mismatch).
double played_tracks_apart(double picture_s, double sound_s);

// Reads one probe record; holds a reference, so it must not outlive it.
class ProbeView {
public:
    explicit ProbeView(const ProbeInfo& rec) : rec_(rec) {}

    // A field as a number: 0 when missing or false-like (null, 0, ""), the
    // number of a numeric text; ValueError when it is set to anything else.
    double num(const char* key) const;
    // Whether a field is set to a true-like value (a non-zero number, a
    // non-empty text, true).
    bool has(const char* key) const;

    double duration() const { return num(probe_key::DURATION); }
    double width() const { return num(probe_key::WIDTH); }
    double height() const { return num(probe_key::HEIGHT); }
    double fps() const { return num(probe_key::FPS); }
    double audio_duration() const { return num(probe_key::AUDIO_DURATION); }
    // The bit rate as a whole number, 0 when unknown; ValueError when unreadable.
    long long bit_rate() const;
    // The average frame rate when set, else the nominal one (0 when neither);
    // ValueError when the field read is unreadable.
    double avg_fps_or_fps() const;
    // Whether the first frame is a key frame; empty when the record leaves it
    // unknown (missing or null).
    std::optional<bool> first_is_key() const;
    // The clip as a player plays it (engine/model/played.h), from the
    // record: each track from its start (probe_key::VIDEO_START,
    // AUDIO_START; 0 when missing) to the end its edit list plays, else its
    // start and its own length ("video_duration", else "duration";
    // "audio_duration"); the sound only when the record has one. ValueError
    // when a field read is unreadable.
    PlayedFacts played() const;
    // The same facts, one by one (played.h tells each).
    double picture_start() const { return played().picture.start; }
    double sound_start() const { return played().sound.start; }
    double start() const { return played().start(); }
    double grid_start(double fps) const { return played().grid_start(fps); }
    double picture_plays() const { return played().picture_plays(); }
    double sound_plays() const { return played().sound_plays(); }
    double length() const { return played().length(); }
    long long played_frames(double fps) const { return played().played_frames(fps); }
    long long frames_with_sound(double fps) const { return played().frames_with_sound(fps); }
    // The picture's own length, from its first frame to the end of its last;
    // the sound's; 0 when unknown.
    double picture_own() const { return played().picture.own(); }
    double sound_own() const { return played().sound.own(); }
    // Whether the file holds less than its container states (at the record's rate).
    bool holds_less() const;
    // Whether the file was still being written while it was read.
    bool growing() const { return has(probe_key::GROWING); }
    // How far the clip's picture is from covering it: the more of what the
    // container states of the whole clip ("container_duration", else
    // "duration") against the picture's own length, and what the picture
    // leaves uncovered as the clip plays (a picture after its sound, a sound
    // that runs on); 0 when the picture's length is unknown. A copy join
    // lays each clip for as long as its container states.
    double dur_gap() const;
    // What dur_gap holds against the picture's own length: what the container
    // states of the whole clip, or the clip as it plays where the picture
    // leaves more of that uncovered.
    double covered_whole() const;
    // The record's rotation (probe_key::ROTATION) as 0, 90, 180 or 270; a
    // value that is no whole number throws ValueError.
    int rotation() const;

    const ProbeInfo& record() const { return rec_; }

private:
    const ProbeInfo& rec_;
};

}  // namespace ovx::model
