#pragma once
// The desktop program's start-up entry.

namespace ovx {

// Runs the start-up sequence, the event loop and the exit path; the process
// ends inside. Returns only when another instance is running (0, after asking
// it to show its window) or the program folder cannot be locked (1, after
// saying why). Errors of the unguarded steps escape to the caller.
int main(int& argc, char** argv);

// Gives the card editor the normalisation's clip probe, card-cache merge and
// reference fingerprints (NormServices); main does it at start.
void install_norm_services();

// Points the generation client at the account client's service address and
// certificate, and lets logins sync the local credit records; main does it
// before init_paths.
void install_gen_services();

}  // namespace ovx
