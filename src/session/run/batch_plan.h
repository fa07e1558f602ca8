#pragma once
// What the pre-check's result (batch_precheck.h) makes of the cards of a run of
// all cards, decided without widgets: the box that stops the whole batch
// (clean-water cards without their picture, when the operator is there to
// read it), the question about the warnings, and per card the rescanned
// tracks to adopt and whether it runs or is set aside. A timed plan's batch
// is silent: no box, no question; those cards carry their own reason. The
// window shows the boxes and carries the plan out.

#include "common/json.h"
#include "engine/model/card.h"
#include "session/run/batch_precheck.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ovx {

struct BatchPlan {
    std::optional<QString> stop_text;  // "缺广审图，已中止": nothing runs
    std::optional<QString> question;   // "预检": the warnings, and whether to go on
    struct Step {
        int index = 0;                       // into the batch's cards
        std::shared_ptr<const Json> tracks;  // rescanned tracks that differ from the stored ones
        std::optional<QString> skip;         // set aside for this reason; none: it runs
    };
    std::vector<Step> steps;  // one per entry of the result within the batch, in its order
};

// `stored` holds each batch card's stored record, in batch order.
BatchPlan plan_batch(const PrecheckResult& result, const std::vector<model::CardRecordPtr>& stored, bool silent);

}  // namespace ovx
