#pragma once
// The preparation of a card run alone, from its editor's run button to its
// launch, without widgets. Its phases share one small record, the
// preparation (its token: compared by identity, dropped by Stop):
//   request     the busy refusal, the output and source folder checks
//   scan        the card's source folder scanned on a thread of the host's,
//               with a time-out and the editor's end as the other ways out
//   validate    the editor takes the scan and writes its values into the card
//               (read once, with the capacity estimate), then the card's rules
//               (card_checks.h) in their order, the capacity questions
//   launch      the card, as it stands then, goes to the road (card_run.h)
// A rule that stops the card ends the preparation before its box opens, so
// the box holds nothing; the folder checks and the questions are boxes before
// a run, which a timed plan does not wait for (run_queue.h: timed_start).
//
// The window answers through PrepHost; the card shows itself (queued_card.h).
// UI thread only.

#include "common/json.h"
#include "session/card_estimate.h"
#include "session/run/card_checks.h"
#include "session/run/card_run.h"
#include "session/run/queued_card.h"
#include "session/run/run_queue.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ovx {

// A question before the worker starts: "继续运行" (true) or "取消".
struct RunQuestion {
    QString title;
    QString text;
    QString informative;      // empty: none
    bool rich = false;        // `text` is rich text
    bool go_default = false;  // "继续运行" is the default button (else "取消")
};

// What the preparation asks of the window.
class PrepHost {
public:
    virtual ~PrepHost() = default;
    // The output root can take outputs: empty, a folder, or made now; else
    // the operator is told (false).
    virtual bool output_usable(const QString& root) = 0;
    // The card's source folder is empty or there; else the operator is told
    // and may pick it anew (true when picked).
    virtual bool source_usable(QueuedCard& card) = 0;
    // Scans `root` on a thread; `done` comes later on the UI thread with the
    // tracks, or none when the scan failed. The window going first drops it.
    virtual void scan(const QString& root, const QSet<QString>& excluded,
                      std::function<void(std::optional<Json> tracks)> done) = 0;
    // Calls `fn` after `ms` on the UI thread (dropped when the window goes).
    virtual void later(int ms, std::function<void()> fn) = 0;
    // The card's editor is still one of the window's editors.
    virtual bool editor_held(const QueuedCard& card) = 0;
    // The editor takes the fresh scan (none: keeps its tracks), writes its
    // values into the card's record, and the window gives the card's
    // capacity estimate as it stands then (none: no estimate).
    virtual std::optional<CardEstimate> read_editor(QueuedCard& card, const std::optional<Json>& tracks) = 0;
    // A box that tells why the card does not run, and a question.
    virtual void refusal(const RunBlock& box) = 0;
    virtual bool question(const RunQuestion& q) = 0;
    // A timed batch that waits may start now (when nothing runs).
    virtual void start_pending() = 0;
};

class CardPrep : public QObject {
    Q_OBJECT

public:
    CardPrep(RunQueue& queue, CardRun& road, PrepHost& host, QObject* parent = nullptr);
    ~CardPrep() override;

    // The run of one card its editor's run button asks for; `card` is the
    // editor's card queued as a run alone (its output root resolved now).
    // Refused with a box while anything else is prepared or runs.
    void request(const QueuedCardPtr& card);
    // The card's checks and launch alone, as after a scan that gave `tracks`
    // (no busy test, no folder checks): nothing when a preparation is in hand.
    void validate_now(const QueuedCardPtr& card, const std::optional<Json>& tracks);

    // The preparation in hand ends without a launch (Stop, or a timed plan
    // that goes first); its card, for the caller to mark (none: nothing was
    // prepared).
    QueuedCardPtr drop();
    bool preparing() const { return bool(current_); }
    // The card being prepared (none).
    QueuedCardPtr card() const;

    // How long the scan may take before the card goes on with its stored tracks.
    int scan_time_out_ms = 60000;

private:
    struct Prep;
    using PrepPtr = std::shared_ptr<Prep>;

    PrepPtr begin(const QueuedCardPtr& card);
    void scan(const PrepPtr& p);
    void after_scan(const PrepPtr& p, const std::optional<Json>& tracks);
    void validate(const PrepPtr& p, const std::optional<Json>& tracks);
    // A rule stopped the card: the preparation ends, then its box opens.
    void refuse(const PrepPtr& p, const RunBlock& box);
    // A question before the run; true to go on (and the preparation still stands).
    bool ask(const PrepPtr& p, const RunQuestion& q);
    void end(const PrepPtr& p);

    RunQueue& queue_;
    CardRun& road_;
    PrepHost& host_;
    PrepPtr current_;
};

// The two questions of a card that may fall short: what its last run learned
// (a card that can make nothing new by it), and a target it may not reach.
RunQuestion verdict_question(const CardEstimate& est);
RunQuestion shortfall_question(long long target);

}  // namespace ovx
