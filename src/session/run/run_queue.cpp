// The run side's widget-free state: the batch in hand, waiting timed batches, counts, clock.
#include "session/run/run_queue.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "session/run/run_texts.h"

#include <cerrno>

namespace ovx {

namespace {

// Holds the run side's state and reports changes through signals and returned values. A card
// leaves the line through take_next_card, and watch_worker lists its worker and forwards its
// reports while the card is still running_. The worker stays listed until drop_worker, which has
// to come before card_end_filed, because outside a batch run_over is sent only once the list is
// empty. Timed batches wait in timed_, and timed_start tells whether one may start, must wait or
// goes first through give_way.
QString repr_opt(const std::optional<QString>& s)
{
    return s ? textform::repr(*s) : QStringLiteral("None");
}

}  // namespace

// ---- the batch in hand ----

QueuedCardPtr RunQueue::take_next_card()
{
    return cards_.isEmpty() ? QueuedCardPtr() : cards_.takeFirst();
}

bool RunQueue::holds(const QObject* editor) const
{
    // A card whose view object is null would otherwise match a null editor in the loop below.
    if (!editor)
        return false;
    if (running_on(editor))
        return true;
    for (const QueuedCardPtr& c : cards_)
        if (c->view_object() == editor)
            return true;
    return false;
}

// Copies auto_silent_ once, so a later change to that flag does not alter a batch already under
// way. The cards and the output counts are not touched here; the caller sets those separately.
void RunQueue::begin_batch(bool had_failure)
{
    full_disks_.clear();
    records_stop_ = {};
    records_held_ = 0;
    went_without_.clear();
    batch_mode_ = true;
    ++batch_number_;
    batch_silent_ = auto_silent_;
    batch_had_failure_ = had_failure;
}

void RunQueue::note_full_disk(const mix::BatchStop& stop)
{
    // A folder without permission is that folder's; a full or read-only disk
    // is every folder on it.
    const bool whole_disk = stop.kind == mix::BatchStop::Kind::disk_full ||
                            (stop.kind == mix::BatchStop::Kind::unwritable && stop.err == EROFS);
    // full_disk never matches an empty mount, so such a stop could not hold back a card and would
    // be added again on each report. The first stop noted for a mount is the one kept.
    if (!whole_disk || stop.mount.isEmpty() || full_disk(stop.mount))
        return;
    full_disks_.append(stop);
}

void RunQueue::note_records(const mix::BatchStop& stop)
{
    if (stop.kind == mix::BatchStop::Kind::records_unwritable)
        records_stop_ = stop;
}

// The stop replaces the earlier one only if it is a records stop, but the count rises on every
// call, so call this once per card held back.
void RunQueue::held_for_records(const mix::BatchStop& stop)
{
    note_records(stop);
    ++records_held_;
}

std::optional<mix::BatchStop> RunQueue::full_disk(const QString& mount) const
{
    for (const mix::BatchStop& s : full_disks_)
        if (!mount.isEmpty() && s.mount == mount)
            return s;
    return std::nullopt;
}

// Safe to repeat: if begin_batch moved the number from 4 to 5, the first end makes it 6 and a
// second end leaves it at 6. The disk, records and went-without notes stay readable until the next
// begin_batch.
void RunQueue::end_batch()
{
    if (batch_mode_)
        ++batch_number_;
    batch_mode_ = false;
    batch_silent_ = false;
}

// ---- the end of a card's run ----

void RunQueue::release(const QueuedCardPtr& card)
{
    // Stop may already have emptied running_, or another card may have taken its place; neither is
    // disturbed by a late end.
    if (running_ == card)
        running_.reset();
}

// In a batch the signal is sent even when cards_ is empty, so its receiver must notice that no
// card is left and call end_batch.
void RunQueue::card_end_filed()
{
    if (batch_mode_)
        Q_EMIT next_card_due();
    else if (workers_.isEmpty())
        Q_EMIT run_over();
}

// ---- the workers ----

void WorkerRun::set_result(const std::optional<QStringList>& r, const std::optional<QString>& e)
{
    // If batch_finished has stored its outputs and an error follows, the outputs stand and error
    // stays empty. An error that comes first leaves results empty, so read error to tell it from a
    // run with no outputs.
    if (has_result)
        return;
    has_result = true;
    results = r.value_or(QStringList());
    error = e;
}

// Call this before the thread starts, or early reports are lost. The lambdas share the WorkerRun,
// which keeps it alive as long as the connections. With this queue as context object, what the
// worker emits from its own thread is delivered in the queue's thread.
WorkerRunPtr RunQueue::watch_worker(const QueuedCardPtr& card, mix::MixWorker* worker, Json launched_cache)
{
    auto run = std::make_shared<WorkerRun>();
    run->card = card;
    run->worker = worker;
    run->launched_cache = std::move(launched_cache);
    // Reports reach the card only while it is still the running card and
    // has somewhere to show them (a card alone whose editor went has not).
    auto active = [this, run] { return running_ == run->card && !run->card->gone(); };
    connect(worker, &mix::MixWorker::progress, this, [this, run, active](int done, int target) {
        if (active())
            Q_EMIT worker_progress(run->card, done, target);
    });
    connect(worker, &mix::MixWorker::status, this, [this, run, active](const QString& line) {
        if (active())
            Q_EMIT worker_status(run->card, line);
    });
    connect(worker, &mix::MixWorker::spec_report, this, [this, run, active](const Json& rep) {
        if (active())
            Q_EMIT worker_spec_report(run->card, rep);
    });
    connect(worker, &mix::MixWorker::outputs_failed, this, [this, run, active](const mix::OutputTally& tally) {
        if (active())
            Q_EMIT worker_outputs_failed(run->card, tally);
    });
    connect(worker, &mix::MixWorker::went_without, this, [this, run, active](const mix::WentWithout& lost) {
        if (active())
            Q_EMIT worker_went_without(run->card, lost);
    });
    connect(worker, &mix::MixWorker::batch_stopped, this, [this, run, active](const mix::BatchStop& stop) {
        if (active())
            Q_EMIT worker_batch_stopped(run->card, stop);
    });
    connect(worker, &mix::MixWorker::folder_used_up, this, [this, run, active] {
        if (active())
            Q_EMIT worker_folder_used_up(run->card);
    });
    // Results are stored without the active() test, so worker_ended still carries what a card
    // produced after Stop has cleared running_.
    connect(worker, &mix::MixWorker::batch_finished, this,
            [run](const QStringList& outputs) { run->set_result(outputs, std::nullopt); });
    connect(worker, &mix::MixWorker::error, this, [run](const QString& reason) { run->set_result(std::nullopt, reason); });
    // The thread's own end, after everything the worker emitted.
    connect(worker, &QThread::finished, this, [this, run] { Q_EMIT worker_ended(run); });
    workers_.append({worker, card});
    return run;
}

bool RunQueue::drop_worker(const QObject* worker)
{
    // The worker object must still exist at this point. Once it is deleted its QPointer reads
    // null, no entry matches, and the leftover entry keeps busy() true.
    for (qsizetype i = 0; i < workers_.size(); ++i)
        if (workers_[i].worker && workers_[i].worker.data() == worker) {
            workers_.removeAt(i);
            return true;
        }
    return false;
}

bool RunQueue::worker_live(const QObject* worker) const
{
    // An entry whose worker was deleted also reads null and would match a null argument.
    if (!worker)
        return false;
    for (const Listed& l : workers_)
        if (l.worker.data() == worker)
            return true;
    return false;
}

QList<QueuedCardPtr> RunQueue::live_cards() const
{
    QList<QueuedCardPtr> out;
    for (const Listed& l : workers_)
        if (l.card)
            out << l.card;
    return out;
}

// Unlike running_on, this looks at the listed workers, so an editor still counts after Stop while
// its card's worker is winding down.
bool RunQueue::runs_on(const QObject* editor) const
{
    if (!editor)
        return false;
    for (const Listed& l : workers_)
        if (l.card && l.card->view_object() == editor)
            return true;
    return false;
}

// ---- Stop ----

RunQueue::Stopped RunQueue::stop()
{
    Stopped taken;
    quietly([&] { cancel_timed(); });
    for (const Listed& l : std::as_const(workers_))
        quietly([&] {
            // add_worker accepts any QObject and a listed worker may be gone; the cast gives null
            // in both cases and the entry is skipped.
            if (auto* mw = qobject_cast<mix::MixWorker*>(l.worker.data()))
                mw->force_cancel();
        });
    // The members are emptied before the cards are handed back, so nothing can start from the old
    // line. workers_ is left alone, which keeps busy() true until each thread's end is filed.
    taken.queued = std::exchange(cards_, {});
    taken.running = std::exchange(running_, nullptr);
    end_batch();
    auto_silent_ = false;
    return taken;
}

// Leaves timed_ and auto_silent_ as they are, unlike stop. If a batch was on, its number moves,
// which is how a caller waiting on a box learns that its batch was given up.
RunQueue::Stopped RunQueue::give_way()
{
    Stopped taken;
    taken.queued = std::exchange(cards_, {});
    taken.running = std::exchange(running_, nullptr);
    end_batch();
    return taken;
}

// ---- a run being prepared, and the boxes before a run ----

QuestionScope::QuestionScope(RunQueue& queue) : queue_(queue)
{
    // The boxes are counted, so with two open asking() stays true until both have closed. The
    // queue must outlive the scope, which holds a reference to it.
    queue_.question_opened();
}

QuestionScope::~QuestionScope()
{
    queue_.question_closed();
}

RunQueue::TimedStart RunQueue::timed_start() const
{
    // Tested before asking(): with a box open while a worker is listed, going first would take
    // away a card that is still running.
    if (!workers_.isEmpty())
        return TimedStart::wait;  // a run is under way until its worker's end is filed
    if (!occupied())
        return TimedStart::now;
    return asking() ? TimedStart::go_first : TimedStart::wait;
}

// ---- waiting batches ----

PendingBatch pending_batch_of(const std::optional<QString>& scope, const std::optional<QString>& group,
                              const std::optional<QString>& block)
{
    // None is stored as null, not as empty text, so pending_value can give none back.
    auto v = [](const std::optional<QString>& s) { return s ? Json(u8(*s)) : Json(nullptr); };
    return Json{{"scope", v(scope)}, {"group", v(group)}, {"block", v(block)}};
}

std::optional<QString> pending_value(const PendingBatch& p, const char* key)
{
    const Json& v = member(p, key);
    if (v.is_null())
        return std::nullopt;
    return mix::text_of(v);
}

std::optional<QString> pending_scope(const PendingBatch& p)
{
    // The key's presence decides, not its value: a null scope beside a mode of "qing" gives none,
    // not "qing".
    if (p.is_object() && p.contains("scope"))
        return pending_value(p, "scope");
    const std::optional<QString> mode = pending_value(p, "mode");
    if (!mode || mode->isEmpty())
        return std::nullopt;
    return mode;
}

std::optional<int> RunQueue::offer_timed(const std::optional<QString>& scope, const std::optional<QString>& group,
                                         const std::optional<QString>& block)
{
    // With four waiting, the fifth is accepted and 5 is returned; the next is refused. timed()
    // lets others append without this limit, so the size may already exceed it. The log text
    // spells out the 5 and must change along with PENDING_MAX.
    if (timed_.size() >= PENDING_MAX) {
        ui_log(QStringLiteral("run_all: 定时批次排队已满 5 个，丢弃本次（scope=%1 group=%2）")
                   .arg(repr_opt(scope), repr_opt(group)));
        return std::nullopt;
    }
    timed_.append(pending_batch_of(scope, group, block));
    ui_log(QStringLiteral("run_all: 定时批次排队（当前批还在跑，结束后自动开始；队列 %1 个）").arg(timed_.size()));
    return int(timed_.size());
}

std::optional<PendingBatch> RunQueue::take_timed()
{
    if (timed_.isEmpty())
        return std::nullopt;
    PendingBatch entry = timed_.takeFirst();
    // Logged after the entry is taken out, so the number shown counts only those still waiting.
    ui_log(QStringLiteral("run_all: 开始排队中的定时批次 group=%1（还剩 %2 个等待）")
               .arg(repr_of(member(entry, "group")))
               .arg(timed_.size()));
    return entry;
}

void RunQueue::cancel_timed()
{
    if (timed_.isEmpty())
        return;
    ui_log(QStringLiteral("stop_all: 取消 %1 个排队中的定时批次").arg(timed_.size()));
    timed_.clear();
}

// ---- counts ----

void RunQueue::reset_counts()
{
    ok_ = 0;
    failed_ = 0;
    Q_EMIT counts_changed();
}

void RunQueue::count_ok(int outputs)
{
    ok_ += outputs;
    Q_EMIT counts_changed();
}

void RunQueue::count_failure(int n)
{
    failed_ += n;
    Q_EMIT counts_changed();
}

// ---- clock ----

bool RunQueue::start_clock(double now)
{
    // Zero in t0_ means stopped, so `now` must not be 0. A second start keeps the first start time
    // and the current status line.
    if (t0_ != 0.0)
        return false;
    t0_ = now;
    last_status_.clear();
    return true;
}

void RunQueue::stop_clock()
{
    // The last status line stays behind, but clock_text returns none while stopped and the next
    // start_clock clears it.
    t0_ = 0.0;
}

std::optional<QString> RunQueue::clock_text(double now) const
{
    if (t0_ == 0.0)
        return std::nullopt;
    return run_clock_text(now, t0_, last_status_);
}

}  // namespace ovx
