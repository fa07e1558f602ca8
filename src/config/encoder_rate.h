#pragma once
// Rate control of every H.264 re-encode: a target bit rate that is also the
// minimum, a maximum 20 % above it and a buffer of two seconds at the target;
// and the output bit rate that a card's setting asks for.

#include "common/json.h"

#include <QString>
#include <QStringList>

namespace ovx {

inline constexpr int OUT_KBPS_MIN = 1500;        // kbit/s
inline constexpr int OUT_KBPS_MAX = 15000;       // kbit/s
inline constexpr int MIN_VIDEO_BITRATE = 1000000;  // bit/s: the joiner's floor

// Video-encoder arguments ("-c:v" …) for the encoder and target (kbit/s; a
// fraction is dropped). Unknown names get the libx264 list. Throws
// std::invalid_argument when kbps is not a finite number.
QStringList abr_codec_args(const QString& enc, double kbps);
// The same with the bit rate as a stored value (number or whole-number text);
// throws std::invalid_argument for anything else (null, "2.5", "abc").
QStringList abr_codec_args(const QString& enc, const Json& kbps);

// The target of a card's out_bitrate setting ("small", "src", a number or its
// text; null and "" mean "small"), clamped to OUT_KBPS_MIN..OUT_KBPS_MAX.
// src_kbps is the source's rate (number, text or null). Never throws.
int resolve_out_kbps(const Json& mode, const Json& src_kbps = 0);

// 1500 without a target (null, 0, ""), else max(1000, target). w, h and
// src_kbps do not enter it. Throws std::invalid_argument for a target that is
// not a whole number.
int abr_target_kbps(int w, int h, int src_kbps = 0, const Json& target = nullptr);

}  // namespace ovx
