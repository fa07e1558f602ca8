#pragma once
// The diagnostics package's view of the window (app_diag.cpp).

#include "modules/diag/snapshot.h"

namespace ovx {

class HalvaneApp;

// What the diagnostics package reads of the window, copied now on the UI
// thread: the built editors in card_widgets order (enable box, record after
// get_params()), the side list's records and the normalisation page's rows.
// Hand it to diag::build_report_async.
diag::DiagSnapshot diag_snapshot(HalvaneApp& app);

}  // namespace ovx
