#pragma once
// The generation page's fixed texts: the prompt templates offered by its
// template box (index = the box's row = "last_tpl" in config.json) and the
// watch's pause between two passes.

#include <QString>

#include <utility>
#include <vector>

namespace ovx {

// Seconds the watch waits between the end of one pass and the next.
inline constexpr int POLL_SEC = 15;

// Rows 0–3: three lines, the first shared by all four; row 4 ("空白") empties
// the prompt.
const QString& _TPL_DIRECTOR();
const QString& _TPL_REVERSE();
const QString& _TPL_COMPARE();
const QString& _TPL_ONESHOT();

// (label, text), in the box's order.
const std::vector<std::pair<QString, QString>>& _TEMPLATES();

}  // namespace ovx
