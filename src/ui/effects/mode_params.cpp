/*
 * Merges editor state into a copy of the stored set, leaving the caller's set unchanged.
 */
#include "ui/effects/mode_params.h"

#include "ui/effects/effect_param_group.h"
#include "ui/effects/overlay_row.h"

namespace ovx {

Json overlay_specs(const QList<OverlayRow*>& rows)
{
    Json out = Json::array();
    for (const OverlayRow* r : rows)
        if (r)
            if (Json s = r->collect(); !s.is_null())
                out.push_back(std::move(s));
    return out;
}

Json mode_params_from(const Json& stored, const EffectParamGroup& editor, const QList<OverlayRow*>& rows)
{
    // Null, a text or a list starts as an empty object.
    Json p = stored.is_object() ? stored : Json::object();
    const Json c = editor.collect();
    for (auto it = c.begin(); it != c.end(); ++it)
        p[it.key()] = it.value();
    // An empty list is written too, so deleting the last row clears the stored overlays.
    p["overlays"] = overlay_specs(rows);
    return p;
}

}  // namespace ovx
