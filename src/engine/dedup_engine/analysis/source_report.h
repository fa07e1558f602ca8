#pragma once
// What the sources of a finished batch were like: sizes, video bit rates,
// durations and missing audio of (a sample of) its published outputs, with
// warnings, and its one-line rendering for the card's status and tool tip.

#include "common/json.h"
#include "engine/dedup_engine/analysis/analysis.h"

#include <QString>
#include <QStringList>

namespace ovx::dedup {

// SpecReport {n, sample, sizes, vbr_min, vbr_avg, no_audio, dur_min, dur_max,
// bad, notes}. Probes at most `max_samples` outputs spread evenly over the
// list, up to 16 at a time. Never throws: what could not be measured keeps its
// initial value. `probe` replaces probe_video (tests).
Json batch_spec_report(const QStringList& paths, int max_samples = 50, const ProbeFn& probe = {});

// One line of a report: the brief form for status lines, the full form for
// tool tips; "" for a missing, empty or zero-count report.
QString spec_line(const Json& rep, bool brief = false);

}  // namespace ovx::dedup
