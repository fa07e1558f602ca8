// Card store and the idle parameter scans.
#include "ui/app/app.h"

#include "ui/app/app_util.h"

#include <QTimer>

namespace ovx {

void HalvaneApp::load_cards()
{
    _loading = true;
    // The card list and its store come with their own part of the window.
    _loading = false;
}

void HalvaneApp::_idle_scan_arm()
{
    if (_idle_timer)
        return;
    _idle_timer = new QTimer(this);
    _idle_timer->setInterval(IDLE_SCAN_TICK);
    connect(_idle_timer, &QTimer::timeout, this, guarded_slot("_idle_scan_tick", [this] { _idle_scan_tick(); }));
    _idle_timer->start();
}

void HalvaneApp::_idle_scan_tick()
{
    quietly([this] { _flush_cards(); });
    // Parameter scans of idle cards join once cards carry parameter caches.
}

void HalvaneApp::_flush_cards()
{
    ++_flush_cards_calls;
    quietly([this] {
        if (_save_timer && _save_timer->isActive())
            _save_timer->stop();  // the cards writer lands with the card store
    });
}

}  // namespace ovx
