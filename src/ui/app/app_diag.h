#pragma once
// The diagnostics package's view of the window (app_diag.cpp).

#include "modules/diag/diag.h"
#include "modules/diag/snapshot.h"

#include <functional>
#include <optional>

namespace ovx {

class HalvaneApp;

// What the diagnostics package reads of the window, copied now on the UI
// thread: the built editors in card_widgets order (enable box, record after
// get_params()), the side list's records and the normalisation page's rows.
// Hand it to diag::build_report_async.
diag::DiagSnapshot diag_snapshot(HalvaneApp& app);

// How the window starts a package: diag::build_report_async or a stand-in.
using DiagBuilder = std::function<void(std::optional<diag::DiagSnapshot>, diag::ProgressFn, diag::DoneFn)>;

// Points the package's version section at the account client: its API
// address, the service's base address and GET "/version" (the package's own
// time-out per attempt). Called once at start.
void install_diag_hooks();

}  // namespace ovx
