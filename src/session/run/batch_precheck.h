#pragma once
// The pre-check of a batch: before a run of all cards starts, every card goes
// once through prepare_batch_cards on a background thread. It rescans each
// card's source folder (cards that share a folder and exclusions share one
// scan), decides whether the card can run (a skip reason when it cannot) and
// collects what the operator should read first (a shortfall against the
// target, music its run would go without). It touches no widget and changes none of
// its inputs: everything it finds is in its result, which the batch plan
// applies on the UI thread.

#include "common/json.h"
#include "engine/mix_engine/generator/capacity.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ovx {

// One card of the batch: a copy of its record taken on the UI thread, its
// output root as resolved for this run (may be empty) and the music its run
// will be given (card_music of launch_args.h; null: none).
struct PrecheckInput {
    Json data;
    QString output_root;
    Json music = nullptr;
};

// What the check found for one input.
struct PrecheckEntry {
    int index = 0;                  // the input's position
    // The card's tracks after the rescan, when there are any to adopt; read
    // only: cards whose folder, exclusions and stored tracks agree share one.
    std::shared_ptr<const Json> tracks;
    std::optional<QString> warning;  // the skip reason ("跳过（…）"); none when the card can run
};

struct PrecheckResult {
    std::vector<PrecheckEntry> prepared;  // one per input, in input order
    // "qing" cards without a picture at their ad-review picture's path: the
    // name, and what stands there when a path is set ("名字（广审图「…」不是图片）").
    QStringList missing_border;
    QStringList warnings;                 // lines for the operator, each "⚠ …"
};

// What the check calls; an empty member means the program's own.
struct PrecheckServices {
    std::function<Json(const QString& root, const QSet<QString>& excluded)> scan;  // folder scan
    std::function<Json(const Json& tracks, const QString& uid)> used_by_track;      // today's uses per track
    std::function<mix::CapacityEstimate(const Json& tracks, long long target, const Json& used_by_track)> estimate;
};

// Per card, an unreadable folder, a value of the wrong kind or a missing key
// (dedup_mode, tracks, count) ends that card's check with the reason
// "跳过（配置或素材无法读取：…）" and a warning line; any other error ends the
// whole call.
PrecheckResult prepare_batch_cards(const std::vector<PrecheckInput>& inputs, const PrecheckServices& services = {});

}  // namespace ovx
