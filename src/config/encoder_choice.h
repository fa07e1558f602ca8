#pragma once
// The one place that says which H.264 encoder to use: libx264 while the
// failure state has switched hardware encoding off, else the operator's forced
// choice, else the cached one, else a detection by test encodes — one at a
// time in the whole process; callers that find the cache empty together share
// one detection.
//
// The UI thread never waits for a detection: where one would be needed it gets
// an answer at once (see detect_encoder) and a background detection fills the
// cache.

#include <QString>

#include <optional>

namespace ovx {

inline const QString ENC_SOFTWARE = QStringLiteral("libx264");
// The names that can be forced: libx264, h264_nvenc, h264_qsv, h264_amf.
bool is_encoder_name(const QString& name);

// Age (s) from which a cached libx264 is read under the detection lock.
inline constexpr int ENCODER_RETRY_SEC = 30;

// The encoder to use now. On the UI thread, when a detection would be needed,
// answers "libx264" at once and starts a background detection instead.
QString detect_encoder();
// The answer when it needs no detection; otherwise starts a background
// detection (unless one runs) and returns nothing. Never waits.
std::optional<QString> detect_encoder_nowait();
// Starts a background detection unless one runs. True when it started one.
bool request_encoder_detection();

// Forces one of the four names (trimmed, exact case); anything else lifts the
// forcing. Always empties the cache.
void set_force_encoder(const std::optional<QString>& name);
std::optional<QString> forced_encoder();
// Empties the cache and its time stamp, and forgets the choice kept for the
// machine (encoder_kept.h); the forcing stays.
void reset_encoder_cache();
// The cached choice (the encoder chip reads it to know whether a choice exists).
std::optional<QString> encoder_cache();
// True when the encoder in use is h264_nvenc or h264_qsv.
bool gpu_available();

// Stores a finished detection's result with the current time.
void _store_encoder_cache(const QString& enc);

// Tests.
double _encoder_cache_ts();
void _set_encoder_cache_for_tests(const std::optional<QString>& enc, double ts);
int _detection_count();        // detections run in this process
int _detect_lock_waiters();    // callers waiting for the detection lock right now
void _reset_encoder_choice_for_tests();  // the kept choice too

}  // namespace ovx
