#pragma once
// Termination requests from the system (SIGTERM at logout or shutdown, SIGINT,
// SIGHUP) end the program through its normal exit path instead of dropping the
// pending records.

#include <functional>

namespace ovx {

// Calls `on_request` on the UI thread once one of the signals arrives. Call
// once, after the application object exists.
void install_termination_handler(std::function<void()> on_request);

// What a termination request does: lets the window write its pending cards
// save and mark itself closing (`window_farewell`, empty when there is no
// window yet), ends the registered children and ends every running event loop
// (a modal box's too) without asking the window: a close event here would
// bring up the close prompt and leave the program running.
void end_on_termination_request(const std::function<void()>& window_farewell = {});

}  // namespace ovx
