#pragma once
// The one road of a card's run, for a card run alone and for a card of a
// batch alike: its launch (the running card, its dated output folder, the
// worker's arguments, the output drive's free space, the worker's start with
// the run clock), what its worker reports while it runs, and its end once the
// worker's thread has ended (the clips it excluded, what it learned of the
// clips, then one end for done, failed and stopped). The kind of card
// decides only what the end says (card_end.h); how the card shows it is the
// card's own (queued_card.h), and the window is reached through RunHost.
//
// It follows the queue's worker signals from its construction. UI thread only,
// except the bad-clip collector the launch hands each worker.

#include "session/run/card_end.h"
#include "session/run/queued_card.h"
#include "session/run/run_host.h"
#include "session/run/run_queue.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace ovx {

class CardRun : public QObject {
    Q_OBJECT

public:
    CardRun(RunQueue& queue, RunHost& host, QObject* parent = nullptr);

    // Makes the card the running card, locks it, shows "准备中…" and starts
    // its worker; true when a worker started. Otherwise the card is released
    // (in a batch the batch is marked as having a failure; outside one the
    // window's controls come back and the clock stops); a start that failed
    // is the card's end with its error. Raises nothing of its own.
    bool launch(const QueuedCardPtr& card);

    // A watched worker's thread has ended: what it excluded and learned goes
    // into the card's record, the card's end is filed (its completion while
    // it is still the running card, else what a stopped card files), the
    // card is released and what follows is the queue's (card_end_filed).
    void file_end(const WorkerRunPtr& ended);

    // The verdict of the card's run (estimate_rules.h) goes onto its stored
    // record, or the record's goes when the run made outputs; the cards file
    // follows a change.
    void keep_verdict(QueuedCard& card, long long made);

    // The clips the card's worker reported unusable become exclusions of its
    // stored record, each stamped with its file as it was judged; the card's
    // count is shown again (what applies may have changed with the run) and
    // the cards file follows when any is new.
    void store_exclusions(QueuedCard& card);

private:
    // The worker launch proper: true when a worker runs for the card; false
    // when the operator declined or the card was stopped meanwhile. Raises
    // the card's start failure.
    bool start_worker(const QueuedCardPtr& card);
    // The completion of the running card, in one order for every card: the
    // thread's end and a launch that failed both come here. Its box, when it
    // has one, is shown by the caller once the card is released.
    std::optional<EndBox> end_card(const QueuedCardPtr& card, const QStringList& results,
                                   const std::optional<QString>& error);
    void show_box(const std::optional<EndBox>& box, const QueuedCardPtr& card);
    // The cause of a card's folder that could not be made for `err` (a full,
    // read-only or refused disk); none for any other errno.
    std::optional<mix::BatchStop> folder_refused(int err, const QString& folder, const QString& root);

    RunQueue& queue_;
    RunHost& host_;
};

}  // namespace ovx
