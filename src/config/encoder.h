#pragma once
// Encoder selection: which H.264 encoder works on this machine, forcing,
// failure streak and fallback, hardware decoding, rate-control arguments.
// This header gathers the pieces; each lives in its own encoder_*.h.

#include "config/encoder_choice.h"
#include "config/encoder_detect.h"
#include "config/encoder_fallback.h"
#include "config/encoder_gpu.h"
#include "config/encoder_rate.h"
#include "config/encoder_status.h"

#include <QStringList>

namespace ovx {

// Input options for hardware decoding ("-hwaccel" "auto"), or none: none while
// hardware decoding is switched off for the run, else "-hwaccel" "auto" when the
// chosen encoder is h264_nvenc or h264_qsv. Never throws. Callers put it right
// after "-y", before the first input.
QStringList hwaccel_cmd();

}  // namespace ovx
