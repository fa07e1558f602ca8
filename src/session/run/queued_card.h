#pragma once
// One card's run, from the moment it is queued until its run has ended: its
// working copy, its stored record, its output root (resolved once, when it
// was queued) and what its launch and its worker leave on it. A card runs in
// one of two ways: alone, from its editor's run button (a batch of one), or
// as a card of a run of all cards; both are this one record, launched and
// ended by the one road of card_run.h.
//
// What the card shows (lock, status, progress, running look, its end) is
// the widget side's: ui/run/batch_card.h overrides the calls for a card of a
// batch and for a card run alone. A card without a view shows nothing and
// nothing fails.
//
// Queued cards are compared by identity: they are held by pointer and cannot
// be copied, so two cards made from the same record are two cards.
//
// UI thread only, except `found_bad`, which the worker's threads fill while it
// runs; its end moves what they found into `bad_files` (card_run.cpp).

#include "common/json.h"
#include "engine/mix_engine/worker/batch_stop.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "engine/model/card.h"
#include "platform/file_stamp.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace ovx {

class QueuedCard {
public:
    // How the card came to run: its own run button, or a run of all cards.
    // The two say different things at the end (card_end.h).
    enum class Kind { alone, batch };

    QueuedCard(Json data, model::CardRecordPtr storage, QString output_root, Kind kind = Kind::batch);
    virtual ~QueuedCard();
    QueuedCard(const QueuedCard&) = delete;
    QueuedCard& operator=(const QueuedCard&) = delete;

    Json data;                      // this run's working copy of the card's record
    model::CardRecordPtr storage;   // the card's stored record itself (shared with its editor or entry)
    QString output_root;            // resolved when the card was queued
    const Kind kind;
    QPointer<QObject> worker;       // the worker running the card, while it runs
    double started_at = 0.0;        // seconds since the epoch; set at launch (0: never stamped)
    QString output;                 // this run's dated output folder; set at launch
    QList<QPair<QString, QString>> bad_files;  // (path, reason) the worker found unusable, in the order found
    // Each of those files as it was when it was judged (path as reported ->
    // stamp); a file that could not be examined has none.
    QHash<QString, platform::FileStamp> bad_stamps;
    // What the worker's threads report while it runs, under its own lock.
    struct FoundBad {
        std::mutex mu;
        QList<QPair<QString, QString>> files;
        QHash<QString, platform::FileStamp> stamps;
    };
    const std::shared_ptr<FoundBad> found_bad = std::make_shared<FoundBad>();
    Json spec_report = Json::object();         // the worker's source report
    mix::OutputTally tally;                    // the run's failed outputs so far
    QList<mix::WentWithout> went_without;      // what its start could not hold: the batch goes without it
    // Why the run ended before its target, when its worker (or, in a batch,
    // a full disk it shares with an earlier card) knows: none otherwise.
    mix::BatchStop stop;
    // The run left its output folder holding every combination of the
    // card's clips (its worker said so at its end).
    bool folder_used_up = false;

    // ---- what the card shows (the widget side overrides these) ----
    // The editor the card's state shows on now (an identity); none when it
    // has no view or that is not built or gone.
    virtual QObject* view_object() const { return nullptr; }
    // A card run alone whose editor was destroyed: there is nothing left to
    // show its end on, so its run is released without one.
    virtual bool gone() const { return false; }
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
    // The running card was stopped: `message` is what it shows.
    virtual void show_stopped(const QString& message) { (void)message; }
    // The end of the run, before its box: the status line and, when there
    // is one, the tool tip.
    virtual void show_end(const QString& status, const QString& color, const std::optional<QString>& tip)
    {
        (void)status;
        (void)color;
        (void)tip;
    }
    // After the end's status (its box, when it has one, comes once the run is
    // released): the running look goes; `made` outputs were made.
    virtual void end_shown(long long made) { (void)made; }
    // What depends on the run's outputs and its history line, read anew.
    virtual void refresh_after_end() {}
    // The card's exclusions grew.
    virtual void exclusions_changed() {}
    // The worker has ended: what the run learned may cover clips the card's
    // last check did not.
    virtual void after_run() {}
};

using QueuedCardPtr = std::shared_ptr<QueuedCard>;

}  // namespace ovx
