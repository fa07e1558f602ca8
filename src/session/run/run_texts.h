#pragma once
// What the run side says, decided without widgets: the run clock's line, the
// batch plan's two questions, and the refusal of a card that can make nothing.

#include "session/card_estimate.h"

#include <QString>
#include <QStringList>

namespace ovx {


// "⏳ 运行中 MM:SS" for whole seconds since t0 (minutes keep counting past 59;
// a clock set back shows 00:00), then " · " and the latest worker status.
QString run_clock_text(double now, double t0, const QString& last_status);

// The box of a batch stopped for missing ad-review pictures, and the batch
// question about the pre-check's warnings.
QString missing_border_text(const QStringList& names);
QString precheck_question_text(const QStringList& warnings);

// A card that can make no output: its reason (the estimate's, else one from
// the counts), the advice that fits it, and the whole box text.
QString zero_reason(const CardEstimate& est);
QString zero_advice(const QString& reason, bool space_empty);
QString zero_case_text(const CardEstimate& est);
// The reason is about clips whose coding differs from the rest (the way out is
// 临时统一（压体积） or the 素材标准化 page, not more clips).
bool clips_differ(const QString& reason);
// The question before a card runs whose last run made nothing for a reason
// the count cannot show (est.from_run): that reason, and whether to go on.
QString run_verdict_question(const CardEstimate& est);

// The history line's duration: whole seconds below a minute ("59秒"), else
// whole minutes and seconds ("2分5秒"); no hours.
QString fmt_duration_text(double seconds);

}  // namespace ovx
