#pragma once
// The process-wide normalisation standard (frame size, frame rate, profile,
// bit rate, keep-size mode) and the targets built from it. Widget-free, so the
// media engine's card analysis can use it; the normalisation page changes the
// standard through the setters.

#include "common/json.h"

#include <QString>

#include <array>
#include <optional>

namespace ovx::normalize {

// {w, h, fps, profile, tb, kbps}; w = h = 0 means "keep each clip's size".
using NormTarget = Json;
// A clip's record for the standard check (keys read by key; any may be missing).
using ClipInfo = Json;

inline constexpr long long BR_MIN = 1200000;   // bit/s
inline constexpr long long BR_MAX = 15000000;  // bit/s
inline constexpr std::array<int, 4> BITRATE_TIERS{3500, 5000, 9000, 12000};

// The page's quality choices: stored key, width, height.
struct QualityPreset {
    const char* key;
    int w;
    int h;
};
inline constexpr std::array<QualityPreset, 2> QUALITY_PRESETS{{{"1080", 1080, 1920}, {"720", 720, 1280}}};

// One consistent reading of the standard's values.
struct Standard {
    int W = 1080;
    int H = 1920;
    int FPS = 30;
    QString PROFILE = QStringLiteral("main");
    int BITRATE_KBPS = 5000;
    bool KEEP_SIZE = false;
};
Standard current_standard();

// Setters (the normalisation page is their one caller). set_target throws
// ValueError when w (or, after a positive w, h) does not convert.
void set_target(const Json& w, const Json& h);
void set_fps(const Json& v);
void set_bitrate(const Json& kbps);
void set_profile(const Json& p);

// The standard's target with the given size when both are non-zero.
NormTarget make_target(const Json& w = nullptr, const Json& h = nullptr);

// The target in force for a folder row whose own target is `t` (null or empty:
// the standard): only t's w and h are read, so a row follows later changes of
// the standard's rate and bit rate. Never throws.
NormTarget eff_target(const Json& t = nullptr);

// "%dx%d|%g|%s|%d|%d" of w, h, fps to 2 places, profile in lower case, tb and
// kbps (missing or empty values as 0 or ""); "0x0|0||0" when a value does not
// convert. The key of the reference fingerprints; the card analysis keys
// targets the same way. Never throws.
QString target_key(const Json& t);

// The target of a card: the frame size (signature position 9) met most often
// among `signatures` (or, when none are given, the signatures in the cache's
// `items`), ties to the first counted; the standard's size when none counts.
// `tracks` is not read. Never throws.
NormTarget card_target(const Json& tracks, const Json& cache = nullptr,
                       const std::optional<Json>& signatures = std::nullopt);

}  // namespace ovx::normalize
