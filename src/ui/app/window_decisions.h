#pragma once
// Decisions of the main window that need no widget, so tests take them from
// tables: where the window goes, whether closing asks first, which events
// count as the operator's input.

#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace ovx {

// Where the window should go so that it lies on a screen; empty when it stays.
struct Placement {
    QSize size;   // client size after placement
    QPoint pos;   // frame top-left
    bool resize = false;
};
std::optional<Placement> plan_placement(bool maximized_or_full, const QSize& client, const QRect& frame,
                                        const QList<QRect>& screen_areas, const std::optional<QRect>& primary_area,
                                        bool force);

// Whether closing the window asks first (minimise to the tray, quit, cancel):
// only with a visible tray icon, and not when OVX_NO_CLOSE_PROMPT is exactly "1".
bool close_asks_first(const QByteArray& no_prompt_env, bool visible_tray);

// Whether an event is the operator's input for the idle clock: a mouse press,
// a key press or a wheel turn.
bool is_operator_input(QEvent::Type type);

}  // namespace ovx
