#pragma once
// The parameter set a mode gets from its editors: the stored set with the
// effect editor's keys laid over it and the overlay rows' specs (in row order,
// rows without a source left out) as its overlay list. Every other stored key
// (mask, border, encoder, crf, ...) keeps its stored value.

#include "common/json.h"

#include <QList>

namespace ovx {

class EffectParamGroup;
class OverlayRow;

// The non-null specs of the rows, in row order.
Json overlay_specs(const QList<OverlayRow*>& rows);

// A copy of `stored` with editor.collect() laid over it and "overlays" set to
// the rows' specs.
Json mode_params_from(const Json& stored, const EffectParamGroup& editor, const QList<OverlayRow*>& rows);

}  // namespace ovx
