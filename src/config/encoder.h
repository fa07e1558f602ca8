#pragma once
// Encoder selection: which H.264 encoder works on this machine, forcing,
// failure streak and fallback, hardware decoding, rate-control arguments.

#include <QStringList>

namespace ovx {

// Input options for hardware decoding ("-hwaccel" "auto"), or none.
QStringList hwaccel_cmd();

}  // namespace ovx
