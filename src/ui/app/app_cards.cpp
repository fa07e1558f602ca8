// Card store and the idle parameter scans.
#include "common/threads.h"
#include "ui/app/app.h"

#include <QTimer>

namespace ovx {

void HalvaneApp::load_cards()
{
    st_.cards.loading = true;
    // The card list and its store come with their own part of the window.
    st_.cards.loading = false;
    quietly([this] { _apply_mode_filter(); });
}

void HalvaneApp::_idle_scan_arm()
{
    if (st_.cards.idle_timer)
        return;
    st_.cards.idle_timer = new QTimer(this);
    st_.cards.idle_timer->setInterval(IDLE_SCAN_TICK);
    connect(st_.cards.idle_timer, &QTimer::timeout, this, guarded_slot("_idle_scan_tick", [this] { _idle_scan_tick(); }));
    st_.cards.idle_timer->start();
}

void HalvaneApp::_idle_scan_tick()
{
    quietly([this] { _flush_cards(); });
    // Parameter scans of idle st_.cards.cards join once st_.cards.cards carry parameter caches.
}

void HalvaneApp::_reset_all_used()
{
    // Resetting, undoing and cleaning the clip use counts come with the card store.
}

void HalvaneApp::_undo_all_used() {}

void HalvaneApp::_clean_stale_used() {}

void HalvaneApp::_flush_cards()
{
    ++st_.cards.flush_calls;
    quietly([this] {
        if (st_.cards.save_timer && st_.cards.save_timer->isActive())
            st_.cards.save_timer->stop();  // the st_.cards.cards writer lands with the card store
    });
}

void HalvaneApp::save_cards(bool now)
{
    if (st_.tray.closing || st_.cards.loading)
        return;
    ++st_.cards.save_requests;
    // Writing the cards file comes with the card store: until then the
    // debounce timer runs, and its expiry (or `now`) flushes.
    if (now) {
        _flush_cards();
        return;
    }
    if (!st_.cards.save_timer) {
        st_.cards.save_timer = new QTimer(this);
        st_.cards.save_timer->setSingleShot(true);
        st_.cards.save_timer->setInterval(1200);
        connect(st_.cards.save_timer, &QTimer::timeout, this, guarded_slot("save_cards", [this] { _flush_cards(); }));
    }
    st_.cards.save_timer->start();
}

void HalvaneApp::_on_card_mode_changed(QWidget* /*editor*/, const QString& /*accent*/)
{
    // The card list's entries of this editor take the accent and tag
    // (apply_entry_mode_look, then their frame style) once the entries exist.
    _apply_mode_filter();
}

void HalvaneApp::_card_rows_rebuilt(QWidget* editor)
{
    if (!editor || st_.list.selected_card != editor || !result_panel)
        return;
    // The forced refresh of the effect preview comes with the preview grid.
}

void HalvaneApp::_preview_card(QWidget* /*editor*/)
{
    // The effect preview grid refreshes here once it exists.
}

void HalvaneApp::_trim_materialized_cards(QWidget* /*keep*/)
{
    // Releasing surplus built editors comes with the card store.
}

}  // namespace ovx
