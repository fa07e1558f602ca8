#pragma once
// Small clips made with the real ffmpeg for engine tests. Each distinct spec is
// generated once per build tree and cached under the build folder.

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace ovx::test {

struct ClipSpec {
    int width = 320;
    int height = 240;
    QString fps = "25";            // any ffmpeg rate: "25", "30000/1001", "12.5"
    double duration = 1.0;         // seconds
    QString vcodec = "libx264";    // "" for no video
    QString profile;               // baseline / main / high / high10 / high422
    QString pix_fmt = "yuv420p";
    QString preset = "veryfast";   // x264 preset ("ultrafast" drops to Constrained Baseline)
    int gop = 0;                   // 0: encoder default
    int bframes = -1;              // -1: encoder default
    bool interlaced = false;       // top-field-first interlaced coding
    QString sar;                   // "4:3" etc.; empty keeps 1:1
    QString color;                 // "bt709" sets primaries/trc/matrix
    bool faststart = false;
    int rotation = 0;              // display rotation written to the container (a second, copying pass)
    double copy_from = 0.0;        // > 0: a last copying pass started this far in ("-ss" before "-i"), which
                                   // keeps the samples before it and skips them with an edit list
    double copy_after = 0.0;       // > 0: a last copying pass started this far in by output seeking ("-ss" after
                                   // "-i"): the sound starts there, the picture at the next key frame behind an
                                   // empty edit
    double sound_shift = 0.0;      // != 0: a last copying pass that moves the sound this far against the picture
                                   // ("-itsoffset"; earlier when negative, its lead-in hidden by its edit list)
    double picture_shift = 0.0;    // the same for the picture (later when positive: an empty edit first)
    double sound_length = 0.0;     // > 0: the sound lasts this long instead of `duration` (ending after the
                                   // picture's last frame or before it, as screen recorders and exports do)
    int join_copies = 0;           // > 1: then that many copies joined by a concat-list stream copy run as the
                                   // program's copy join runs it (list with durations, its flags, fast start)
    double marks_every = 0.0;      // > 0: a dark noisy picture with a white corner flash of three frames and
                                   // silence with a 1 kHz beep of 0.1 s, together every marks_every seconds from
                                   // half of it on (support/av_marks.h reads them back)
    bool frame_clock = false;      // with marks: a bright bar across the middle that steps a thirtieth of the width
                                   // every frame, round once every 30 frames (av_marks.h: standing_frames)
    int audio_tracks = 1;          // 0: no audio
    bool audio_first = false;      // the sound tracks stored before the video track
    int audio_rate = 44100;
    int audio_channels = 2;
    QString acodec = "aac";
    QString container = "mp4";     // file extension ("wmv" is written as ASF)
    QStringList extra_args;        // appended before the output name
};

// The path of a clip made to spec (generated on first use). Fails the calling
// test (and returns "") when ffmpeg cannot make it.
QString make_clip(const ClipSpec& spec);

// A picture made with ffmpeg (cached like the clips): "png", "jpg", "webp"
// (lossy), "webp_lossless", "bmp"; or as operators find them under a video's
// name: "gif" (a one-frame GIF), "avif" (an AVIF still), "jpeg_in_mp4" (one
// JPEG frame in an MP4), "jpeg_in_fragmented_mp4" (the same in a fragmented
// MP4: no frame count, a rate of 12800), "png_in_mov" (one PNG frame in a
// MOV). "" when this ffmpeg cannot make it (AVIF needs an AV1 encoder): the
// caller says so; any other failure fails the calling test.
QString make_picture(const QString& kind, int width = 320, int height = 240);

// The ffmpeg arguments that make_clip uses (without the output path).
QStringList clip_args(const ClipSpec& spec);

// Folder where generated fixtures are kept.
QString fixture_cache_dir();

// Puts a fixture made aside at `tmp` in place at `out`, for test processes
// that make the same fixture at once: a fixture already there is kept (tmp is
// dropped), else tmp is renamed over in one step, so a reader never meets a
// missing or half-written file. False when neither left a file at `out`.
bool place_fixture(const QString& tmp, const QString& out);

// A file made from `src` by `make(src, out)`, once per build tree, under the
// fixture folder (`folder` below it), named after the source and `tag`, with
// the extension `ext`. Fails the calling test and returns "" when it cannot be
// made.
QString derived_clip(const QString& src, const QString& folder, const QString& tag, const QString& ext,
                     const std::function<bool(const QString& src, const QString& out)>& make);

// The clip `copies` times over, one after the other, stream-copied into the
// container of the extension `ext` ("flv", "mkv", …): a long clip made
// cheaply (made once, like derived_clip).
QString looped_clip(const QString& src, int copies, const QString& ext);

// What ffprobe's read of every packet of a file tells: where the first video
// and the first audio stream's latest frame ends (presentation time plus
// length, the latest over all its packets: the last in file order is not
// the last shown with B-frames), and the length the file states (its
// format's duration). Fails the calling test when there is no report.
struct PacketEnds {
    std::optional<double> video, audio, stated;
};
PacketEnds packet_ends(const QString& path);

// A recording of two minutes at 2 Mbit/s (a key frame every 2 s) in the
// container of `ext`: 30 copies of a 4-s clip, made once.
QString long_recording(const QString& ext);

// Runs ffprobe -show_streams -show_format -of json on a file; the parsed report
// as UTF-8 JSON text ("" on failure).
QByteArray ffprobe_json(const QString& path);

// A spec from the defaults with `duration` seconds, then `edit` applied, so a
// table of clips keeps one short row per clip.
ClipSpec clip_spec(double duration, const std::function<void(ClipSpec&)>& edit);

// One named clip of a table of cases; gtest prints it by its name.
struct NamedClip {
    const char* name;
    ClipSpec spec;
};
void PrintTo(const NamedClip& c, std::ostream* os);

// The first stream of an ffprobe report with that codec_type ("video",
// "audio"); an empty map when there is none.
const Json& report_stream(const Json& report, const char* codec_type);

}  // namespace ovx::test
