#pragma once
// A card's run on the widget side: how a card of a batch and a card run
// alone show what their run does. What a running card holds without widgets,
// and the one road of its launch and end, are session/run's (queued_card.h,
// card_run.h); its working copy for a batch is made by session/run/batch_copy,
// waiting timed batches are the run queue's (session/run/run_queue.h).
//
// A card shows in two places: its side-list entry, which every listed card
// has, and its editor, which the window builds only when the card is first
// selected and may drop and rebuild during a batch. A batch card keeps the
// entry and finds the editor through it on every call; what it shows (lock,
// status, progress) it leaves on the entry as well, so an editor built later
// takes it over. A card run alone shows on the editor whose run button
// started it (an editor that runs is never dropped), and its entry follows
// the editor at the end. Every operation runs on the UI thread and skips
// widgets that are gone.
//
// Cards are compared by identity: they are held by pointer and cannot be
// copied, so two cards made from the same record are two cards.

#include "common/json.h"
#include "session/run/batch_copy.h"
#include "session/run/queued_card.h"
#include "session/run/run_queue.h"
#include "ui/cards/card_module.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace ovx {

class CardListItem;
class CardWidget;

struct BatchCard : QueuedCard {
    BatchCard(Json data, CardPtr storage, QString output_root, CardListItem* item = nullptr,
              CardWidget* editor = nullptr);

    QPointer<CardListItem> item;  // the card's side-list entry
    QPointer<CardWidget> editor;  // the card's editor, only for a card without entry

    // The editor the card's state shows on now: the entry's current editor,
    // or (without entry) `editor`; none when that is not built or gone.
    CardWidget* view() const;
    QObject* view_object() const override;
    // The entry first (its batch lock, its delete button), then the editor.
    void set_locked(bool locked) override;
    // The entry keeps the message and shows it unless it shows progress; the
    // editor shows it at once.
    void set_status(const QString& message, const std::optional<QString>& color = std::nullopt) override;
    // "completed/total" on the entry (its thin bar) and the editor's bar.
    void set_progress(long long completed, long long total) override;
    // The entry's running look; off also drops its progress and hides the
    // editor's bar.
    void set_running(bool running) override;
    // Not running any more, then the message.
    void show_stopped(const QString& message) override;
    // Not running any more, then the status; the tip on the editor.
    void show_end(const QString& status, const QString& color, const std::optional<QString>& tip) override;
    // The editor's use counts, output count and history.
    void refresh_after_end() override;
    void exclusions_changed() override;
    void after_run() override;
};

// A card run alone: a batch of one whose view is its editor.
struct SingleCard : QueuedCard {
    SingleCard(Json data, CardPtr storage, QString output_root, CardWidget* editor, CardListItem* item = nullptr);

    QPointer<CardWidget> editor;  // the editor whose run button started the run
    QPointer<CardListItem> item;  // its side-list entry, when it has one
    double prog_last = 0.0;       // wall-clock seconds of the last progress shown

    CardWidget* view() const;
    QObject* view_object() const override;
    bool gone() const override;
    void set_locked(bool locked) override;
    // The editor's status line.
    void set_status(const QString& message, const std::optional<QString>& color = std::nullopt) override;
    // At most every 0.12 s (the completing report always shows): the editor's
    // bar, the entry's progress text and running look; every third output
    // and the last one recount the card's output folder.
    void set_progress(long long completed, long long total) override;
    // The running look comes with the first progress and goes at the end.
    void set_running(bool) override {}
    // The editor and the entry show the message; the entry's running look
    // and the editor's bar go.
    void show_stopped(const QString& message) override;
    // The tip, then the editor's status line.
    void show_end(const QString& status, const QString& color, const std::optional<QString>& tip) override;
    // The entry follows the editor and drops its running look; the editor's
    // bar shows what was made.
    void end_shown(long long made) override;
    // The editor's output count, use counts and history; its bar goes.
    void refresh_after_end() override;
    void exclusions_changed() override;
    void after_run() override;
};

using BatchCardPtr = std::shared_ptr<BatchCard>;
// The cards of one batch, in batch order. While its pre-check runs, the very
// list (compared by identity) is the window's token of that preparation.
using BatchList = std::vector<BatchCardPtr>;

// The editor a queued card's state shows on now (see BatchCard::view).
CardWidget* view_of(const QueuedCard& card);

// The entry takes over the editor's name, switch and status ("关" for a
// card switched off).
void entry_follows(CardListItem* item, CardWidget* editor);

}  // namespace ovx
