/*
 * Plans where the window goes from the sizes and rectangles passed in, and settles whether closing
 * asks and which events count as input. Each function works from its arguments alone, so the
 * caller reads the screens and the environment beforehand and applies the answer afterwards.
 */
#include "ui/app/window_decisions.h"

#include <algorithm>

namespace ovx {

std::optional<Placement> plan_placement(bool maximized_or_full, const QSize& client, const QRect& frame,
                                        const QList<QRect>& screen_areas, const std::optional<QRect>& primary_area,
                                        bool force)
{
    if (maximized_or_full)
        return std::nullopt;
    const int w = client.width();
    const int h = client.height();
    if (w < 200 || h < 150)
        return std::nullopt;
    if (!force) {
        for (const QRect& a : screen_areas)
            if (frame.intersects(a))
                return std::nullopt;
    }
    if (!primary_area)
        return std::nullopt;
    const QRect av = *primary_area;
    // Each side shrinks on its own: a 1600x700 client on a 1366x728 area becomes 1366x700, with
    // resize set.
    const int nw = std::min(w, av.width());
    const int nh = std::min(h, av.height());
    Placement p;
    p.size = QSize(nw, nh);
    p.resize = nw != w || nh != h;
    p.pos = QPoint(av.left() + (av.width() - nw) / 2, av.top() + (av.height() - nh) / 2);
    return p;
}

bool close_asks_first(const QByteArray& no_prompt_env, bool visible_tray)
{
    return no_prompt_env != "1" && visible_tray;
}

bool is_operator_input(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::Wheel;
}

}  // namespace ovx
