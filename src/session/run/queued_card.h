#pragma once
// One card of a batch run, from the moment the run of all cards assembles the
// batch until the card's run has ended: its working copy, its stored record,
// its output root and what its launch and its worker leave on it. What the
// card shows (lock, status, progress, running look) is the widget side's
// (ui/run/batch_card.h overrides the four calls); a card without a view shows
// nothing and nothing fails.
//
// Queued cards are compared by identity: they are held by pointer and cannot
// be copied, so two cards made from the same record are two cards.
//
// UI thread only, except `bad_files`, which the launch fills under its own lock.

#include "common/json.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "engine/model/card.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

namespace ovx {

class QueuedCard {
public:
    QueuedCard(Json data, model::CardRecordPtr storage, QString output_root);
    virtual ~QueuedCard();
    QueuedCard(const QueuedCard&) = delete;
    QueuedCard& operator=(const QueuedCard&) = delete;

    Json data;                      // this batch's working copy of the card's record
    model::CardRecordPtr storage;   // the card's stored record itself (shared with its editor or entry)
    QString output_root;            // resolved when the batch was assembled
    QPointer<QObject> worker;       // the worker running the card, while it runs
    double started_at = 0.0;        // seconds since the epoch; set at launch
    QString output;                 // this run's dated output folder; set at launch
    QList<QPair<QString, QString>> bad_files;  // (path, reason) the worker found unusable
    Json spec_report = Json::object();         // the worker's source report
    mix::OutputTally tally;                    // the run's failed outputs so far

    // The editor the card's state shows on now (an identity); none when it
    // has no view or that is not built or gone.
    virtual QObject* view_object() const { return nullptr; }
    virtual void set_locked(bool locked) { (void)locked; }
    virtual void set_status(const QString& message, const std::optional<QString>& color = std::nullopt)
    {
        (void)message;
        (void)color;
    }
    // "completed/total" while the card runs.
    virtual void set_progress(long long completed, long long total)
    {
        (void)completed;
        (void)total;
    }
    // The running look; off also drops the progress.
    virtual void set_running(bool running) { (void)running; }
};

using QueuedCardPtr = std::shared_ptr<QueuedCard>;

// The card that runs: a queued card in a batch, the card's editor in a run of
// one card. Set until the run has ended, even when the editor is destroyed
// meanwhile (then editor() is none but the card still counts as running). An
// editor is an identity here; the widget side casts it.
class RunCard {
public:
    RunCard() = default;
    RunCard(QueuedCardPtr card);      // NOLINT: a queued card is a running card
    RunCard(std::nullptr_t) {}        // NOLINT: no card
    RunCard(QObject* editor);         // NOLINT: so is an editor (compared by identity)
    explicit operator bool() const { return bool(batch_) || id_ != nullptr; }
    bool is(const QueuedCard* card) const { return card && batch_.get() == card; }
    bool is(const QObject* editor) const;
    // The same card (by identity).
    bool operator==(const RunCard& o) const { return batch_ == o.batch_ && id_ == o.id_; }
    const QueuedCardPtr& batch() const { return batch_; }
    // The running editor while it exists (none for a queued card).
    QObject* editor() const;
    // The card's state shows on this editor: the running editor itself, or a
    // running queued card's current view.
    bool shows_on(const QObject* editor) const;

private:
    QueuedCardPtr batch_;
    QPointer<QObject> editor_;
    const void* id_ = nullptr;
};

}  // namespace ovx
