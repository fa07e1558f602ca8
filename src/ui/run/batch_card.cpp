// A card's run on its entry and editor: a card of a batch, a card run alone.
#include "ui/run/batch_card.h"

#include "ui/cards/card_editors.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_widget.h"

#include "common/threads.h"

#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <climits>

namespace ovx {

namespace {

// Shared by both kinds of card, so a stopped run has the same colour on the entry and on the
// editor.
const QString WARN = QStringLiteral("#e0a060");

}  // namespace

// ---------------- a card of a batch ----------------

BatchCard::BatchCard(Json data_, CardPtr storage_, QString output_root_, CardListItem* item_, CardWidget* editor_)
    : QueuedCard(std::move(data_), std::move(storage_), std::move(output_root_), Kind::batch),
      item(item_),
      editor(editor_)
{
}

CardWidget* BatchCard::view() const
{
    // A live entry decides alone: while it has no editor the answer is null and the stored
    // `editor` is not tried, so callers must test the result.
    if (item)
        return qobject_cast<CardWidget*>(item->editor());
    return editor.data();
}

QObject* BatchCard::view_object() const
{
    return view();
}

void BatchCard::set_locked(bool locked)
{
    if (item) {
        item->set_batch_locked(locked);
        item->set_delete_enabled(!locked);
    }
    if (CardWidget* w = view())
        w->set_locked(locked);
}

void BatchCard::set_status(const QString& message, const std::optional<QString>& color)
{
    if (item) {
        item->set_cached_status(message);
        item->set_cached_status_color(color);
        // While the entry carries a count, the message goes to the cache only; otherwise a status
        // arriving mid-run would replace a text such as "3/10".
        if (!item->batch_progress())
            item->set_status(message, color);
    }
    if (CardWidget* w = view())
        w->refresh_status(message, color);
}

void BatchCard::set_progress(long long completed, long long total)
{
    const QString text = QStringLiteral("%1/%2").arg(completed).arg(total);
    if (item) {
        // From here until set_running(false) the stored pair makes set_status leave the entry's
        // visible text alone.
        item->set_batch_progress(std::make_pair(completed, total));
        item->set_status(text);
    }
    if (CardWidget* w = view())
        if (QProgressBar* bar = w->progress_bar()) {
            // QProgressBar works in int, and a range of 0 to 0 turns it into a busy indicator. The
            // total is therefore raised to at least 1 and both figures are capped at INT_MAX: 0 of
            // 0 gives the range 0 to 1, while the text still reads "0/0".
            bar->setRange(0, int(std::clamp<long long>(std::max<long long>(total, 1), 1, INT_MAX)));
            bar->setValue(int(std::clamp<long long>(completed, 0, INT_MAX)));
            bar->setFormat(text);
            bar->show();
        }
}

void BatchCard::set_running(bool running)
{
    if (item) {
        item->set_running(running);
        // Dropping the count is what lets the next set_status reach the entry's visible text
        // again.
        if (!running)
            item->set_batch_progress(std::nullopt);
    }
    if (!running)
        if (CardWidget* w = view())
            if (QProgressBar* bar = w->progress_bar())
                bar->hide();
}

void BatchCard::show_stopped(const QString& message)
{
    // Must come before set_status: with the progress still on the entry, the message would be
    // cached but not shown there.
    set_running(false);
    set_status(message, WARN);
}

void BatchCard::show_end(const QString& status, const QString& color, const std::optional<QString>& tip)
{
    // The same order as in show_stopped, for the same reason: the count has to go before the
    // status can show.
    set_running(false);
    set_status(status, color);
    if (tip)
        if (CardWidget* w = view())
            w->setToolTip(*tip);
}

void BatchCard::refresh_after_end()
{
    if (CardWidget* w = view()) {
        w->_refresh_used();
        w->_refresh_out_count(true);
        w->_refresh_history();
        // The capacity row says what the run just left on the card (or took away).
        w->_update_limit();
    }
}

void BatchCard::exclusions_changed()
{
    if (CardWidget* w = view()) {
        w->_sync_excl_btn();
        // The chip counts what a run would take, as the estimate does.
        quietly([w] { w->_recount_same_chip(); });
    }
}

void BatchCard::after_run()
{
    if (CardWidget* w = view())
        w->check_clips_if_uncovered();
}

// ---------------- a card run alone ----------------

SingleCard::SingleCard(Json data_, CardPtr storage_, QString output_root_, CardWidget* editor_, CardListItem* item_)
    : QueuedCard(std::move(data_), std::move(storage_), std::move(output_root_), Kind::alone),
      editor(editor_),
      item(item_)
{
}

CardWidget* SingleCard::view() const
{
    return editor.data();
}

QObject* SingleCard::view_object() const
{
    return editor.data();
}

bool SingleCard::gone() const
{
    // The editor alone decides: a card whose entry is still in the list counts as gone once its
    // editor is destroyed, because the QPointer then reads null.
    return editor.isNull();
}

void SingleCard::set_locked(bool locked)
{
    if (editor)
        editor->set_locked(locked);
}

void SingleCard::set_status(const QString& message, const std::optional<QString>& color)
{
    if (editor)
        editor->refresh_status(message, color);
}

void SingleCard::set_progress(long long done, long long target)
{
    CardWidget* w = editor.data();
    if (!w)
        return;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // After a report shown at 10.00 s, one at 10.05 s with 4 of 9 is dropped, while 9 of 9 passes.
    // Only shown reports move prog_last, so a fast stream still gets through at intervals, and the
    // first one passes because prog_last starts at 0.
    if (now - prog_last < 0.12 && done < target)
        return;
    prog_last = now;
    editors::set_progress(w, done, target);
    // The entry is written to only while this editor is the one it holds; another editor's entry
    // text is not this run's to change.
    if (item && item->editor() == w) {
        item->set_status(QStringLiteral("%1/%2").arg(done).arg(target));
        item->set_running(true);
    }
    // With a target of 7 this recounts at 0, 3, 6 and 7, but only for reports that got past the
    // time check above.
    if (done == target || done % 3 == 0)
        w->_refresh_out_count(true);
}

void SingleCard::show_stopped(const QString& message)
{
    if (editor)
        editor->refresh_status(message, WARN);
    // The entry drops its running look and last progress, the editor its bar.
    if (item && item->editor() == editor.data()) {
        // Two nulls match as well, so an entry without an editor is still reset after the run's
        // own editor has gone.
        item->set_running(false);
        item->set_status(message, WARN);
    }
    if (editor)
        if (QProgressBar* bar = editor->progress_bar())
            bar->hide();
}

void SingleCard::show_end(const QString& status, const QString& color, const std::optional<QString>& tip)
{
    if (!editor)
        return;
    if (tip)
        editor->setToolTip(*tip);
    editor->refresh_status(status, color);
}

void SingleCard::end_shown(long long made)
{
    if (!editor)
        return;
    if (item && item->editor() == editor.data()) {
        // The entry copies the editor's status line here, so the end text has to be on that line
        // already; show_end puts it there.
        entry_follows(item, editor);
        item->set_running(false);
    }
    // QProgressBar ignores a value outside its range, so the figure is cut to the maximum: 12 made
    // with a maximum of 10 sets 10 instead of leaving the bar where it was.
    if (QProgressBar* bar = editor->progress_bar())
        bar->setValue(int(std::min<long long>(made, bar->maximum())));  // made of asked, never full at 0
}

void SingleCard::refresh_after_end()
{
    if (!editor)
        return;
    editor->_refresh_out_count(true);
    editor->_refresh_used();
    editor->_refresh_history();
    // The capacity row says what the run just left on the card (or took away).
    editor->_update_limit();
    // The figure end_shown left on the bar can be seen only until this point.
    if (QProgressBar* bar = editor->progress_bar())
        bar->hide();
}

void SingleCard::exclusions_changed()
{
    if (editor) {
        editor->_sync_excl_btn();
        // The chip counts what a run would take, as the estimate does.
        quietly([this] { editor->_recount_same_chip(); });
    }
}

void SingleCard::after_run()
{
    if (editor)
        editor->check_clips_if_uncovered();
}

// ---------------- helpers ----------------

CardWidget* view_of(const QueuedCard& card)
{
    // Null when the card has no editor now; the cast also gives null for an object of another
    // type.
    return qobject_cast<CardWidget*>(card.view_object());
}

void entry_follows(CardListItem* item, CardWidget* editor)
{
    if (!item || !editor)
        return;
    item->refresh_display_name();
    // An editor without a switch counts as switched on.
    const bool on = editor->enable_box() ? editor->enable_box()->isChecked() : true;
    item->set_enabled(on);
    // The off mark wins over whatever the editor's status line says; a card that is on passes its
    // text without a colour.
    if (!on)
        item->set_status(QStringLiteral("关"), QStringLiteral("#999"));
    else if (QLabel* st = editor->status_label())
        item->set_status(st->text());
}

}  // namespace ovx
