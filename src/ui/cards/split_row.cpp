/*
 * Places three box layouts on one line or two, depending on the width. arrange does both the
 * measuring and the placing: heightForWidth runs it without applying, setGeometry with applying,
 * so the height promised and the height used come from the same arithmetic. minimumSize and
 * sizeHint work out a width from the parts and then ask heightForWidth for the matching height. A
 * part that was taken out is null and one with nothing visible counts as empty; shown() filters
 * both, so neither takes room or a gap.
 */
#include "ui/cards/split_row.h"

#include <QBoxLayout>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace ovx {

namespace {

bool shown(const QLayoutItem* it)
{
    return it && !it->isEmpty();
}

int height_at(QLayoutItem* it, int w)
{
    // A part whose texts wrap has a height only for a given width; the minimum height is the floor
    // in either case.
    const int h = it->hasHeightForWidth() ? it->heightForWidth(w) : it->sizeHint().height();
    return std::max(h, it->minimumSize().height());
}

}  // namespace

SplitRow::SplitRow(QBoxLayout* head, QBoxLayout* middle, QBoxLayout* tail, int keep, Grow grow, QWidget* parent)
    : QLayout(parent), parts_{head, middle, tail}, keep_(keep), grow_(grow)
{
    setContentsMargins(0, 0, 0, 0);
    for (QBoxLayout* p : parts_) {
        p->setContentsMargins(0, 0, 0, 0);
        addChildLayout(p);
    }
}

SplitRow::~SplitRow()
{
    // The slot is null before the delete runs, so count() and itemAt() no longer hand out a part
    // that is being destroyed, even if its destructor calls back into the row.
    for (QBoxLayout*& p : parts_)
        delete std::exchange(p, nullptr);
}

void SplitRow::addItem(QLayoutItem* item)
{
    // The row owns what it is given; once the tail was taken there is no place left for the item,
    // so it is deleted rather than leaked.
    if (parts_[2])
        parts_[2]->addItem(item);
    else
        delete item;
}

int SplitRow::count() const
{
    return int(std::count_if(std::begin(parts_), std::end(parts_), [](const QBoxLayout* p) { return p != nullptr; }));
}

int SplitRow::part_at(int index) const
{
    // The index counts down only at parts still held: with the head taken, index 1 passes over
    // slot 0 untouched, drops to 0 at slot 1 and matches slot 2.
    for (int i = 0; i < 3; ++i)
        if (parts_[i] && index-- == 0)
            return i;
    return -1;
}

QLayoutItem* SplitRow::itemAt(int index) const
{
    const int i = part_at(index);
    return i < 0 ? nullptr : parts_[i];
}

QLayoutItem* SplitRow::takeAt(int index)
{
    const int i = part_at(index);
    if (i < 0)
        return nullptr;
    QBoxLayout* it = std::exchange(parts_[i], nullptr);
    // The caller owns the part from here on; left as a child, it would be deleted with the row.
    it->setParent(nullptr);
    invalidate();
    return it;
}

int SplitRow::gap() const
{
    const int s = spacing();
    if (s >= 0)
        return s;
    const QWidget* w = parentWidget();
    return w ? std::max(0, w->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, w)) : 6;
}

int SplitRow::arrange(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect r = rect.marginsRemoved(m);
    QLayoutItem* head = shown(parts_[0]) ? parts_[0] : nullptr;
    QLayoutItem* mid = shown(parts_[1]) ? parts_[1] : nullptr;
    QLayoutItem* tail = shown(parts_[2]) ? parts_[2] : nullptr;
    const bool mid_grows = grow_ == Grow::Middle;
    const int sp = gap();
    const int tail_w = tail ? tail->sizeHint().width() : 0;
    const Wish h = wish_of(head), md = wish_of(mid);
    // What the head and the middle share on one line.
    const int avail = r.width() - (tail ? tail_w + sp : 0) - (head && mid ? sp : 0);
    // With 400 pixels, a gap of 6 and a tail of 80, avail is 400 - 86 - 6 = 308; needs of 150 and
    // 180 make 330, so the middle moves down.
    const bool split = mid && h.need + md.need > avail;

    int hw = 0, mw = 0;
    if (split || !mid) {
        hw = std::max(h.min, r.width() - (tail ? tail_w + sp : 0));
    } else {
        // Each its need, then towards its wish in proportion to what it still
        // wishes; the growing part takes what is left over.
        hw = h.need;
        mw = md.need;
        int spare = avail - hw - mw;
        // Neither want is negative, as a hint is at least the need, and spare is not negative
        // either, as the row would have been split.
        const int want_h = h.hint - hw, want_m = md.hint - mw;
        if (want_h + want_m <= spare) {
            hw += want_h;
            mw += want_m;
            spare -= want_h + want_m;
            (mid_grows ? mw : hw) += spare;
        } else {
            // With spare 40 and wants of 60 and 20, the head gets 40 * 60 / 80 = 30 and the middle
            // the other 10. The divisor exceeds spare here, so it is never zero, and the middle
            // takes the rounding remainder so that no pixel is lost.
            const int to_h = int((long long)spare * want_h / (want_h + want_m));
            hw += to_h;
            mw += spare - to_h;
        }
    }

    struct Place {
        QLayoutItem* it;
        int x, w;
    };
    Place line[3];
    int n = 0;
    int x = r.left();
    if (head) {
        line[n++] = {head, x, hw};
        x += hw + sp;
    }
    if (mid && !split) {
        line[n++] = {mid, x, mw};
        x += mw + sp;
    }
    // QRect::right() is the last pixel inside, hence the + 1. The tail sits at the right edge, but
    // in a row that is too narrow it starts after the parts before it instead of covering them.
    if (tail)
        line[n++] = {tail, std::max(x, r.right() + 1 - tail_w), tail_w};
    int line_h = 0;
    for (int i = 0; i < n; ++i)
        line_h = std::max(line_h, height_at(line[i].it, line[i].w));
    if (apply) {
        // Stored only when applied, so that a height asked for a trial width does not change what
        // split() reports.
        split_ = split;
        for (int i = 0; i < n; ++i) {
            const int ih = height_at(line[i].it, line[i].w);
            line[i].it->setGeometry(QRect(line[i].x, r.top() + (line_h - ih) / 2, line[i].w, ih));
        }
    }
    int height = line_h;
    if (split) {
        // The upper bound is raised to md.min because std::clamp needs its bounds in order; in a
        // row narrower than that minimum the middle sticks out on the right.
        const int w = std::clamp(mid_grows ? r.width() : md.hint, md.min, std::max(r.width(), md.min));
        const int ih = height_at(mid, w);
        if (apply)
            mid->setGeometry(QRect(r.left(), r.top() + line_h + sp, w, ih));
        height += sp + ih;
    }
    return height + m.top() + m.bottom();
}

SplitRow::Wish SplitRow::wish_of(QLayoutItem* it) const
{
    if (!it)
        return {};
    Wish w;
    w.min = it->minimumSize().width();
    w.hint = std::max(w.min, it->sizeHint().width());
    // With keep_ = 60 and a minimum of 40, a hint of 200 gives a need of 100, while a hint of 80
    // gives just 80.
    w.need = std::min(w.hint, w.min + keep_);
    return w;
}

int SplitRow::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize SplitRow::minimumSize() const
{
    const int sp = gap();
    int first = 0, parts = 0;
    // Measured as if split: head and tail with their gap on the first line, the middle alone on
    // the second, and the wider one counts.
    for (int i : {0, 2})
        if (shown(parts_[i])) {
            first += parts_[i]->minimumSize().width();
            ++parts;
        }
    first += sp * std::max(0, parts - 1);
    const int second = shown(parts_[1]) ? parts_[1]->minimumSize().width() : 0;
    const QMargins m = contentsMargins();
    const int w = std::max(first, second) + m.left() + m.right();
    return {w, heightForWidth(w)};
}

QSize SplitRow::sizeHint() const
{
    // One line, each part at what it needs.
    const int sp = gap();
    // At this width avail in arrange equals the sum of the needs exactly, so the height that
    // follows is that of a single line.
    int w = 0, parts = 0;
    for (int i : {0, 1})
        if (shown(parts_[i])) {
            w += wish_of(parts_[i]).need;
            ++parts;
        }
    if (shown(parts_[2])) {
        w += parts_[2]->sizeHint().width();
        ++parts;
    }
    const QMargins m = contentsMargins();
    w += sp * std::max(0, parts - 1) + m.left() + m.right();
    return {w, heightForWidth(w)};
}

void SplitRow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

}  // namespace ovx
