#pragma once
// The end of a card's run as the run side files it, decided without widgets:
// the line a run leaves in the card's history, what a card's end shows,
// counts and logs (a card of a batch and a card run alone say it
// differently), and what a stopped card files.

#include "common/json.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "session/run/queued_card.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ovx {

// A structured failure line of the UI log (fail_log's fields).
struct FailLine {
    QString step;
    QString reason;
    QString mode;
    QString card;
    QString extra;
};

// One run's line in a card's history: this minute, the outputs made, whether
// the run ended as asked (outputs and no error: history::entry_ok), the run's
// seconds, its dated output folder, the card's mode and the error, or the
// cause of its stop ("" for none).
Json run_history_entry(long long outputs, double duration, const QString& out, const QString& mode,
                       const QString& err);

// What the end of a batch card's run shows on the card, counts on the outputs
// line and files in the card's history.
struct BatchCardEnd {
    std::optional<FailLine> fail; // the failure line a failed card writes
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
// card that made some names the clips it excluded. ValueError when the
// working copy has no mode or no count.
// `stop`: why the batch stopped before its target (a full disk, the rate
// floor, every combination made), which then comes before anything else.
BatchCardEnd batch_card_end(const Json& data, const QStringList& results, const std::optional<QString>& error,
                            double started_at, double now, const QString& output, const Json& spec_report,
                            const mix::OutputTally& tally = {}, const ExcludedClips& excluded = {},
                            const mix::BatchStop& stop = {}, const QList<mix::WentWithout>& without = {});

// What a run went without (its start could not hold it), as its end names
// it: " · 找不到 BGM，这批出片没有背景音"; empty when it went without nothing.
QString went_without_part(const QList<mix::WentWithout>& lost);
// The cause a run that made outputs leaves in its history: its stop
// (`stopped`, empty for none), the input that failed outputs ("失败 2 条
// （配乐读不了：…）"), what it went without; joined by " · ", empty for none.
QString made_some_cause(const QString& stopped, const mix::OutputTally& tally, const QList<mix::WentWithout>& lost);
// The cause a run that made nothing leaves in its history: "一条都没出",
// with the known cause after it in brackets.
QString made_none_cause(const mix::OutputTally& tally, const ExcludedClips& excluded);

// Why a run made nothing, when the run itself knows: the clips it excluded,
// the outputs the rate floor dropped (with its figures), the input that
// failed its outputs (its picture, music, an overlay, the encoder), or that
// the outputs it tried all failed. Empty when it tried none.
QString zero_output_cause(const mix::OutputTally& tally, const ExcludedClips& excluded);

// What a run that made outputs lost on the way, as its end status shows it:
// " · 失败 f 条" for outputs made and thrown away (with the input that failed
// them, when one did), " · 已排除素材 …" for the clips it excluded; empty
// when neither.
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
    QString box = {};  // the informative text of the end box; empty: the general advice
};
// `without` (went_without_part) goes before the duration.
ZeroOutputFace single_zero_output(const QString& why, const QString& dur, const QString& without = {});
// The same when the run itself knows why: it excluded clips (named, with
// their reasons), every output it made fell under the rate floor (with the
// figures), an input failed its outputs (named), or the outputs it tried
// failed. The advice is about those clips or that input, never the
// combinations or a reset of the records. Nothing when it tried none.
std::optional<ZeroOutputFace> known_cause_zero_output(const mix::OutputTally& tally, const ExcludedClips& excluded,
                                                      const QString& dur, const QString& without = {});

// The advice in the box of a card run alone that made nothing for no known reason.
QString no_output_advice();

// ---- the end of every card's run, as its end files it ----

// The box of a card run alone that made nothing ("这条一条都没出") or that
// stopped before its target: its title and headline, the run's duration, the
// advice, and (no cause known) the button that opens the card's output root.
struct EndBox {
    QString duration;
    QString informative;
    bool open_folder = false;
    QString title = QStringLiteral("一条都没出");
    QString headline = QStringLiteral("这条一条都没出");
};

// A run that stopped for `stop`: "<cause>，本批已停止" when it made outputs,
// the cause alone when it made none; " · 没有开跑" after it when the card never
// started (a disk an earlier card of its batch found full).
QString stopped_end_text(const mix::BatchStop& stop, long long made, bool started);

// A card of a run of all cards that went without an input its card asks for
// (its music, its ad-review picture, an overlay): its name with its copy
// number, and what it went without, as its own end names it.
struct CardWentWithout {
    QString card;
    QList<mix::WentWithout> lost;
    bool operator==(const CardWentWithout&) const = default;
};

// The cards of a run that went without something, as the run's end names
// them: the cards that went without the same thing together, in the words of
// a card's own end ("「牙膏」、「面霜」找不到 BGM，这批出片没有背景音"; past
// three cards "「a」、「b」、「c」等 5 张卡…"), several such joined by "；";
// empty for none.
QString cards_went_without_text(const QList<CardWentWithout>& cards);

// The notice line at the end of a batch of all cards: "全部完成 ✅", or
// "批次结束 · 有卡片失败或跳过"; with a disk found full, that disk's cause
// and that the cards writing to it did not start; with records that could
// not be written (`records`), that cause, and that the cards after it did not
// start when it held `held` of them back. Cards that went without an input
// (`went_without`) are named after it, and a batch whose cards all made
// their outputs then ends "⚠ 全部完成 · …", as a card's own end does.
QString batch_over_notice(bool had_failure, const QList<mix::BatchStop>& full_disks,
                          const mix::BatchStop& records = {}, int held = 0,
                          const QList<CardWentWithout>& went_without = {});

// Everything the end of one card's run writes, shows and counts, decided
// once; card_run.h carries it out in one order for every card.
struct CardEnd {
    std::optional<QString> log_line;  // a plain UI log line, written first
    std::optional<FailLine> fail;     // then the failure line
    bool encoder_after = false;       // the encoder chip is read anew and its events taken
    QString status;
    QString color;
    std::optional<QString> tip;       // the card's tool tip (none: it keeps its own)
    std::optional<EndBox> box;
    long long made = 0;               // outputs made
    int count_ok = 0;                 // onto the outputs line
    int count_failure = 0;
    bool batch_failure = false;       // the batch ends as one with a failed or short card
    std::optional<CardWentWithout> went_without;  // what the card went without; its batch's end names it
    QString history_key;
    Json history;
    bool preview = true;              // the preview shows the card anew (a failed card alone keeps it)
    std::optional<QString> notice;    // the notice line repeats the end
};

// What the run came to, besides what its card holds.
struct EndInput {
    QStringList results;          // the outputs published
    std::optional<QString> error; // the worker's or the launch's error text
    double now = 0.0;             // seconds since the epoch
    bool boxes = true;            // the run may show a box (not a batch, not a timed run)
    // The capacity estimate's reason why a card alone can make nothing now
    // (empty: none); asked only when such a card made nothing and the run
    // knows no cause itself.
    std::function<QString()> estimate_why;
};

// The end of a card whose worker ended (or whose launch failed) while it was
// the running card. ValueError from a batch card's working copy without mode
// or count.
CardEnd card_end(const QueuedCard& card, const EndInput& in);

// The history line of a card that Stop cancelled: what its worker published
// before it wound down, "已停止" as its error.
Json stopped_history(const QueuedCard& card, long long outputs, double now);
// The card's key in the run history (its display name with its copy number).
QString history_key(const QueuedCard& card);

// What Stop shows on a card: the running one, and one whose cancelled worker
// still winds down at a second press (none: it keeps its status).
QString stopped_running_text(const QueuedCard& card);
std::optional<QString> stopped_live_text(const QueuedCard& card);

}  // namespace ovx
