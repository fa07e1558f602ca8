#pragma once
// One ffprobe run for the clip probes: hidden, below-normal priority, inside a
// probe slot, registered so that Stop and Quit kill it with its tree.

#include "config/run_tool.h"

#include <QStringList>

namespace ovx::dedup::probe_detail {

enum class RunKind { Probe, KeyFrame, PacketCount, Ends };

enum class AbortRule {
    // Give up when the abort flag is raised while the run goes on. A flag that
    // was already set when the run started does not stop it: the flag stays set
    // after a Stop until the next batch, and the card editor, the previews and
    // the normalisation probe outside any batch meanwhile.
    OnRise,
    // Give up whenever the flag is set (batch-only work).
    Always,
};

// Runs FFPROBE with `args` (file arguments already passed through media_arg).
RunResult run_ffprobe(RunKind kind, const QStringList& args, int timeout_ms, AbortRule rule);

// How many runs of that kind have started since the program began.
long long runs_started(RunKind kind);

// A run that Stop ended (the abort rule fired, or the run was killed by SIGKILL
// from the registry).
bool stopped(const RunResult& r);
// Throws the probe's ProbeRunError for a run that did not reach its end (not
// started, past its time-out, stopped).
void require_run_ended(const RunResult& r);

// Output text read as UTF-8, undecodable bytes replaced (U+FFFD).
QString decode(const QByteArray& bytes);

}  // namespace ovx::dedup::probe_detail
