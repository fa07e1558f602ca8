#pragma once
// The former name of common/text_forms.h, kept while branches written before
// the rename land; new code includes text_forms.h and names textform::.

#include "common/text_forms.h"

namespace ovx {
namespace py = textform;
}  // namespace ovx
