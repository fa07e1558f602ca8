// What a batch's pre-check makes of its cards.
#include "session/run/batch_plan.h"

#include "session/run/run_texts.h"

namespace ovx {

BatchPlan plan_batch(const PrecheckResult& result, const std::vector<model::CardRecordPtr>& stored, bool silent)
{
    BatchPlan plan;
    if (!silent) {
        if (!result.missing_border.isEmpty()) {
            plan.stop_text = missing_border_text(result.missing_border);
            return plan;
        }
        if (!result.warnings.isEmpty())
            plan.question = precheck_question_text(result.warnings);
    }
    for (const PrecheckEntry& e : result.prepared) {
        if (e.index < 0 || std::size_t(e.index) >= stored.size())
            continue;
        BatchPlan::Step step;
        step.index = e.index;
        const model::CardRecordPtr& record = stored[std::size_t(e.index)];
        if (e.tracks && record) {
            const model::CardView card(*record);
            if (!record->is_object() || !card.has_tracks() || card.tracks_value() != *e.tracks)
                step.tracks = e.tracks;
        }
        if (e.warning && !e.warning->isEmpty())
            step.skip = e.warning;
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

}  // namespace ovx
