#pragma once
// One still picture of a clip as an output made with one random variation of
// an effect parameter set would look, 540 x 960, for the effect preview.
// Nothing in the program calls it yet; the effect preview grid may.

#include "common/json.h"

#include <QString>
#include <QStringList>

namespace ovx {

inline constexpr int PREVIEW_W = 540;
inline constexpr int PREVIEW_H = 960;

// Renders the first frame of `clip` through a variation drawn from the
// parameter set `p` into the JPEG `out_jpg` (overwritten). True when ffmpeg
// ended with code 0 and the file exists; false on every error. Blocks the
// calling thread (probe, overlay tests, render of at most 30 s). A preview
// counts no overlay use.
bool _render_preview_frame(const QString& clip, const Json& p, const QString& out_jpg);

// Whether an overlay file moves (.gif, .apng, .webm, .mov, .mp4, any case).
bool _dyn(const QString& path);

// The ffmpeg arguments (without the program) that render `clip` with the
// drawn plan `plan` into `out_jpg`. Throws on a malformed plan (an overlay
// without its opacity). The overlays' key texts come from the engine's keying
// rule, so the preview keys as the outputs do.
QStringList _preview_args(const QString& clip, const Json& plan, const QString& out_jpg);

inline constexpr int PREVIEW_TIMEOUT_MS = 30000;

}  // namespace ovx
