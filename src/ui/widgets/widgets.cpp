/*
 * Small widgets that change how stock Qt controls take input, paint and ask a layout for room. The
 * editors refuse the wheel, and the time edit remembers where the last digit left the cursor. The
 * two combos have the style draw the control without text and then write the text themselves.
 * ElidedLabel bases both its tooltip and its painting on one shortened string, so the two agree on
 * when a text is cut. DownScroll and LabelSlot watch for layout requests and pass them up with
 * updateGeometry, LabelSlot only when the label's wishes differ from those it kept.
 */
#include "ui/widgets/widgets.h"

#include "common/threads.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"

#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace ovx {

// When set, it receives the path of a clicked picture in place of _show_zoom.
std::function<void(const QString&)> detail::zoom_opener;

// An ignored wheel event travels on to the parent, so a page scrolls under the mouse without
// changing the value it passes over. The same holds for the three editors below.
void SafeSpinBox::wheelEvent(QWheelEvent* e)
{
    e->ignore();
}

void SafeDoubleSpinBox::wheelEvent(QWheelEvent* e)
{
    e->ignore();
}

void SafeComboBox::wheelEvent(QWheelEvent* e)
{
    e->ignore();
}

void SafeTimeEdit::wheelEvent(QWheelEvent* e)
{
    e->ignore();
}

// A digit typed where a click or the arrows left the cursor replaces the
// section it is in; the digits after it go on in that section (re-selecting
// them there would replace the first digit with the second).
void SafeTimeEdit::keyPressEvent(QKeyEvent* e)
{
    // With 08:30 shown as HH:mm and the cursor clicked before the 3, typing 4 selects the minutes
    // and replaces them, and typed_at_ keeps the position behind the 4. A 5 typed next finds the
    // cursor there, selects nothing and makes 45.
    const bool digit = !e->text().isEmpty() && e->text().front().isDigit();
    if (digit && lineEdit()->selectedText().isEmpty() && lineEdit()->cursorPosition() != typed_at_ &&
        currentSection() != NoSection)
        setSelectedSection(currentSection());
    QTimeEdit::keyPressEvent(e);
    // No cursor position equals -1, so after any other key the next digit starts its section anew.
    typed_at_ = digit ? lineEdit()->cursorPosition() : -1;
}

void SafeTimeEdit::focusInEvent(QFocusEvent* e)
{
    // A position kept from an earlier visit must not pass for typing still going on.
    typed_at_ = -1;
    QTimeEdit::focusInEvent(e);
}

QRect StyleCombo::text_rect(const QSize& size)
{
    // Leaves 9 pixels on the left and 24 on the right for the chevron: a width of 120 gives 87 for
    // text. At 30 the difference would be -3, so the floor of 10 applies.
    return QRect(9, 0, std::max(10, size.width() - 9 - 24), size.height());
}

std::pair<QLineF, QLineF> StyleCombo::chevron(const QSize& size)
{
    // At 120 by 28 the centre is (107, 14): the arms start at (103.4, 12.2) and (110.6, 12.2) and
    // meet at (107, 16).
    const double cx = size.width() - 13.0;
    const double cy = size.height() / 2.0;
    return {QLineF(QPointF(cx - 3.6, cy - 1.8), QPointF(cx, cy + 2.0)),
            QLineF(QPointF(cx + 3.6, cy - 1.8), QPointF(cx, cy + 2.0))};
}

void StyleCombo::paintEvent(QPaintEvent* e)
{
    try {
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        opt.currentText = QString();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        style()->drawComplexControl(QStyle::CC_ComboBox, &opt, &p, this);
        const QString text = currentText();
        if (!text.isEmpty()) {
            const QRect r = text_rect(size());
            const QString shown = fontMetrics().elidedText(text, Qt::ElideRight, r.width());
            // The colour can be set per widget through this dynamic property; missing or empty,
            // the fixed dark one is used.
            const QVariant c = property(TXT_COLOR_PROP);
            const QString color = c.isValid() && !c.toString().isEmpty() ? c.toString() : QStringLiteral("#26251F");
            p.setPen(QColor(color));
            p.setFont(font());
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, shown);
        }
        QPen pen(QColor(QStringLiteral("#6b675c")));
        pen.setWidthF(1.6);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const auto [a, b] = chevron(size());
        p.drawLine(a);
        p.drawLine(b);
    } catch (...) {
        // The painter was destroyed as the exception left the block, so the base may open its own
        // on this widget.
        QComboBox::paintEvent(e);
    }
}

void CenterCombo::paintEvent(QPaintEvent* e)
{
    try {
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        opt.currentText = QString();
        QPainter p(this);
        style()->drawComplexControl(QStyle::CC_ComboBox, &opt, &p, this);
        if (count() > 0) {
            p.setPen(palette().color(foregroundRole()));
            p.drawText(text_rect(rect()), Qt::AlignCenter, currentText());
        }
    } catch (...) {
        QComboBox::paintEvent(e);
    }
}

ModeDot::ModeDot(const QColor& color, int size, int radius, QWidget* parent) : QWidget(parent), _c(color), _r(radius)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ModeDot::set_color(const QColor& color)
{
    _c = color;
    update();
}

void ModeDot::paintEvent(QPaintEvent*)
{
    quietly([&] {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QBrush(_c));
        p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), _r, _r);
    });
}

ClickableLabel::ClickableLabel(const QString& pixmap_path, const QString& text, QWidget* parent)
    : QLabel(text, parent), _pixmap_path(pixmap_path)
{
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignCenter);
    // The colours are read once, here: a later change of theme does not reach this style sheet.
    setStyleSheet(QStringLiteral("QLabel { border: 1px solid ") + th("input_border") +
                  QStringLiteral("; border-radius: 4px; background: ") + th("frame_bg") + QStringLiteral("; }"));
}

void ClickableLabel::mousePressEvent(QMouseEvent* e)
{
    // Looked up at each press, so a picture written after the label was made opens, and one
    // deleted since does nothing.
    if (!_pixmap_path.isEmpty() && QFileInfo::exists(_pixmap_path)) {
        if (detail::zoom_opener)
            detail::zoom_opener(_pixmap_path);
        else
            _show_zoom(_pixmap_path);
    }
    QLabel::mousePressEvent(e);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    set_line(text);
}

// The tooltip holds the whole text whether it is cut or not. A text given through setText() alone
// leaves the tooltip as it was; if that is empty, event() supplies one on demand.
void ElidedLabel::set_line(const QString& text, const QString& note)
{
    setText(text);
    setToolTip(note.isEmpty() ? text : text + QLatin1Char('\n') + note);
}

bool ElidedLabel::rich() const
{
    return textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
}

QString ElidedLabel::plain_text() const
{
    return rich() ? QTextDocumentFragment::fromHtml(text()).toPlainText() : text();
}

// Cutting in the middle keeps both the start and the ending. Callers compare the result with
// plain_text(): equal means that it fits.
QString ElidedLabel::shown_text() const
{
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    return fontMetrics().elidedText(plain_text(), Qt::ElideMiddle, std::max(0, r.width()));
}

// An unwrapped QLabel asks for its full text width as minimum, which would keep a layout from ever
// making it narrow enough to cut.
QSize ElidedLabel::minimumSizeHint() const
{
    // Room for "…" and a character either side; the height of one line.
    const QMargins m = contentsMargins();
    const int w = fontMetrics().horizontalAdvance(QStringLiteral("W…W")) + m.left() + m.right();
    return {w, QLabel::minimumSizeHint().height()};
}

bool ElidedLabel::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* he = static_cast<QHelpEvent*>(e);
        // Decided when the tooltip is due, so it follows the label's present width; a text that
        // fits shows none.
        if (const QString whole = plain_text(); shown_text() != whole)
            QToolTip::showText(he->globalPos(), whole, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(e);
}

DownScroll::DownScroll(QWidget* parent) : QScrollArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Counts the vertical bar even while it is hidden, so that its appearing never covers content.
// Content of 300 with a frame of 1 and a bar of 14 needs 316.
int DownScroll::across(int inner) const
{
    return inner + 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
}

QSize DownScroll::minimumSizeHint() const
{
    QSize s = QScrollArea::minimumSizeHint();
    // With sideways scrolling off, content wider than the area could not be reached, so its
    // minimum width becomes the area's.
    if (const QWidget* w = widget())
        s.setWidth(std::max(s.width(), across(w->minimumSizeHint().width())));
    return s;
}

QSize DownScroll::sizeHint() const
{
    QSize s = QScrollArea::sizeHint();
    if (const QWidget* w = widget())
        s.setWidth(std::max(s.width(), across(w->sizeHint().width())));
    return s;
}

// QScrollArea::setWidget installs the area as event filter on the held widget, which is how these
// events get here.
bool DownScroll::eventFilter(QObject* o, QEvent* e)
{
    // The held widget's layout changed (a row added): so may the room it needs.
    if (o == widget() && e->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(o, e);
}

void ElidedLabel::paintEvent(QPaintEvent* e)
{
    // Marked-up text keeps its colours while it fits; cut, it is shown plain
    // (its tags would otherwise be counted and painted as characters).
    if (rich() && shown_text() == plain_text()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    drawFrame(&p);
    // Has to stay the rectangle that shown_text() measures, or the text would be cut for another
    // width than it is painted in.
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&p, r, int(alignment()), palette(), isEnabled(), shown_text(), foregroundRole());
}

// ---- LabelSlot ----------------------------------------------------------------

LabelSlot::LabelSlot(QLabel* label, QWidget* parent) : QWidget(parent), label_(label)
{
    // As parent, the slot deletes the label with itself. No layout holds the label: event() and
    // resizeEvent() place it.
    label_->setParent(this);
    label_->installEventFilter(this);
    setSizePolicy(label_->sizePolicy());
    label_->move(0, 0);
    last_ = wishes();
}

LabelSlot::Wishes LabelSlot::wishes() const
{
    Wishes w;
    w.hint = label_->sizeHint();
    w.min = label_->minimumSizeHint().expandedTo(label_->minimumSize());
    w.max = label_->maximumSize();
    w.policy = label_->sizePolicy();
    w.hfw = label_->hasHeightForWidth() ? label_->heightForWidth(width()) : -1;
    // isHidden() is the label's own state. isVisible() would also be false while the slot is
    // hidden, and a slot once hidden would then never show again.
    w.shown = !label_->isHidden();
    return w;
}

QSize LabelSlot::sizeHint() const
{
    // A hidden label asks for no room at all.
    return label_->isHidden() ? QSize(0, 0) : label_->sizeHint();
}

QSize LabelSlot::minimumSizeHint() const
{
    return label_->isHidden() ? QSize(0, 0) : label_->minimumSizeHint().expandedTo(label_->minimumSize());
}

bool LabelSlot::hasHeightForWidth() const
{
    return !label_->isHidden() && label_->hasHeightForWidth();
}

int LabelSlot::heightForWidth(int width) const
{
    return hasHeightForWidth() ? label_->heightForWidth(width) : -1;
}

bool LabelSlot::event(QEvent* e)
{
    if (e->type() == QEvent::LayoutRequest) {
        // The label asked for a new layout (text, font, margins, shown or
        // hidden): only a change of its wishes is passed on.
        const Wishes now = wishes();
        // A new text with the same hints ends here, and the layouts above are not disturbed.
        if (!(now == last_)) {
            // Stored before the calls below, since showing the slot can deliver a resize, whose
            // handler writes last_.hfw; stored after them, the older value would win.
            last_ = now;
            setSizePolicy(now.policy);
            setMaximumSize(now.max);
            setVisible(now.shown);
            updateGeometry();
        }
        // Done even when no wish changed.
        label_->setGeometry(rect());
        return true;
    }
    return QWidget::event(e);
}

bool LabelSlot::eventFilter(QObject* o, QEvent* e)
{
    // Hiding or showing the label itself posts no layout request here.
    if (o == label_ && (e->type() == QEvent::HideToParent || e->type() == QEvent::ShowToParent))
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    return QWidget::eventFilter(o, e);
}

void LabelSlot::resizeEvent(QResizeEvent* e)
{
    label_->setGeometry(QRect(QPoint(0, 0), e->size()));
    // wishes() measures at the current width, so the kept height must follow it. If a label needs
    // 40 at width 200 and 20 at 400, the next request after widening would otherwise take 20
    // against 40 for a new wish and trigger a needless layout.
    last_.hfw = label_->hasHeightForWidth() ? label_->heightForWidth(e->size().width()) : -1;
    QWidget::resizeEvent(e);
}

}  // namespace ovx
