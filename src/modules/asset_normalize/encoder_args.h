#pragma once
// The H.264 level of an output frame and the ffmpeg options that pick and set
// up the video encoder of one re-encode: constant bit rate, no B-frames, a GOP
// of 60 frames, the wanted profile and level. The hardware encoder comes from
// the encoder selection; libx264 is the fallback for every failure.

#include "common/json.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ovx::asset_normalize {

// "4.0", "4.2", "5.0" or "5.1": the first level whose macroblock rate limit
// (245760, 522240, 589824, 983040) holds ceil(w/16) * ceil(h/16) * fps; "5.1"
// above them all; "4.0" when a value is no finite number.
QString _pick_level(const Json& w, const Json& h, const Json& fps);

// The encoder options of one attempt (they end with "-profile:v" p "-level" L).
// `profile` outside high/main/baseline gives main; `abr_kbps` empty or 0 means
// the standard's bit rate; w, h, fps empty or 0 mean the standard's. With
// `use_gpu`, the encoder selection names the encoder ("h264_nvenc" gets 20
// options, another hardware encoder abr_codec_args + the profile and level);
// libx264 (26 options) without it and after any failure of that choice.
// Throws ValueError when the profile is no text or the bit rate no number.
QStringList _encoder_args(bool use_gpu, const QString& ovx_home = {}, const Json& profile = "main",
                          const Json& abr_kbps = nullptr, const Json& w = 0, const Json& h = 0, const Json& fps = 0);

// The picture's description every product carries, whatever its source and
// encoder: bt709 matrix, primaries and transfer, limited range (the filter
// graph converts a full-range picture to it), chroma sited left, the coding
// default, which libx264 leaves unwritten. A source's own siting (a
// Motion-JPEG camera's centre, a clip tagged top-left) carried into the
// parameter sets would give its product a fingerprint of its own.
QStringList _signal_args();

// What the encoder selection answers (detect_encoder). Tests put their own
// answer in for the lifetime of the scope.
using EncoderChoice = std::function<QString()>;
class ScopedEncoderChoice {
public:
    explicit ScopedEncoderChoice(EncoderChoice choice);
    ~ScopedEncoderChoice();
    ScopedEncoderChoice(const ScopedEncoderChoice&) = delete;
    ScopedEncoderChoice& operator=(const ScopedEncoderChoice&) = delete;

private:
    EncoderChoice previous_;
};

}  // namespace ovx::asset_normalize
