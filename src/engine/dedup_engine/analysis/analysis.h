#pragma once
// The card analysis: which clips of a card share one coding standard and may be
// joined by stream copy, what that standard is, and the card's signature cache
// kept up to date so that unchanged clips are never probed twice.
//
// The analysis works on its own copy of the card's cache and hands the updated
// cache back: the caller applies it to the card on the thread that owns the
// card (the UI may edit the card meanwhile).

#include "common/json.h"
#include "engine/dedup_engine/probe/probe.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace ovx::dedup {

using ProbeFn = std::function<ProbeInfo(const QString& path)>;
using FirstKeyFn = std::function<bool(const QString& path)>;

struct AnalyzeOptions {
    // Called on the analysing thread with (clips done, total); what it throws
    // is swallowed.
    std::function<void(int, int)> on_progress;
    // Probe threads: 0 chooses from the processor count (2 to 6); a wish is
    // held to 2 to 8.
    int workers = 0;
    // Target key -> reference avcC digest, or a list of them; null for none.
    Json ref_fps;
    // The card's NormTarget, or null. An empty map counts as given.
    Json target;
    bool infer_target = false;
    bool copy_strict = false;
    // How a clip is probed; empty means probe_video / first_frame_is_key.
    ProbeFn probe;
    FirstKeyFn first_frame_is_key;
    // Asked from the probe threads before each clip; once it answers true no
    // further clip is probed and the analysis throws AnalysisStopped. An
    // owner that goes away sets it, so its scan does not outlive it.
    std::function<bool()> should_stop;
};

// The analysis was stopped through AnalyzeOptions::should_stop.
struct AnalysisStopped : std::runtime_error {
    AnalysisStopped() : std::runtime_error("analysis stopped") {}
};

struct CardAnalysisRun {
    // CardAnalysis: total, same, standard, standard_params, best_params,
    // per_track, ok_clips, copy_ok, copy_dropped, copy_unknown, lowbr, badkey,
    // miss (clip -> the reasons it misses the standard, for every clip whose
    // ok_clips value is false), param_sets (how many different coding
    // parameter sets the enabled tracks' clips carry), cut_clips (clip ->
    // [size, mtime s] of the file read, for every clip that holds less than
    // it states: a copy cut short) (only the first five when no enabled
    // track has a clip).
    Json result;
    // The updated SignatureCache; the given value unchanged when it was no
    // map (no cache) or when no enabled track has a clip.
    Json cache;
};

// `tracks`: TrackRecord maps (reads clips, enabled, name). `cache`: the card's
// SignatureCache, taken by value: the analysis changes only its own copy.
CardAnalysisRun analyze_card_params(const Json& tracks, Json cache = nullptr, const AnalyzeOptions& options = {});

// The tracks without the clips the analysis `analysis` found cut short while
// each file is still the one it read (a copy made again since counts again),
// each a copy with "count" recomputed; the tracks themselves, untouched, when
// it found none. What counts a card's usable clips leaves these out, as a run
// does once it reads them.
Json drop_cut_clips(Json tracks, const Json& analysis);

// The distinct reasons of an analysis's `miss` map over `clips` (every clip
// of the map when empty), the ones most clips share first.
QStringList miss_reasons(const Json& miss, const QStringList& clips = {});
// Those reasons for one line: at most `limit`, joined by "、", " 等" after
// them when some were left out; "" when there are none.
QString miss_summary(const Json& miss, const QStringList& clips = {}, int limit = 3);

namespace detail {
// Probe threads for a `workers` wish and a processor count (0: unknown).
int analysis_pool_size(int workers, int logical_processors);
}  // namespace detail

}  // namespace ovx::dedup
