#pragma once
// What the window hands a batch worker: the card's tracks, the output count and
// folder (required), and the optional settings below with their defaults. The
// loosely typed ones (parallel, ids, bit rate, cache) are normalised once by
// the worker's constructor (normalise_worker_args).

#include "common/json.h"
#include "engine/mix_engine/generator/combo_generator.h"
#include "engine/mix_engine/join/join.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "platform/sysinfo.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ovx::mix {

// A batch's parallel jobs when none is given: the one default of the job
// count, which the settings' declarations of the three modes take too.
inline constexpr long long DEFAULT_JOBS = 3;

// Names an output from its clips (the card's naming callback).
using NameFn = std::function<QString(const Combo& combo)>;
// Asks the window whether new material reached the card's source folders
// (true once per arrival: the window clears its flag).
using NewMaterialsFn = std::function<bool()>;

struct MixWorkerOptions {
    std::optional<std::vector<long long>> per_track_spec;  // clips taken per track
    std::optional<std::vector<bool>> enabled;              // per track
    QString strategy = QStringLiteral("short");
    std::optional<std::vector<long long>> use_counts;  // per-track cap of uses per clip per day
    Json used_count;                                   // today's flat use map; null: none
    Json card_uid = "";                                // text form; false-like: ""
    std::optional<QStringList> fill_clips;
    bool record_use = true;
    QString batch_tag;
    NameFn name_fn;
    bool even_spread = false;
    QString dedup_mode;
    Json dedup_params;  // the mode's parameter set; null: none
    std::optional<ComboSet> used_combos;
    Json round_key = "";        // text form; false-like: ""
    Json round_adopt_key = "";  // text form; false-like: ""
    Json parallel = DEFAULT_JOBS;  // whole-number value; false-like: DEFAULT_JOBS; then capped by the cores
    Json bgm;                   // the music record; null: none
    std::optional<std::vector<int>> lead_tracks;
    std::optional<MutexGroups> mutex_groups;
    NewMaterialsFn new_materials_cb;
    QString src_dir;        // the card's product folder
    QStringList excluded;   // clip paths or bare file names; stripped, blanks dropped
    BadFileFn on_bad_file;
    bool compress = false;
    bool auto_mode = false;
    Json param_cache;            // kept only when a map
    Json out_bitrate = "small";  // null or "": "small"; anything else as given
};

// The constructor's normalisation, apart so that it can be tested on its own.
// parallel: the whole number given (DEFAULT_JOBS when it is false-like), capped at (physical cores, else logical, else
// 4) - 1, at least 1. Throws ValueError when `parallel` has no whole-number
// value.
long long worker_parallel(const Json& parallel, platform::CpuCounts cpus);
// The text form (str_of) of a true-like value, "" otherwise.
QString worker_text_id(const Json& v);
QSet<QString> worker_excluded(const QStringList& given);
Json worker_param_cache(const Json& v);
Json worker_out_bitrate(const Json& v);

}  // namespace ovx::mix
