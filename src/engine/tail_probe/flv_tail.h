#pragma once
// FLV from its tail: every tag is followed by its own size (PreviousTagSize),
// so the last tags are found by stepping back from the file's end, reading
// only their headers. A file cut short ends inside a tag: the last whole tag
// is found again by a bounded backward search for a chain of tags whose
// sizes agree.

#include "engine/tail_probe/tail_probe.h"
#include "engine/tail_probe/tail_source.h"

#include <optional>

namespace ovx::tail {

// Nothing when the bytes are no FLV. OverBudget and FileError propagate.
std::optional<TailEnds> read_flv(TailSource& src, const TailOptions& opt);

// The "duration" of an onMetaData script tag's payload (AMF0: the name,
// then a map); nothing when it states none or is no such payload. A payload
// cut short is read as far as it goes.
std::optional<double> _flv_metadata_duration(Bytes payload);

}  // namespace ovx::tail
