#pragma once
// What the run side keeps that needs no widget: the batch in hand (its cards
// still to start, the running card, whether it is silent and whether a card
// failed), the timed batches that wait for the current run to end, the counts
// of the outputs line and the run clock. The window holds one in its run
// state; the launch and the end of a card (card_run.h) follow its signals.
//
// UI thread only.

#include "common/json.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "session/run/card_end.h"
#include "session/run/queued_card.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace ovx {

namespace mix {
class MixWorker;
}

// A waiting timed batch: a map with `scope` (a mode, or null/empty for every
// mode), `group` and `block` (null/empty for every one), and from the timed
// runs `time` and `mode` (which stands in for `scope` when that key is missing).
using PendingBatch = Json;
inline constexpr int PENDING_MAX = 5;
PendingBatch pending_batch_of(const std::optional<QString>& scope, const std::optional<QString>& group,
                              const std::optional<QString>& block);
// A key as run_all takes it: none for a missing or null value, else its text.
std::optional<QString> pending_value(const PendingBatch& p, const char* key);
// The entry's scope: `scope` when it has that key, else its `mode` (empty: none).
std::optional<QString> pending_scope(const PendingBatch& p);

// One worker's run as the queue follows it: its card, the first result it
// reported and the signature cache its launch handed it (its end compares).
struct WorkerRun {
    QueuedCardPtr card;
    QObject* worker = nullptr;  // identity only; the window deletes it after its thread's end
    bool has_result = false;
    QStringList results;
    std::optional<QString> error;
    Json launched_cache;

    // The first result counts; a later one is ignored.
    void set_result(const std::optional<QStringList>& r, const std::optional<QString>& e);
};
using WorkerRunPtr = std::shared_ptr<WorkerRun>;

class RunQueue;
// A box of the run side before a worker starts, open for the scope's life.
class QuestionScope {
public:
    explicit QuestionScope(RunQueue& queue);
    ~QuestionScope();
    QuestionScope(const QuestionScope&) = delete;
    QuestionScope& operator=(const QuestionScope&) = delete;

private:
    RunQueue& queue_;
};

class RunQueue : public QObject {
    Q_OBJECT

public:
    // ---- the batch in hand ----
    // Its cards still to start, first first.
    const QList<QueuedCardPtr>& queued_cards() const { return cards_; }
    bool has_queued_cards() const { return !cards_.isEmpty(); }
    void set_queued_cards(QList<QueuedCardPtr> cards) { cards_ = std::move(cards); }
    // The next card to start, taken out of the line; none when none waits.
    QueuedCardPtr take_next_card();
    // No further card of the batch starts; the running card finishes.
    void clear_queued_cards() { cards_.clear(); }

    // The card whose worker is started or runs (alone or of the batch).
    const QueuedCardPtr& running_card() const { return running_; }
    void set_running_card(QueuedCardPtr card) { running_ = std::move(card); }
    void clear_running_card() { running_.reset(); }
    // The running card shows on this editor.
    bool running_on(const QObject* editor) const { return editor && running_ && running_->view_object() == editor; }
    // The run in hand holds this editor: the running card shows on it or a
    // card still to start does (such an editor stays locked).
    bool holds(const QObject* editor) const;

    // A run of all cards is being prepared or runs.
    bool batch_mode() const { return batch_mode_; }
    void set_batch_mode(bool on) { batch_mode_ = on; }
    // That run is silent (it came from the timed runs): no boxes.
    bool batch_silent() const { return batch_silent_; }
    void set_batch_silent(bool on) { batch_silent_ = on; }
    // A card of that run failed or was set aside.
    bool batch_had_failure() const { return batch_had_failure_; }
    void set_batch_had_failure(bool on) { batch_had_failure_ = on; }
    // The request in hand comes from the timed runs.
    bool auto_silent() const { return auto_silent_; }
    void set_auto_silent(bool on) { auto_silent_ = on; }

    // A run of all cards begins: silent when the request in hand is a timed
    // one; `had_failure` when a card was set aside while it was assembled.
    void begin_batch(bool had_failure);
    // It is over: neither running nor silent; its failure flag stays.
    void end_batch();
    // Which batch is in hand: each begin and end counts one, so a caller that
    // waited on a box knows whether the batch it drove was given up meanwhile.
    quint64 batch_number() const { return batch_number_; }

    // ---- the workers ----
    // A card's worker, made and not yet started: it stays listed until its
    // thread's end is filed, also after Stop. What it reports reaches the
    // worker_… signals while its card is the running card (and not gone);
    // its thread's end reaches worker_ended.
    WorkerRunPtr watch_worker(const QueuedCardPtr& card, mix::MixWorker* worker, Json launched_cache);
    // Lists a worker without following it.
    void add_worker(QObject* worker) { workers_.append({worker, nullptr}); }
    // Its thread's end is being filed: false when it was not listed (filed
    // already), and nothing more is to be done for it.
    bool drop_worker(const QObject* worker);
    bool has_workers() const { return !workers_.isEmpty(); }
    // Started, and its end not yet filed.
    bool worker_live(const QObject* worker) const;
    // The cards whose worker is listed, in start order (a worker listed
    // without a card has none here).
    QList<QueuedCardPtr> live_cards() const;
    // A listed worker runs a card that shows on this editor.
    bool runs_on(const QObject* editor) const;
    // A card runs, a batch is in hand or a worker's end is still to be filed.
    bool busy() const { return bool(running_) || batch_mode_ || !workers_.isEmpty(); }

    // ---- a run being prepared, and the boxes before a run ----
    // A card run alone is being prepared (card_prep.h keeps it).
    bool preparing() const { return preparing_; }
    void set_preparing(bool on) { preparing_ = on; }
    // Busy, or a card run alone is being prepared: every other request of a
    // run is refused (the operator's) or waits (a timed one).
    bool occupied() const { return busy() || preparing_; }
    // A box of the run side is open before a worker starts (a question, a
    // folder check): nothing runs while the operator reads it (QuestionScope).
    void question_opened() { ++asking_; }
    void question_closed() { asking_ = asking_ > 0 ? asking_ - 1 : 0; }
    bool asking() const { return asking_ > 0; }
    // What a timed plan that falls due does now: starts (nothing is in
    // hand); waits in the line of timed batches (a worker runs, or a run is
    // prepared or started with no box open); or goes first (only a box before
    // a run holds the window: what that box asks about is given up, give_way).
    enum class TimedStart { now, wait, go_first };
    TimedStart timed_start() const;
    // A timed plan goes first: the batch in hand is over, its cards still to
    // start and the card being started (it has no worker) are handed back
    // for the window to mark; the waiting timed batches stay (see give_way
    // under Stop).

    // ---- the end of a card's run ----
    // The card's worker has ended: the card is no longer the running card
    // (another card that runs meanwhile stays).
    void release(const QueuedCardPtr& card);
    // What follows once the window has filed the card's end: in a batch the
    // next card (next_card_due, which the window takes after its event loop
    // turns); outside one, once no worker is left to file, the end of the run
    // (run_over).
    void card_end_filed();

    // ---- Stop ----
    // What Stop took out of the queue, for the window to mark.
    struct Stopped {
        QList<QueuedCardPtr> queued;  // the cards still to start
        QueuedCardPtr running;        // the card that ran
    };
    // Stops everything in hand: the waiting timed batches go (with their log
    // line), every listed worker is told to cancel at once (its thread's end
    // is still filed), no further card starts, no card is running, the batch
    // is over and the request in hand is no longer a timed one.
    Stopped stop();
    // A timed plan goes first (timed_start): no worker runs; the batch in
    // hand is over and what it held is handed back, without Stop's cancel.
    Stopped give_way();

    // ---- timed batches that fall due while a run is busy ----
    // Queues a request behind the others; none (and nothing queued) when
    // PENDING_MAX already wait, else how many wait now. Writes the log line
    // of either outcome.
    std::optional<int> offer_timed(const std::optional<QString>& scope, const std::optional<QString>& group,
                                   const std::optional<QString>& block);
    // The oldest waiting batch, taken out of the line, with its log line;
    // none when nothing waits.
    std::optional<PendingBatch> take_timed();
    // Drops every waiting batch (Stop), with its log line when any waited.
    void cancel_timed();
    bool has_timed() const { return !timed_.isEmpty(); }
    // The line itself, oldest first; the timed runs add what falls due while
    // a run is busy straight to it.
    QList<PendingBatch>& timed() { return timed_; }
    const QList<PendingBatch>& timed() const { return timed_; }

    // ---- disks a batch found full ----
    // A card of the batch stopped on a disk that no further output can be
    // written to (full, or read-only): cards whose output lies on the same
    // disk are not started. Cleared when a batch begins.
    void note_full_disk(const mix::BatchStop& stop);
    // The stop of the full disk whose mount point is `mount`; none when the
    // batch found that disk usable.
    std::optional<mix::BatchStop> full_disk(const QString& mount) const;
    const QList<mix::BatchStop>& full_disks() const { return full_disks_; }
    // A card of the batch stopped for records that could not be written: the
    // program folder is every card's, so the next card starts only once a
    // retry at its start writes them (records_went_in). Other stops are
    // ignored. Cleared when a batch begins.
    void note_records(const mix::BatchStop& stop);
    void records_went_in() { records_stop_ = {}; }
    // A card held back for them, with the stop its retry met.
    void held_for_records(const mix::BatchStop& stop);
    // The records stop that still holds (Kind::none when none does), and
    // how many cards it held back in this batch.
    const mix::BatchStop& records_stop() const { return records_stop_; }
    int records_held() const { return records_held_; }

    // ---- what the batch's cards went without ----
    // A card of the batch went without an input its card asks for: the
    // batch's end names it. Cleared when a batch begins.
    void note_went_without(const CardWentWithout& card) { went_without_.append(card); }
    const QList<CardWentWithout>& went_without() const { return went_without_; }

    // ---- the outputs line's counts, from the start of the latest run ----
    void reset_counts();
    void count_ok(int outputs);
    void count_failure(int n = 1);
    int ok_count() const { return ok_; }
    int failure_count() const { return failed_; }

    // ---- the run clock ----
    // Starts it at `now` (seconds since the epoch) with no status line; false
    // when it runs already, which keeps its start.
    bool start_clock(double now);
    void stop_clock();
    bool clock_running() const { return t0_ != 0.0; }
    // The worker's latest status line, shown after the time.
    void set_clock_status(const QString& line) { last_status_ = line; }
    // The notice line while the clock runs ("⏳ 运行中 mm:ss · status");
    // none while it is stopped.
    std::optional<QString> clock_text(double now) const;

Q_SIGNALS:
    // The outputs line's counts changed (or were reset).
    void counts_changed();
    void next_card_due();
    void run_over();
    // A watched worker's reports about the running card.
    void worker_progress(const ovx::QueuedCardPtr& card, long long done, long long target);
    void worker_status(const ovx::QueuedCardPtr& card, const QString& line);
    void worker_spec_report(const ovx::QueuedCardPtr& card, const ovx::Json& report);
    void worker_outputs_failed(const ovx::QueuedCardPtr& card, const ovx::mix::OutputTally& tally);
    void worker_went_without(const ovx::QueuedCardPtr& card, const ovx::mix::WentWithout& lost);
    void worker_batch_stopped(const ovx::QueuedCardPtr& card, const ovx::mix::BatchStop& stop);
    void worker_folder_used_up(const ovx::QueuedCardPtr& card);
    // A watched worker's thread has ended, after everything it reported.
    void worker_ended(const ovx::WorkerRunPtr& run);

private:
    // A listed worker and the card it runs (none: listed without one).
    struct Listed {
        QPointer<QObject> worker;
        QueuedCardPtr card;
    };
    QList<QueuedCardPtr> cards_;
    QueuedCardPtr running_;
    QList<Listed> workers_;
    bool batch_mode_ = false;
    quint64 batch_number_ = 0;
    bool batch_silent_ = false;
    bool batch_had_failure_ = false;
    bool auto_silent_ = false;
    bool preparing_ = false;
    int asking_ = 0;
    QList<PendingBatch> timed_;
    QList<mix::BatchStop> full_disks_;
    mix::BatchStop records_stop_;
    int records_held_ = 0;
    QList<CardWentWithout> went_without_;
    int ok_ = 0;
    int failed_ = 0;
    double t0_ = 0.0;  // 0 while stopped
    QString last_status_;
};

}  // namespace ovx
