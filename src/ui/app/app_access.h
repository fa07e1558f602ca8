#pragma once
// The window's state blocks for its own tests: the one road into them from
// outside the class. The program itself goes through the window's public face.

#include "ui/app/app.h"

namespace ovx {

struct AppAccess {
    static AppState& state(HalvaneApp& w) { return w.st_; }
    static const AppState& state(const HalvaneApp& w) { return w.st_; }
    // The batch in hand, the timed batches waiting and the run clock.
    static RunQueue& run_queue(HalvaneApp& w) { return w.st_.run.queue; }
    // The road of a card's run: its launch and its end.
    static CardRun& road(HalvaneApp& w) { return *w.road_; }
    // Lets the entry's editor go as the release of built editors does.
    static void drop_editor(HalvaneApp& w, CardListItem* item, QWidget* editor) { w._drop_editor(item, editor); }
};

}  // namespace ovx
