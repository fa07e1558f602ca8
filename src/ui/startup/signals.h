#pragma once
// Termination requests from the system (SIGTERM at logout or shutdown, SIGINT,
// SIGHUP) end the program through its normal exit path instead of dropping the
// pending records.

#include <functional>

namespace ovx {

// Calls `on_request` on the UI thread once one of the signals arrives. Call
// once, after the application object exists.
void install_termination_handler(std::function<void()> on_request);

}  // namespace ovx
