#pragma once
// The probe record (ProbeInfo): one clip's coding parameters as a map from
// field name to value, made by the clip probe (MP4 reader or ffprobe) and kept
// in memory only. Any field may be missing; ProbeView reads the fields the
// engine decides on, with their defaults in one place.

#include "common/values.h"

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
}  // namespace probe_key

// How far apart the picture and the sound may end, as they play, in seconds:
// an output whose tracks end further apart is refused by the output check, so
// the page's standard and the card's copy verdicts draw the same line.
inline constexpr double PLAYED_TRACKS_LIMIT_S = 0.3;

// The sound minus the picture, as they play, when both are known and they
// end more than PLAYED_TRACKS_LIMIT_S apart; 0 otherwise (no sound, or an
// unknown length, is no mismatch).
double played_tracks_apart(double picture_s, double sound_s);
// Whether a sound that runs `tail_s` past the last frame of a picture at
// `fps` is a tail a player holds that frame for: more than a frame and a
// coded sound frame (1024 samples at 44.1 kHz), which any coder may close on.
bool sound_tail_held(double tail_s, double fps);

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
    // Where each track starts on the container's clock (probe_key::VIDEO_START,
    // AUDIO_START; 0 when missing), and where the clip starts as a player
    // starts it: the earlier of the two (the picture's alone without sound).
    double picture_start() const;
    double sound_start() const;
    double start() const;
    // Where the clip's time line begins at `fps` for a road that lays its
    // frames on a grid of that rate: for a clip that starts after the
    // clock's zero, start() when the picture comes first, else the last
    // frame of the picture's own grid at or before the sound's start, so its
    // frames keep their times and nothing of the sound is cut (at most a
    // frame before the clip's first moment); 0 for any other clip.
    double grid_start(double fps) const;
    // Seconds from the clip's start to the end of its last frame, as a player
    // shows the picture: its edit list's total when the record carries one (a
    // picture that starts late or is trimmed), else its start and video
    // duration, else its duration; minus start(). 0 when unknown; ValueError
    // when the field read is unreadable.
    double picture_plays() const;
    // The picture's frames at `fps` from grid_start (half to even); 0 when unknown.
    long long played_frames(double fps) const;
    // Seconds from the clip's start to the end of its sound: its edit list's
    // total when the record carries one, else its start and audio duration;
    // minus start(). 0 without sound. ValueError when unreadable.
    double sound_plays() const;
    // The record's rotation (probe_key::ROTATION) as 0, 90, 180 or 270; a
    // value that is no whole number throws ValueError.
    int rotation() const;
    // The frames the whole clip shows at `fps`: played_frames, and where its
    // sound runs on past the last frame by more than a frame and a coded
    // sound frame, as many more as a player holds that last frame for under
    // the sound's tail. 0 when the picture's length is unknown.
    long long frames_with_sound(double fps) const;

    const ProbeInfo& record() const { return rec_; }

private:
    // Where the picture's and the sound's last moments come on the clock; 0 unknown.
    double picture_end() const;
    double sound_end() const;

    const ProbeInfo& rec_;
};

}  // namespace ovx::model
