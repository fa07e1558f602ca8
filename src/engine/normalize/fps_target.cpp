/*
 * Decides whether a join runs at 30 or 60 frames per second, and whether a clip's own rates are
 * too far from such a target for a stream copy. Both fps_target_from overloads end in target_of,
 * and target_output_fps first reduces probe records to a list of rates. Doubtful input leads to
 * 30, or to "not blocked", and not to an exception.
 */
#include "engine/normalize/fps_target.h"

#include "common/values.h"

#include <cmath>

namespace ovx::normalize {

namespace {

double target_of(const std::vector<double>& eff)
{
    if (eff.empty())
        return 30.0;
    // Written as a negation so that a NaN also gives 30. One slower clip decides for all: 60 and
    // 59.94 give 30.
    for (double r : eff)
        if (!(r >= 60))
            return 30.0;
    return 60.0;
}

}  // namespace

double fps_target_from(const Json& avg_fps_list)
{
    std::vector<double> eff;
    if (!is_empty(avg_fps_list)) {
        if (!avg_fps_list.is_array())
            return 30.0;
        try {
            for (const Json& e : avg_fps_list)
                eff.push_back(require_num_or0(e, "avg_fps"));
        } catch (const std::exception&) {
            return 30.0;
        }
    }
    return target_of(eff);
}

double fps_target_from(const std::vector<double>& avg_fps_list)
{
    return target_of(avg_fps_list);
}

double target_output_fps(const Json& probes)
{
    if (is_empty(probes) || !probes.is_array())
        return 30.0;
    Json rates = Json::array();
    for (const Json& p : probes) {
        if (!p.is_object())
            continue;
        const Json& avg = member(p, "avg_fps");
        const Json& fps = member(p, "fps");
        // A record with neither rate still counts, as 0, and so pulls the target to 30.
        rates.push_back(!is_empty(avg) ? avg : !is_empty(fps) ? fps : Json(0));
    }
    return fps_target_from(rates);
}

bool fps_blocked(const Json& fps, const Json& avg_fps, const Json& target)
{
    try {
        double t = require_num_or0(target, "target fps");
        if (t == 0.0)
            t = 30.0;
        double r = require_num_or0(fps, "fps");
        if (r == 0.0)
            r = 25.0;
        double a = require_num_or0(avg_fps, "avg_fps");
        if (a == 0.0)
            a = r;
        // Both rates must be close: nominal 30 with average 29.97 against 30 is off by 0.03 and
        // blocks. A missing average was set to the nominal rate above, so it adds no difference of
        // its own.
        return std::fabs(r - t) >= 0.01 || std::fabs(a - t) >= 0.01;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace ovx::normalize
