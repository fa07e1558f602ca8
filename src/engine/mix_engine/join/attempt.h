#pragma once
// One join attempt as a sequence of phases over one shared state. Internal to
// the join folder.

#include "config/run_tool.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/join/join_plan.h"

#include <optional>
#include <stdexcept>

namespace ovx::mix::detail {

// The eight values of the caller and the overlay use map, unchanged.
struct JoinRequest {
    const QStringList& clip_paths;
    const QString& output_path;
    const Json& dedup_params;
    const Json& bgm;
    const BadFileFn& on_bad_file;
    bool force_encode;
    bool allow_prep;
    const Json& out_bitrate;
    dedup::OverlayUseMap* ov_used;
};

// Values shared by the phases of one attempt.
struct Attempt {
    explicit Attempt(const JoinRequest& r) : in(r) {}
    const JoinRequest& in;
    QString tmp;                 // scratch folder
    Json probes = Json::array(); // one ProbeInfo per clip
    Json first;
    double fps = 25.0;
    long long src_kbps = 0;
    QStringList extra_reasons;   // against a stream copy
    bool need_prep = false;
    QString vf_out;
    QString vf_enc;
    bool filter_path = false;
    QStringList join_files;
    QString listfile;
    QStringList concat_in;       // stream-copy runs
    QStringList concat_in_re;    // re-encode in the list layout
    bool same_wh = true;
    bool all_key = true;
    // re-encode
    QString enc;
    QStringList codec;
    EncodePlan plan;
};

// Ends the attempt with false: the abort flag, a time-out (the child's group
// already killed) or a child that could not be started.
struct AttemptEnded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One ffmpeg child of an attempt: `cmd` starts with the program. Registered,
// ended by Stop, killed with its group past `timeout_ms`. Never starts once the
// abort flag is set. Throws AttemptEnded when it cannot start, runs out of
// time or is stopped.
RunResult run_join_child(const QStringList& cmd, int timeout_ms);

// The output file exists with at least one byte.
bool output_ready(const QString& path);

using Outcome = std::optional<bool>;  // the attempt's result, or go on

Outcome probe_clips(Attempt& a);        // clips probed, unreadable ones reported
Outcome decide_and_list(Attempt& a);    // copy or re-encode, chains, list file
bool variation_encode(Attempt& a);      // with variation parameters: the only road
Outcome copy_join(Attempt& a);          // stream copy, accepted or removed
// A re-encoded output against `want_s` seconds of clips: nothing when it is
// long enough (or cannot be measured: the verification judges it). A short
// one is removed; clips found cut short are reported and the input rejected,
// else the shortfall is noted and the attempt fails ("encode").
Outcome check_output_length(Attempt& a, double want_s);
// A re-encoded output against the two lengths its graph laid out: its
// picture `picture_s` and its sound `sound_s` seconds, both from 0. Nothing
// when the tracks keep that distance to a frame (and `rounding` more,
// _tracks_in_step) and start within a frame of each other as played
// (_played_starts), or cannot be measured, or the output has no sound; else
// the output is removed, the drift noted and the attempt fails ("encode").
Outcome check_output_tracks(Attempt& a, double picture_s, double sound_s, int rounding = 0);
// Clips of the attempt that do not hold what their index states: reported
// bad and the input rejected; nothing when every clip is whole (or a Stop
// came: false).
Outcome blame_cut_clips(Attempt& a);
void prepare_reencode(Attempt& a);      // encoder, inputs, graphs
bool music_and_final_encode(Attempt& a);

}  // namespace ovx::mix::detail
