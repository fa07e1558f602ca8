#pragma once
// One card of a batch run on the widget side. What a batch card holds without
// widgets, and the card that runs, are session/run/queued_card.h's; its
// working copy is made by session/run/batch_copy, waiting timed batches are
// the run queue's (session/run/run_queue.h).
//
// A card shows in two places: its side-list entry, which every listed card
// has, and its editor, which the window builds only when the card is first
// selected and may drop and rebuild during a batch. A batch card keeps the
// entry and finds the editor through it on every call; what it shows (lock,
// status, progress) it leaves on the entry as well, so an editor built later
// takes it over. Every operation runs on the UI thread and skips widgets that
// are gone.
//
// Batch cards are compared by identity: they are held by pointer and cannot
// be copied, so two cards made from the same record are two cards.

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
};

using BatchCardPtr = std::shared_ptr<BatchCard>;
// The cards of one batch, in batch order. While its pre-check runs, the very
// list (compared by identity) is the window's token of that preparation.
using BatchList = std::vector<BatchCardPtr>;

// The running card's editor while it exists (none for a batch card). The
// card that runs is session/run/queued_card.h's RunCard.
CardWidget* editor_of(const RunCard& card);
// The editor a queued card's state shows on now (see BatchCard::view).
CardWidget* view_of(const QueuedCard& card);

}  // namespace ovx
