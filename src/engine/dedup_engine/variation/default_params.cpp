#include "engine/dedup_engine/variation/default_params.h"

namespace ovx::dedup {

const Json& DEFAULT_PARAMS()
{
    static const Json d = [] {
        Json j = Json::object();
        j["rate_min"] = 0.95;
        j["rate_max"] = 1.05;
        j["bri_min"] = -0.08;
        j["bri_max"] = -0.02;
        j["con_min"] = -0.08;
        j["con_max"] = 0.08;
        j["sat_min"] = -0.08;
        j["sat_max"] = 0.08;
        j["den_min"] = 0;
        j["den_max"] = 0;
        j["shp_min"] = 0.2;
        j["shp_max"] = 0.8;
        j["min_step"] = 5;
        j["max_step"] = 15;
        j["sync"] = true;
        j["grid_enable"] = false;
        j["grid_w"] = 9;
        j["grid_h"] = 9;
        j["grid_t"] = 1;
        j["grid_a_min"] = 0.03;
        j["grid_a_max"] = 0.08;
        j["box_enable"] = false;
        j["box_w"] = 2;
        j["box_a_min"] = 0.03;
        j["box_a_max"] = 0.08;
        j["mosaic_enable"] = false;
        j["mosaic_size"] = 8;
        j["glow_enable"] = false;
        j["glow_strength"] = 8;
        j["mask_dir"] = nullptr;
        j["mask_a_min"] = 0.03;
        j["mask_a_max"] = 0.08;
        j["minvert"] = false;
        j["border_dir"] = nullptr;
        j["border_a_min"] = 0.03;
        j["border_a_max"] = 0.08;
        j["encoder"] = "auto";
        j["crf"] = 25;
        return j;
    }();
    return d;
}

Json build_params(const Json& given)
{
    Json p = DEFAULT_PARAMS();
    if (given.is_null())
        return p;
    if (!given.is_object())
        throw VariationError("parameter values must be given as a map");
    for (auto it = given.begin(); it != given.end(); ++it)
        if (!it.value().is_null())
            p[it.key()] = it.value();
    return p;
}

}  // namespace ovx::dedup
