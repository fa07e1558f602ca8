#pragma once
// The ffmpeg command that renders one re-encoded output: program, global
// options, the clip, music and overlay inputs, and either a simple "-vf" chain
// or one filter graph (clips fitted to the output frame and joined, the drawn
// variation, colour table, glow, overlays, music, size cap) with its maps. The
// caller appends the encoder options and the output path.

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ovx::dedup {

struct AssembleArgs {
    std::optional<double> fps;  // output frame rate; none or 0: none
    int sw = 0;                 // size overlays are stretched to
    int sh = 0;
    int n_concat = 0;           // clip inputs the graph joins; 0: one input, no join
    QString af;                 // audio chain of the joined clip sound; empty: none
    Json bgm;                   // null or {}: no music; else path, volume, fade, replace
    double out_st = 0.0;        // expected output length in seconds
    Json probes;                // null or one ProbeInfo map per clip
};

// One clip of a joined graph laid out as the clip plays, so that every clip's
// picture and sound start together and the next clip's start where it ends:
// the picture from the clip's start (a picture that starts late holds its
// first frame until then) at `fps`, cut to `frames` frames (a clip whose data
// ends early stays short); the sound from the clip's start too (silence until
// it begins, and wherever it pauses), resampled to the joins' one format and
// cut where the picture ends. `pad_sound` fills it with silence up to there as well (the
// last clip: the output's two tracks end together). `frames` 0: the clip's
// length is unknown and nothing is cut. Both steps follow the input label.
// A sound that runs on past the last frame is played whole: the picture's
// last frame is shown `held` frames more, and the sound is given the frames
// of both (ProbeView::frames_with_sound). The inputs are read on their own
// clock (-copyts): `start_s` is where the clip's time line begins on it
// (ProbeView::grid_start: a live recording's FLV at 100 s, a segment piece
// at 2 s), taken off both tracks alike so that the clip plays from its
// first moment and its tracks keep their offset.
QString clip_picture_steps(double fps, long long frames, long long held = 0, double start_s = 0.0);
QString clip_sound_steps(double fps, long long frames, bool pad_sound, double start_s = 0.0);
// A silent stand-in for a clip without sound, as long as its picture
// (`frames` at `fps`; `fallback_s` seconds when frames is 0).
QString clip_silence(double fps, long long frames, double fallback_s);

// Throws VariationError on a malformed plan, set or music map, and refuses a
// call whose encode could not end (music with no clip inputs; music replacing
// the clips' sound without a positive output length) or that has overlays but
// no positive stretch size.
QStringList _assemble_cmd(const QStringList& inputs, const QString& out, const Json& f, const Json& p,
                          const AssembleArgs& a = {});

// Whether an overlay source moves: a picture-sequence folder, or a file named
// .gif, .apng, .webm, .mov or .mp4 (any letter case).
bool _is_dynamic(const QString& path);

// Input arguments of a picture-sequence folder (looped, 25 frames per second,
// from its smallest frame number; a gap in the numbering ends each round of the
// loop there); empty when the folder holds no sequence.
QStringList _seq_input(const QString& folder);

// The keying text of a moving overlay for its key mode ("none", "auto" or a
// colour): "", or ",chromakey=…" for black, white or green.
QString _key_filter(const QString& path, const QString& key_mode);

// A file path as a quoted filter-graph option value: every character kept, so
// the filter opens exactly that file.
QString filter_path_value(const QString& path);

}  // namespace ovx::dedup
