#pragma once
// Frame-rate target of a join (30 unless every clip runs at 60 or more) and
// the test whether a clip's rates keep it from a stream-copy join at a target.

#include "common/json.h"

#include <vector>

namespace ovx::normalize {

// 60.0 when the list is non-empty and every rate (an empty value counting as
// 0) is 60 or more, else 30.0; 30.0 also when an element does not convert.
double fps_target_from(const Json& avg_fps_list);
double fps_target_from(const std::vector<double>& avg_fps_list);

// fps_target_from of each map entry's avg_fps, else fps, else 0; entries that
// are no maps are skipped. Never throws.
double target_output_fps(const Json& probes);

// True when the nominal or the average rate lies 0.01 or more off the target.
// Empty target: 30; empty nominal rate: 25; empty average: the nominal rate.
// False when any value does not convert. Never throws.
bool fps_blocked(const Json& fps, const Json& avg_fps, const Json& target);

}  // namespace ovx::normalize
