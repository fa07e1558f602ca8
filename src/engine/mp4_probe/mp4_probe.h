#pragma once
// Reads an MP4/MOV file's coding parameters straight from its boxes, without
// starting ffprobe. Answers nothing for any file it cannot read with certainty;
// the caller then asks ffprobe.

#include "common/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ovx::mp4 {

// The reader's record of one clip (w, h, fps, frames, duration, …), or
// nothing; "cut_short" (true) when its media data runs past the file's end
// (box_runs_past_end: a copy that stopped, its index whole).
std::optional<Json> read_params(const QString& path);

// Whether the file's boxes end in media data, a fragment or a movie box that
// runs past its end (box_runs_past_end): a copy that stopped, whether or not
// its index was written before the cut. False for what does not read.
bool media_runs_past_end(const QString& path);

// The clip's probe record (27 fields) made from read_params, or nothing.
std::optional<Json> to_dedup_dict(const QString& path);

// The decoder configuration record (avcC payload, else hvcC payload) of the
// first video sample entry, found through the box structure; nothing when the
// file has none or cannot be read.
std::optional<QByteArray> read_decoder_config(const QString& path);

// The sequence parameter set facts of an avcC payload, with "profile" added;
// nothing when the payload holds no readable SPS. Keys: profile_idc,
// constraint, level, w, h, pix, refs, poc_type, bframes, interlaced, cs,
// range, sar, profile (the payload itself is what the caller passed in).
std::optional<Json> _parse_avcc(const QByteArray& payload);

}  // namespace ovx::mp4
