#pragma once
// Why a card cannot make outputs, as the capacity panel, the end of a run,
// the batch pre-check and a timed plan's check all say it: clips the card
// excludes that leave a track empty, and what the card's last run learned
// and the combinations cannot show (every combination of its clips already
// made in today's output folder, its disk found read-only, the join's
// scratch disk found full, or every output
// fallen under the rate floor). A run leaves that lesson on the card's record as its verdict; the
// verdict stands while what it judged is what it was in that run (the card,
// its clips' files as their stamps show them, its output folder; a full
// temporary-file disk while a run would write there and it has no more room
// than the run left it), and goes with the next run that makes an output.

#include "common/json.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "engine/mix_engine/worker/output_tally.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ovx {

// ---- excluded clips ----

// The tracks without the clips the card excludes, in `kept`; and, for the
// first enabled track that has none left (while a scan has not yet counted
// them out), "轨道「A」的素材都已排除（a.mp4、b.mp4 等 5 条）：换上完好的素材，
// 或在「排除」里移出后再跑". None when every enabled track keeps a clip.
std::optional<QString> excluded_track_block(const Json& tracks, const QSet<QString>& excluded, Json* kept);

// The tracks without the copies the card's analysis (`analysis`, its
// CardAnalysis) found cut short, in `kept` (dedup::drop_cut_clips); and, for
// the first enabled track left without a clip, "轨道「A」的素材都不完整
// （a.mp4、b.mp4 等 5 条）：多半没拷完或已损坏，换上完整的素材后再跑". None
// when every enabled track keeps a clip.
std::optional<QString> cut_track_block(const Json& tracks, const Json& analysis, Json* kept);

// ---- the last run's verdict ----

struct RunVerdict {
    enum class Kind { used_up, below_floor, read_only, scratch_full };
    Kind kind = Kind::used_up;
    QString cause;  // the run's own words for it
    // The reason as the estimate and the checks give it: the cause and the
    // way out.
    QString why() const;
};

// What the card and its run were: its identity, mode, compression and output
// rate, each enabled track's take and clips, each clip's file as its stamp
// (size, modification second) shows it, its exclusions and the run's dated
// output folder. A clip rewritten in place under its name (the page's
// conversion) is another clip. A verdict counts only under the same key; a
// read-only disk is the folder's, whatever the card: its key is the folder's
// alone; a full scratch disk is the folder's and that disk's (its mount).
// A verdict stored under a key without these parts (an older one) stands for
// nothing: the next run learns it again.
QString run_verdict_key(const Json& record, const QString& batch_dir);
QString folder_verdict_key(const QString& batch_dir);
QString scratch_verdict_key(const QString& batch_dir, const QString& scratch_disk);

// Where a verdict is held against the machine now. The run's end stores a
// full disk's verdict through the same look its readers ask.
struct VerdictLook {
    // The disks (mount points) a run into `batch_dir` writes its temporary
    // files on (mix::temp_disks_for).
    std::function<QStringList(const QString& batch_dir)> temp_disks;
    // What a disk has free now: its bytes, or with `files` the files it can
    // still take; none when that cannot be told.
    std::function<std::optional<long long>(const QString& disk, bool files)> free;
};
// The real machine: the disks by the rule the batch writes by, free space
// as the disk reports it.
const VerdictLook& real_verdict_look();

// The verdict a run leaves: a run that found every combination made, or left
// its folder holding every one (`folder_used_up`: its last output took the
// last combination), or found the folder's disk read-only or the scratch disk
// full, or made nothing
// because every output it tried fell under the rate floor, leaves one; any
// other run that made an output leaves none (the record's verdict goes); any
// other run leaves the record as it is (none).
// A full scratch disk's verdict is the disk's that filled (the stop's mount),
// one of the run's temporary-file disks, with what it has free once the run
// is over (its half-made files gone): bytes, or files when those ran out.
// `record` is the card as the run ran it, `batch_dir` its dated folder.
std::optional<Json> verdict_after_run(const Json& record, const QString& batch_dir, long long made,
                                      const mix::BatchStop& stop, const mix::OutputTally& tally,
                                      const QList<QPair<QString, QString>>& excluded, bool folder_used_up = false,
                                      const VerdictLook& look = real_verdict_look());

// The record's verdict when it still stands for the card as it is now, to
// run into `batch_dir` (its dated output folder today). A full scratch disk's
// stands while that disk is one a run would write its temporary files on and
// it has no more room than it had after the run (a little more is the
// disk's own coming and going; more than that is room made, and the next run
// may find it enough).
std::optional<RunVerdict> standing_verdict(const Json& record, const QString& batch_dir,
                                           const VerdictLook& look = real_verdict_look());

}  // namespace ovx
