#pragma once
// What a batch asks of the media tools (join, verification, card analysis,
// decode check, source report) and of the machine (encoder hint, memory,
// processor load, free disk space). The worker holds one RunSeams; a member
// left empty means the real tool, so tests replace only what they must.

#include "common/json.h"
#include "engine/dedup_engine/analysis/analysis.h"
#include "engine/dedup_engine/variation/overlays.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/output_checks.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ovx::mix {

// One output's join, as the run hands it to concat_videos.
struct JoinCall {
    QStringList clips;      // playing order
    QString output_path;    // in the output's stage folder
    Json dedup_params;      // null: no variation
    Json bgm;               // null: no music
    BadFileFn on_bad_file;  // the run's bad-clip report
    bool allow_prep = true;
    Json out_bitrate = "small";
    dedup::OverlayUseMap* ov_used = nullptr;  // the batch's overlay uses; null: none counted
};

struct RunMedia {
    std::function<bool(const JoinCall&)> join;        // concat_videos
    std::function<bool(const QString& path)> verify;  // verify_video(path, 5000, 0.1, 0.3)
    // The check of one output whose head came from `head_clip` (its first
    // clip: a stream-copy join copies it). Empty: `verify` when that is
    // given, else verify_video with the clip.
    std::function<bool(const QString& path, const QString& head_clip)> verify_output;
    // Decodes the heads of a pass's first clips once, for the checks above
    // (learn_clip_heads). Empty: nothing when `verify` is given, else the real one.
    std::function<void(const QStringList& clips)> learn_heads;
    // analyze_card_params(tracks, cache, infer_target, copy_strict)
    std::function<dedup::CardAnalysisRun(const Json& tracks, const Json& cache)> analyze;
    std::function<double(const QString& path)> duration;                // probe_video's duration, 0 unknown
    std::function<bool(const QString& path, double total)> smoke_test;  // _decode_smoke_test(path, total, 2.0)
    // The batch's sampled outputs at once: the positions of those that failed.
    // Empty: smoke_test of each when that is given, else decode_smoke_tests
    // (one ffmpeg run for all).
    std::function<std::vector<int>(const std::vector<SmokeSample>&)> smoke_tests;
    std::function<bool(const QString& clip)> clip_sound;               // clip_decodes_clean
    std::function<Json(const QStringList& paths)> spec_report;          // batch_spec_report
};

struct RunReadings {
    std::function<std::optional<int>()> parallel_hint;                  // gpu_parallel_hint
    std::function<std::optional<std::uint64_t>()> memory_available;     // bytes
    // The load of everything but this program and its children, percent of
    // the machine, since the previous reading.
    std::function<std::optional<double>()> cpu_percent;
    std::function<std::optional<std::uint64_t>(const QString&)> disk_free;  // bytes free on a folder's drive
    std::function<std::optional<std::uint64_t>(const QString&)> files_free;  // files it may still hold
};

struct RunSeams {
    RunMedia media;
    RunReadings readings;
    // Tests only: called on the job's thread the moment an output has taken
    // its name, before its record is appended (a program killed there).
    std::function<void(const QString& output)> after_publish;

    // A copy with every empty member replaced by the real tool.
    RunSeams with_real() const;
};

}  // namespace ovx::mix
