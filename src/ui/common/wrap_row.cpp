#include "ui/common/wrap_row.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>
#include <vector>

namespace ovx {

namespace {

struct Placed {
    QLayoutItem* item;
    QRect rect;
};

struct Plan {
    int height = 0;  // margins included
    bool stacked = false;
    std::vector<Placed> placed;
};

int item_height(QLayoutItem* it, int w)
{
    const int h = it->hasHeightForWidth() ? it->heightForWidth(w) : it->sizeHint().height();
    return std::clamp(h, it->minimumSize().height(), std::max(it->minimumSize().height(), it->maximumSize().height()));
}

int clamp_width(QLayoutItem* it, int w)
{
    return std::clamp(w, it->minimumSize().width(), std::max(it->minimumSize().width(), it->maximumSize().width()));
}

// The arrangement for `rect`, as one function so that heightForWidth and
// setGeometry never disagree.
Plan plan_of(const QList<QLayoutItem*>& items, const QList<int>& stretches, const QRect& rect, const QMargins& m,
                    int spacing)
{
    Plan p;
    const QRect r = rect.marginsRemoved(m);
    std::vector<int> vis;
    for (int i = 0; i < items.size(); ++i)
        if (!items[i]->isEmpty())
            vis.push_back(i);
    if (vis.empty())
        return p;
    const int gaps = spacing * int(vis.size() - 1);
    int sum_min = gaps, sum_hint = gaps, sum_stretch = 0;
    std::vector<int> w(vis.size());
    for (std::size_t k = 0; k < vis.size(); ++k) {
        QLayoutItem* it = items[vis[k]];
        sum_min += it->minimumSize().width();
        w[k] = clamp_width(it, it->sizeHint().width());
        sum_hint += w[k];
        sum_stretch += std::max(0, stretches[vis[k]]);
    }
    p.stacked = sum_min > r.width() && vis.size() > 1;
    if (!p.stacked) {
        if (sum_hint > r.width()) {
            // Short of the hints: each gives up room in proportion to what it can spare.
            const int deficit = sum_hint - r.width();
            int spare = 0;
            for (std::size_t k = 0; k < vis.size(); ++k)
                spare += w[k] - items[vis[k]]->minimumSize().width();
            int left = deficit;
            for (std::size_t k = 0; k < vis.size(); ++k) {
                const int take = int((long long)deficit * (w[k] - items[vis[k]]->minimumSize().width()) / spare);
                w[k] -= take;
                left -= take;
            }
            for (std::size_t k = 0; k < vis.size() && left > 0; ++k) {
                const int take = std::min(left, w[k] - items[vis[k]]->minimumSize().width());
                w[k] -= take;
                left -= take;
            }
        } else if (sum_stretch > 0) {
            int extra = r.width() - sum_hint;
            for (std::size_t k = 0; k < vis.size(); ++k) {
                const int s = std::max(0, stretches[vis[k]]);
                if (s == 0)
                    continue;
                const int give = int((long long)(r.width() - sum_hint) * s / sum_stretch);
                const int nw = clamp_width(items[vis[k]], w[k] + std::min(give, extra));
                extra -= nw - w[k];
                w[k] = nw;
            }
        }
        int row_h = 0;
        std::vector<int> h(vis.size());
        for (std::size_t k = 0; k < vis.size(); ++k) {
            h[k] = item_height(items[vis[k]], w[k]);
            row_h = std::max(row_h, h[k]);
        }
        int x = r.left();
        for (std::size_t k = 0; k < vis.size(); ++k) {
            p.placed.push_back({items[vis[k]], QRect(x, r.top() + (row_h - h[k]) / 2, w[k], h[k])});
            x += w[k] + spacing;
        }
        p.height = row_h + m.top() + m.bottom();
        return p;
    }
    int y = r.top();
    for (std::size_t k = 0; k < vis.size(); ++k) {
        QLayoutItem* it = items[vis[k]];
        const int ww = stretches[vis[k]] > 0 ? clamp_width(it, r.width())
                                             : std::min(w[k], std::max(r.width(), it->minimumSize().width()));
        const int hh = item_height(it, ww);
        p.placed.push_back({it, QRect(r.left(), y, ww, hh)});
        y += hh + spacing;
    }
    p.height = y - spacing - r.top() + m.top() + m.bottom();
    return p;
}

}  // namespace

WrapRow::WrapRow(QWidget* parent, int spacing) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(spacing);
}

WrapRow::~WrapRow()
{
    while (QLayoutItem* it = takeAt(0))
        delete it;
}

void WrapRow::addWidget(QWidget* w, int stretch)
{
    addChildWidget(w);
    items_.append({new QWidgetItem(w), stretch});
    invalidate();
}

void WrapRow::addItem(QLayoutItem* item)
{
    items_.append({item, 0});
    invalidate();
}

QLayoutItem* WrapRow::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index].item : nullptr;
}

QLayoutItem* WrapRow::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* it = items_.takeAt(index).item;
    invalidate();
    return it;
}

int WrapRow::arrange(const QRect& r, bool apply) const
{
    QList<QLayoutItem*> items;
    QList<int> stretches;
    for (const Entry& e : std::as_const(items_)) {
        items << e.item;
        stretches << e.stretch;
    }
    const Plan p = plan_of(items, stretches, r, contentsMargins(), spacing());
    if (apply) {
        stacked_ = p.stacked;
        for (const Placed& pl : p.placed)
            pl.item->setGeometry(pl.rect);
    }
    return p.height;
}

int WrapRow::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize WrapRow::minimumSize() const
{
    int w = 0;
    for (const Entry& e : items_)
        if (!e.item->isEmpty())
            w = std::max(w, e.item->minimumSize().width());
    const QMargins m = contentsMargins();
    w += m.left() + m.right();
    return {w, heightForWidth(w)};
}

QSize WrapRow::sizeHint() const
{
    int w = 0, n = 0;
    for (const Entry& e : items_)
        if (!e.item->isEmpty()) {
            w += e.item->sizeHint().width();
            ++n;
        }
    const QMargins m = contentsMargins();
    w += spacing() * std::max(0, n - 1) + m.left() + m.right();
    return {w, heightForWidth(w)};
}

void WrapRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

}  // namespace ovx
