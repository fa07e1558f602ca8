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

// The target of a card: the frame size (signature position 9) met most often
// among `signatures` (or, when none are given, the signatures in the cache's
// `items`), ties to the first counted; the standard's size when none counts.
// `tracks` is not read. Never throws.
NormTarget card_target(const Json& tracks, const Json& cache = nullptr,
                       const std::optional<Json>& signatures = std::nullopt);

}  // namespace ovx::normalize
