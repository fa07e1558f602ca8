#pragma once
// Termination requests from the system (SIGTERM at logout or shutdown, SIGINT,
// SIGHUP) end the program through its normal exit path instead of dropping the
// pending records, at every moment after main starts: the handler is the first
// thing main installs, before anything is written, and it only notes the
// request. Before the application object exists main looks for the note at
// its steps; afterwards the note reaches the UI thread through its event loop.

#include <functional>

namespace ovx {

// Installs the handler of SIGTERM, SIGINT and SIGHUP; from here on none of them
// ends the process by itself. Needs no application object; a second call does
// nothing.
void install_termination_handler();

// Whether a request has come since the handler was installed.
bool termination_requested();

// Calls `on_request` on the UI thread, once, when a request arrives, or at the
// event loop's next turn when one came before. Call once the application
// object exists; a later call (a new application object) replaces it.
void on_termination_request(std::function<void()> on_request);

// What a termination request does: lets the window write its pending cards
// save and mark itself closing (`window_farewell`, empty when there is no
// window yet), ends the registered children and ends every running event loop
// (a modal box's too) without asking the window: a close event here would
// bring up the close prompt and leave the program running.
void end_on_termination_request(const std::function<void()>& window_farewell = {});

}  // namespace ovx
