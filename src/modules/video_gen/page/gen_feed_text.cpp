// Pictures of the feed's texts, each made once.
#include "modules/video_gen/page/gen_feed_text.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace ovx {

namespace {

// The picture of one line of text in a font and colour at a pixel ratio, on
// a transparent ground, as wide as the text advances and as high as the
// font's line; made at its first use and kept (a few hundred at most).
QPixmap text_image(const QString& text, const QFont& font, const QColor& colour, qreal dpr)
{
    // Shared by labels and buttons, for measuring as well as painting; pixmaps tie it to the GUI
    // thread.
    static QHash<QString, QPixmap> cache;
    // All that changes the pixels is in the key; the text comes last, so a separator inside it
    // cannot be mistaken for a field boundary.
    QString key = font.key();
    key += QLatin1Char('\x1f') + QString::number(colour.rgba(), 16) + QLatin1Char('\x1f') + QString::number(dpr) +
           QLatin1Char('\x1f') + text;
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    // Checked before the insert, so the cache peaks at 513 entries and the next miss empties it;
    // pixmaps already handed out share their data and stay valid.
    if (cache.size() > 512)
        cache.clear();
    const QFontMetricsF fm(font);
    const QSizeF size(std::ceil(fm.horizontalAdvance(text)), std::ceil(fm.height()));
    // Device pixels: an advance of 40.2 and a height of 16 at ratio 1.5 give 41 × 16, then 62 ×
    // 24. The 1 × 1 floor avoids a null pixmap, which cannot be painted on.
    QPixmap pm((size * dpr).toSize().expandedTo(QSize(1, 1)));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(QPointF(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    // Ended before the copies below: copying a pixmap that is still being painted on makes a deep
    // copy.
    p.end();
    cache.insert(key, pm);
    return pm;
}

// The text's size as its picture has it.
QSize text_size(const QString& text, const QFont& font, qreal dpr)
{
    // Colour does not affect the size, so black serves. Rounding undoes the device scaling: 62 /
    // 1.5 = 41.3 gives 41 again.
    return text_image(text, font, Qt::black, dpr).deviceIndependentSize().toSize();
}

}  // namespace

// ---- label -----------------------------------------------------------------

bool TextImageLabel::plain_line() const
{
    // Text that could wrap, break or be read as rich text is left to QLabel, as are empty labels
    // and pixmaps. Sizing and painting both ask here, so they agree on who draws.
    return !text().isEmpty() && pixmap().isNull() && !wordWrap() && textFormat() != Qt::RichText &&
           !(textFormat() == Qt::AutoText && Qt::mightBeRichText(text())) && !text().contains(QLatin1Char('\n'));
}

QSize TextImageLabel::sizeHint() const
{
    if (!plain_line())
        return QLabel::sizeHint();
    const QMargins m = contentsMargins();
    // A negative indent means automatic in Qt and adds nothing; margin 2 with indent 4 adds 8 to
    // each dimension.
    const int extra = 2 * margin() + (indent() > 0 ? indent() : 0);
    return text_size(text(), font(), devicePixelRatioF()) + QSize(m.left() + m.right() + extra, m.top() + m.bottom() + extra);
}

QSize TextImageLabel::minimumSizeHint() const
{
    // A plain line may not shrink below its full text, so a layout does not cut it.
    return plain_line() ? sizeHint() : QLabel::minimumSizeHint();
}

void TextImageLabel::paintEvent(QPaintEvent* e)
{
    if (!plain_line()) {
        QLabel::paintEvent(e);
        return;
    }
    // Skips QLabel's own painting, which would draw the text a second time under the picture.
    QFrame::paintEvent(e);  // the frame and ground the style sheet gives
    const QColor colour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
    const QPixmap pm = text_image(text(), font(), colour, devicePixelRatioF());
    const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Left and right swap in a right-to-left layout. A right-aligned picture 41 wide in a room 100
    // wide starts 59 from the room's left edge.
    const QRect at = QStyle::alignedRect(layoutDirection(), QStyle::visualAlignment(layoutDirection(), alignment()),
                                         pm.deviceIndependentSize().toSize(), room);
    QPainter p(this);
    // A picture larger than the room is cut at the margins instead of running over the frame.
    p.setClipRect(room);
    p.drawPixmap(at.topLeft(), pm);
}

// ---- button ----------------------------------------------------------------

QSize TextImageButton::sizeHint() const
{
    if (minimumSize() == maximumSize())
        return minimumSize();  // a fixed size needs no measuring
    // The same test as in `paintEvent`, so a button is measured the way it is drawn.
    if (text().isEmpty() || !icon().isNull())
        return QPushButton::sizeHint();
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QSize inner = text_size(text(), font(), devicePixelRatioF());
    // The style adds its own frame and padding around the measured text.
    return style()->sizeFromContents(QStyle::CT_PushButton, &opt, inner, this);
}

void TextImageButton::paintEvent(QPaintEvent* e)
{
    if (text().isEmpty() || !icon().isNull()) {
        QPushButton::paintEvent(e);
        return;
    }
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // With the text gone the style draws only the button's ground and frame; the picture supplies
    // the words.
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButton, opt);
    const QColor colour = opt.palette.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    const QPixmap pm = text_image(text(), font(), colour, devicePixelRatioF());
    const QRect room = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    const QRect at = QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, pm.deviceIndependentSize().toSize(), room);
    p.drawPixmap(at.topLeft(), pm);
}

}  // namespace ovx
