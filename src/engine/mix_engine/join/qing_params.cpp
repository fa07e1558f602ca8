/*
 * Overwrites the variation keys of a parameter set from one constant table, built on the first
 * call and shared by later ones.
 */
#include "engine/mix_engine/join/qing_params.h"

namespace ovx::mix {

const Json& QING_NEUTRAL()
{
    static const Json n = [] {
        Json j = Json::object();
        j["rate_min"] = 1.0;
        j["rate_max"] = 1.0;
        for (const char* k : {"min_step", "max_step", "bri_min", "bri_max", "con_min", "con_max", "sat_min", "sat_max",
                              "den_min", "den_max", "shp_min", "shp_max"})
            j[k] = 0;
        for (const char* k : {"grid_enable", "box_enable", "mosaic_enable", "glow_enable", "mask_enable"})
            j[k] = false;
        j["overlays"] = Json::array();
        return j;
    }();
    return n;
}

Json clean_qing_params(const Json& p)
{
    // A p that is not an object, such as an array, is dropped whole and yields the neutral keys
    // alone.
    Json out = p.is_object() ? p : Json::object();
    // The table wins over p: a rate_min of 1.3 comes out as 1.0.
    for (auto it = QING_NEUTRAL().begin(); it != QING_NEUTRAL().end(); ++it)
        out[it.key()] = it.value();
    return out;
}

}  // namespace ovx::mix
