#pragma once
// The end of a card's run as the run side files it, decided without widgets:
// the line a run leaves in the card's history and what a batch card's end
// shows and counts.

#include "common/json.h"
#include "engine/mix_engine/worker/output_tally.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

// One run's line in a card's history: this minute, the outputs made, whether
// any was, the run's seconds, its dated output folder, the card's mode and
// the error ("" for none).
Json run_history_entry(long long outputs, double duration, const QString& out, const QString& mode,
                       const QString& err);

// What the end of a batch card's run shows on the card, counts on the outputs
// line and files in the card's history.
struct BatchCardEnd {
    bool failed = false;          // an error, or no output at all
    bool count_failure = false;   // one failure for the outputs line: a failed card whose failed
                                  // outputs were not already counted as they came
    bool short_of_target = false; // made some, fewer than the card asks
    int outputs = 0;
    QString status;               // "失败：…" or "完成 n/target 条[ · 失败 f 条] · 用时 s 秒[ · sources]"
    QString color;
    QString history_key;          // the card's display name with its copy number
    Json history;
    std::optional<QString> sources_tip;  // the source report's long line, when the worker sent one
};

// Clips a run found unusable and excluded: (path, reason), in the order found.
using ExcludedClips = QList<QPair<QString, QString>>;

// The end of a batch card whose worker made `results` or failed with
// `error`, `started_at` (0: never stamped) to `now` in seconds; `tally` holds
// the outputs it made and threw away, `excluded` the clips it excluded. A card
// that made nothing names the known cause (excluded clips, the rate floor); a
// card that made some names the clips it excluded. A failure writes its line
// to the failure log. ValueError when the working copy has no mode or no count.
BatchCardEnd batch_card_end(const Json& data, const QStringList& results, const std::optional<QString>& error,
                            double started_at, double now, const QString& output, const Json& spec_report,
                            const mix::OutputTally& tally = {}, const ExcludedClips& excluded = {});

// Why a run made nothing, when the run itself knows: the clips it excluded,
// the outputs the rate floor dropped (with its figures). Empty otherwise.
QString zero_output_cause(const mix::OutputTally& tally, const ExcludedClips& excluded);

// What a run that made outputs lost on the way, as its end status shows it:
// " · 失败 f 条" for outputs made and thrown away, " · 已排除素材 …" for the
// clips it excluded; empty when neither.
QString made_and_lost_text(const mix::OutputTally& tally, const ExcludedClips& excluded);

// A run's seconds as a single card's status shows them: rounded seconds below
// a minute ("42秒", and 59.6 shows "60秒"), else whole minutes and the
// seconds cut ("2分5秒").
QString single_duration_text(double seconds);

// What a single card that made nothing shows: its status line and its tip.
// `why` is the estimate's reason (empty: none known), `dur` the run's
// duration as the status shows it. A used-up day and mixed clip specs get
// their own advice; an unknown reason gets the whole checklist.
struct ZeroOutputFace {
    QString status;
    QString tip;
    QString box;  // the informative text of the end box; empty: the general advice
};
ZeroOutputFace single_zero_output(const QString& why, const QString& dur);
// The same when the run itself knows why: it excluded clips (named, with
// their reasons) or every output it made fell under the rate floor (with the
// figures). The advice is about those clips, never the combinations. Nothing
// when neither happened.
std::optional<ZeroOutputFace> known_cause_zero_output(const mix::OutputTally& tally, const ExcludedClips& excluded,
                                                      const QString& dur);

}  // namespace ovx
