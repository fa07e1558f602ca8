#pragma once
// What a card's mix worker is given: the card's record and a few window
// settings turned into the worker's three arguments and its options. No
// widget, no thread: the window calls it on the UI thread at the launch and
// hands the result to the worker, and tests read it from tables.
//
// Every map and list the worker gets is its own copy (the effect-parameter
// sets and the card's signature cache included), so the window may edit and
// save the card and the parameter sets while the worker runs.
//
// Bad values throw ValueError naming the key: a missing `tracks` or `count`,
// a mode other than "direct", "final" or "qing", a take, use, group or count
// that is no whole number, a music volume or fade that is no number. The
// launch shows the text on the card as its failure.

#include "common/json.h"
#include "engine/mix_engine/worker/worker_args.h"
#include "session/window_settings.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace ovx {

// The window's side of a launch.
struct LaunchSettings {
    Json global_dedup_params = Json::object();  // mode key -> effect-parameter set
    bool record_use = true;
    QStringList fill_clips;                     // the universal fill clips
    JobCounts jobs;                             // the window's counts as they are; the card's mode picks one
    bool batch_silent = false;                  // a timed batch: no boxes, and the worker knows it
    Json used_count = Json::object();           // today's flat use counts (a fresh copy)
};

struct LaunchArgs {
    Json tracks = Json::array();  // the worker's own track maps and clip lists
    long long count = 0;
    QString output_dir;
    mix::MixWorkerOptions opt;    // name_fn included; new_materials_cb and on_bad_file are the caller's
    // The texts the naming function captured.
    QString operator_name;
    QString product;
    QString prefix;
};

// The first arguments (the launch takes them before it stamps the card): the
// track list, the per-track lists, lead tracks and exclusive groups, the texts
// and the worker mode.
LaunchArgs launch_args_tracks(const Json& card);
// The next ones (after the stamps): naming, parameter sets, music and the
// ad-review picture.
void launch_args_params(LaunchArgs& a, const Json& card, const Json& global_dedup_params);
// The rest, taken when the worker is constructed.
void launch_args_rest(LaunchArgs& a, const Json& card, const LaunchSettings& s, const QString& output_dir,
                      const QSet<QString>& excluded);
// All of them, in that order.
LaunchArgs launch_args(const Json& card, const LaunchSettings& s, const QString& output_dir,
                       const QSet<QString>& excluded);

// The worker mode of a stored card mode: "" for "direct", "final", "qing";
// ValueError for anything else (a missing mode included).
QString worker_mode(const Json& card);
// The background music of a mode set for a card mode; null when it has none.
Json bgm_config(const Json& mode_set, const QString& card_mode);
// The music a card's run is given, from the effect sets (mode key -> set) as
// the launch reads them: its `dir` is the file or folder the run holds at its
// start; null when the card's run has none. The checks before a run read the
// music through this too. ValueError for a volume or fade that is no number.
Json card_music(const Json& card, const Json& effect_sets);

}  // namespace ovx
