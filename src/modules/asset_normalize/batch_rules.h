#pragma once
// The rules of a normalisation batch that need no thread and no widget: the
// number of conversion workers, which folder owns a clip and where its output
// goes, a clip's target, the pre-check of a clip's record, the pick key of the
// warm-up clip, the low-density count, the result counters and the abort
// rules. The batch thread (run_thread) applies them; tests read them from
// tables.

#include "common/json.h"
#include "engine/normalize/standard.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <mutex>
#include <optional>

namespace ovx::asset_normalize {

using normalize::ClipInfo;
using normalize::NormTarget;

// Conversion workers: min(3, max(1, processors / 2)); 2 when the count is unknown.
int par_for(int logical_processors);

// The comparison form of a path (absolute, cleaned, case kept).
QString batch_path_key(const QString& p);

// The entry of `targets` that is the existing folder holding f (the first
// listed wins; a folder owns only what lies below "<folder>/"), else f.
QString owner_of(const QString& f, const QStringList& targets);

// target_map keyed by batch_path_key; later pairs replace earlier ones.
QHash<QString, Json> key_target_map(const Json& target_map);

// The target of the nearest listed folder holding f, through eff_target (a
// folder listed with null gets the standard's target); none when no listed
// folder holds it or anything fails.
std::optional<NormTarget> target_of(const QString& f, const QHash<QString, Json>& target_map);

// The output folders of a batch with an export root: "<root>/<folder name>_<label>"
// for the clips of a listed folder, "<root>/单文件_<label>/<YYYY-MM-DD>_NN" for
// single clips (the lowest number of the day no folder has yet, kept for the
// rest of the batch). The label is ROT_CN of the code, "旋转" for another code.
class OutDirs {
public:
    OutDirs(QString out_root, long long rotate, QStringList targets, std::function<QDate()> today = {});
    // None when the batch has no export root.
    std::optional<QString> for_clip(const QString& f);
    QString label() const;

private:
    QString out_root_;
    long long rotate_ = 0;
    QStringList targets_;
    std::function<QDate()> today_;
    std::mutex mu_;
    QString cached_;  // the batch's single-clip folder
};

// The reason a clip cannot be converted, from its pre-check record; "" when
// it can: no record, no frame size, no duration without a decoded first frame.
QString precheck_reason(const std::optional<ClipInfo>& info);

// Clips set aside by the pre-check, in the order found.
class Unusable {
public:
    void add(const QString& path, const QString& reason);
    QString reason(const QString& path) const;
    bool contains(const QString& path) const { return index_.contains(path); }
    qsizetype size() const { return list_.size(); }
    bool empty() const { return list_.isEmpty(); }
    // "<file name>=<reason>" of the first five.
    QStringList entry_texts() const;
    const QList<QPair<QString, QString>>& entries() const { return list_; }

private:
    QList<QPair<QString, QString>> list_;
    QHash<QString, qsizetype> index_;
};

// Records present and not empty whose bpp lies strictly between 0 and 0.06.
int low_density_count(const std::vector<std::optional<ClipInfo>>& infos);

// The warm-up pick key, smallest first: (bit rate at least 1,200,000 ? 0 : 1,
// bit rate known ? 0 : 1, file size or 0 when the file is gone). Throws when
// the bit rate is no number.
std::array<long long, 3> rank_of(const std::optional<ClipInfo>& info, const QString& path);

// Counters of a batch run.
struct BatchCounters {
    int ok = 0, skip = 0, fail = 0, badskip = 0, done = 0, streak = 0;
    bool aborted = false;
};

// What a result of the parallel phase adds and reports. Returns the file_done
// status and reason to emit, or none (a stopped clip, which also neither
// counts as done nor moves the progress).
struct ResultReport {
    bool emit_file_done = false;
    QString status;
    QString reason;
    bool failed = false;      // a failure line is logged
    bool converted = false;   // its fingerprint is learnt
    bool progressed = false;  // done went up: a progress report follows
};
ResultReport count_result(BatchCounters& c, const QString& status, const QString& reason);

// The first abort rule that fires after a result ("" when none, and always
// when a stop is already asked): MAX_FAIL_STREAK failures in a row, then more
// than half of at least 10 finished clips failed.
QString abort_rule_text(const BatchCounters& c, bool stop_asked);

// Whether the free-space rule is measured after this result.
inline bool free_space_due(int done, bool have_targets)
{
    return have_targets && done > 0 && done % 20 == 0;
}

// The paths to measure for the free space of a batch: the export root when
// set, else one path per distinct volume of the targets.
QStringList free_space_paths(const QString& out_root, const QStringList& targets);

// The warm-up groups: target key -> indexes of usable clips, in the order of
// each key's first clip.
QList<QPair<QString, QList<int>>> warmup_groups(const QStringList& files, const std::vector<std::optional<ClipInfo>>& infos,
                                                const Unusable& unusable,
                                                const std::function<QString(const QString&)>& key_of);

// The candidate with the smallest key (the earlier of equal keys); the first
// candidate when a key cannot be formed.
int pick_smallest(const QList<int>& cands, const std::function<std::array<long long, 3>(int)>& key);

}  // namespace ovx::asset_normalize
