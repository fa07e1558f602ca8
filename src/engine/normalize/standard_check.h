#pragma once
// Whether a clip meets the normalisation standard or a given target, and why
// not, as short Chinese reason texts shown to the operator.

#include "engine/normalize/standard.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace ovx::normalize {

// Whether a clip's first frame is a key frame (the clip probe's
// dedup::first_frame_is_key); handed in, as the probe builds on this room.
using FirstKeyTest = std::function<bool(const QString& path)>;

// The reasons why `info` misses `target` (null or empty: the current standard);
// empty when the clip meets it. `ref_avcc` is accepted and not read. With a
// `path` and a `first_key` test, a clip whose first-frame flag is unknown is
// asked about its first frame. Throws (ValueError) when a target
// size/rate/B-frame value or a clip audio, B-frame or bit-rate value is no
// number, or a clip codec or profile is no text.
QStringList standard_reasons(const ClipInfo& info, const NormTarget& target = nullptr,
                             const Json& ref_avcc = nullptr, const QString& path = QString(),
                             const FirstKeyTest& first_key = {});

// What the standard (or `target`) asks of the parameter a reason names, by the
// reason's key, its text before "（" ("编码档次" -> "main", "时间刻度" ->
// "1/30"); "" for a key without one value (bit rate, first frame, unreadable).
// Never throws.
QString standard_value(const QString& key, const NormTarget& target = nullptr);

// standard_reasons(...) is empty.
bool is_standard(const ClipInfo& info, const NormTarget& target = nullptr, const Json& ref_avcc = nullptr,
                 const QString& path = QString(), const FirstKeyTest& first_key = {});

// Whether the fingerprint `got` matches the reference `ref` (one text or a
// list of texts): true for an empty reference or an empty `got`; else `got`,
// trimmed, equals a non-empty member of the list, or the trimmed text.
// The standard test itself does not ask it.
bool _ref_hit(const Json& ref, const Json& got);

}  // namespace ovx::normalize
