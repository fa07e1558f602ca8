/*
 * Measures, shortens and paints a row's name, label and target as one line of text. New parts or a
 * new font only mark the widths as stale; the next size hint, fit or paint measures them again and
 * keeps the result. Painting and shown() both go through fit() at the present width, so what is
 * reported is what is drawn. The measuring methods are const and work on mutable fields, which is
 * why measure() has to run before any of those fields is read.
 */
#include "modules/asset_normalize/page/row_name_line.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace ovx::asset_normalize {

namespace {

// The most a line asks for: one long folder name does not decide how many
// columns the rows get.
constexpr int kWidestHint = 420;

QFont name_font(const QFont& base)
{
    QFont f = base;
    f.setBold(true);
    return f;
}

QFont small_font(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(10);
    f.setBold(false);
    return f;
}

const QColor kLabelColor(0x8a, 0x86, 0x78);
const QColor kTargetColor(0x3d, 0x6b, 0x8f);

}  // namespace

RowNameLine::RowNameLine(const QColor& name_color, QWidget* parent) : QWidget(parent), name_color_(name_color)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RowNameLine::set_parts(const RowNameParts& parts)
{
    parts_ = parts;
    measured_ = false;
    // The layout has to ask for the size again, and the same size with other text still needs a
    // repaint, so both calls are made.
    updateGeometry();
    update();
}

void RowNameLine::measure() const
{
    if (measured_)
        return;
    const QFontMetrics big(name_font(font()));
    const QFontMetrics small(small_font(font()));
    name_w_ = big.horizontalAdvance(parts_.name);
    label_w_ = parts_.label.isEmpty() ? 0 : small.horizontalAdvance(parts_.label);
    target_w_ = parts_.target.isEmpty() ? 0 : small.horizontalAdvance(parts_.target);
    gap_ = big.horizontalAdvance(QLatin1Char(' '));
    height_ = std::max(big.height(), small.height());
    measured_ = true;
}

// Gaps count only for parts that have a width, matching the painter, which puts a gap only between
// parts it draws.
int RowNameLine::full_width() const
{
    measure();
    return name_w_ + (label_w_ ? gap_ + label_w_ : 0) + (target_w_ ? gap_ + target_w_ : 0);
}

QSize RowNameLine::sizeHint() const
{
    // Braces evaluate left to right, so full_width() has measured before `height_` is read.
    return {std::min(full_width(), kWidestHint), height_};
}

QSize RowNameLine::minimumSizeHint() const
{
    measure();
    // Lets a layout squeeze the line down to 60 pixels, while a shorter line asks for no more than
    // its own width.
    return {std::min(sizeHint().width(), 60), height_};
}

RowNameLine::Fit RowNameLine::fit(int width) const
{
    Fit f{parts_.name, parts_.label, parts_.target};
    if (full_width() <= width)
        return f;
    const QFontMetrics big(name_font(font()));
    const QFontMetrics small(small_font(font()));
    // The target stays whole while it can; the label gets at most a third of
    // what is left, the name the rest, elided in its middle.
    int rest = width - (target_w_ ? gap_ + target_w_ : 0);
    // Too narrow for four average characters of name beside the whole target: the label goes, and
    // the target is cut to what those four leave.
    if (rest < big.averageCharWidth() * 4) {
        f.label.clear();
        f.target = small.elidedText(parts_.target, Qt::ElideRight, std::max(0, width - gap_ - big.averageCharWidth() * 4));
        rest = big.averageCharWidth() * 4;
    }
    int label_room = 0;
    if (label_w_ && !f.label.isEmpty()) {
        // With 300 pixels, a target of 100, a gap of 5 and a label of 90, `rest` is 195, the label
        // gets min(90, 190 / 3) = 63 and the name 195 - 5 - 63 = 127.
        label_room = std::min(label_w_, std::max(0, (rest - gap_) / 3));
        f.label = small.elidedText(parts_.label, Qt::ElideRight, label_room);
        if (f.label.isEmpty())
            label_room = 0;
        else
            rest -= gap_ + label_room;
    }
    f.name = big.elidedText(parts_.name, Qt::ElideMiddle, std::max(0, rest));
    return f;
}

RowNameParts RowNameLine::shown() const
{
    const Fit f = fit(width());
    return {f.name, f.label, f.target};
}

void RowNameLine::paintEvent(QPaintEvent*)
{
    const Fit f = fit(width());
    QPainter p(this);
    const QFont big = name_font(font());
    const QFont small = small_font(font());
    const QFontMetrics bm(big);
    // One baseline for both type sizes, centred on the bold font: height 20, ascent 14 and descent
    // 4 give 15, so the text spans 1 to 19.
    const int base = (height() + bm.ascent() - bm.descent()) / 2;
    int x = 0;
    auto draw = [&](const QString& t, const QFont& font, const QColor& color) {
        if (t.isEmpty())
            return;
        if (x > 0)
            x += gap_;
        p.setFont(font);
        p.setPen(color);
        p.drawText(x, base, t);
        x += QFontMetrics(font).horizontalAdvance(t);
    };
    draw(f.name, big, name_color_);
    draw(f.label, small, kLabelColor);
    draw(f.target, small, kTargetColor);
}

void RowNameLine::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::FontChange) {
        // The kept widths belong to the old font.
        measured_ = false;
        updateGeometry();
    }
    QWidget::changeEvent(e);
}

}  // namespace ovx::asset_normalize
