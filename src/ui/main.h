#pragma once
// The desktop program's start-up entry.

namespace ovx {

// Runs the start-up sequence, the event loop and the exit path; the process
// ends inside. Returns only when another instance is running (after asking it
// to show its window). Errors of the unguarded steps escape to the caller.
void main(int& argc, char** argv);

// Gives the card editor the normalisation's clip probe, card-cache merge and
// reference fingerprints (NormServices); main does it at start.
void install_norm_services();

}  // namespace ovx
