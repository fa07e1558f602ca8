#include "ui/widgets/bounded_text.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace ovx {

BoundedText::BoundedText(QLabel* label, int max_height, QWidget* parent)
    : QScrollArea(parent), label_(label), max_h_(std::max(20, max_height))
{
    setObjectName(label->objectName().isEmpty() ? QStringLiteral("boundedText")
                                                : label->objectName() + QStringLiteral("_area"));
    setFrameShape(QFrame::NoFrame);
    // The label is sized here (lay_label): a word-wrapped label left to the
    // area would take its height from its own size hint, not from its width.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Layouts ask a widget's height for a width only when its policy says so.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    viewport()->setAutoFillBackground(false);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_->setAutoFillBackground(false);
    setWidget(label_);
    // A new text of the label reaches the viewport as a layout request.
    viewport()->installEventFilter(this);
}

void BoundedText::lay_label()
{
    const int full = std::max(1, viewport()->width() + (verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0));
    const int room = std::max(1, height() - 2 * frameWidth());
    int w = full;
    int need = label_->heightForWidth(w);
    if (need > room) {
        w = std::max(1, full - verticalScrollBar()->sizeHint().width());
        need = label_->heightForWidth(w);
    }
    // A word wider than the area scrolls sideways rather than being cut.
    const int lw = std::max(w, label_->minimumSizeHint().width());
    if (label_->size() != QSize(lw, need))
        label_->resize(lw, need);
}

void BoundedText::resizeEvent(QResizeEvent* e)
{
    QScrollArea::resizeEvent(e);
    lay_label();
}

bool BoundedText::eventFilter(QObject* o, QEvent* e)
{
    if (o == viewport() && e->type() == QEvent::LayoutRequest) {
        lay_label();
        updateGeometry();
    }
    return QScrollArea::eventFilter(o, e);
}

void BoundedText::set_max_height(int h)
{
    max_h_ = std::max(20, h);
    updateGeometry();
}

int BoundedText::heightForWidth(int w) const
{
    const int frame = 2 * frameWidth();
    int inner = std::max(1, w - frame);
    int need = label_->heightForWidth(inner);
    if (need < 0)
        need = label_->sizeHint().height();
    if (need > max_h_) {
        // It scrolls: its bar takes part of the width.
        inner = std::max(1, inner - verticalScrollBar()->sizeHint().width());
        need = label_->heightForWidth(inner);
    }
    // A word wider than the area brings the sideways bar below it.
    if (label_->minimumSizeHint().width() > inner)
        need += horizontalScrollBar()->sizeHint().height();
    return std::min(need, max_h_) + frame;
}

QSize BoundedText::sizeHint() const
{
    const int w = width() > 0 ? width() : std::min(label_->sizeHint().width(), 480);
    return {std::min(label_->sizeHint().width(), 480) + 2 * frameWidth(), heightForWidth(w)};
}

QSize BoundedText::minimumSizeHint() const
{
    const int line = label_->fontMetrics().lineSpacing();
    return {60, std::min(max_h_, line) + 2 * frameWidth()};
}

int text_room(const QWidget* w, double share, int floor)
{
    QScreen* screen = w ? w->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const int h = screen ? screen->availableGeometry().height() : 600;
    return std::max(floor, int(h * share));
}

namespace {

QRect screen_area(const QWidget* w)
{
    QScreen* screen = w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// The height the words of `l` take at `width`, and whether a word of them is
// wider than that.
struct Measure {
    int height = 0;
    bool too_wide = false;
};
Measure measure(const QLabel* l, int width)
{
    const QFontMetrics fm(l->font());
    const QRect r = fm.boundingRect(QRect(0, 0, width, INT_MAX / 4), Qt::TextWordWrap, l->text());
    return {r.height(), r.width() > width};
}

}  // namespace

void bound_box_texts(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const QRect area = screen_area(&box);
    // The width the box lays its texts out at, and what the screen leaves
    // for them beside the title bar, the icon row, the buttons and margins.
    const int width = std::clamp(area.width() - 200, 160, 480);
    const int room = std::max(80, area.height() - 240);
    QLabel* labels[2] = {box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"), Qt::FindDirectChildrenOnly),
                         box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"),
                                                Qt::FindDirectChildrenOnly)};
    Measure m[2];
    bool shown[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        shown[i] = labels[i] && !labels[i]->text().isEmpty() && grid->indexOf(labels[i]) >= 0;
        if (shown[i])
            m[i] = measure(labels[i], width);
    }
    const int total = (shown[0] ? m[0].height : 0) + (shown[1] ? m[1].height : 0);
    if (total <= room && !(shown[0] && m[0].too_wide) && !(shown[1] && m[1].too_wide))
        return;
    // A short text keeps its height; the long ones share what is left.
    int longs = 0;
    int short_h = 0;
    for (int i = 0; i < 2; ++i) {
        if (!shown[i])
            continue;
        if (m[i].height > room / 2 || m[i].too_wide)
            ++longs;
        else
            short_h += m[i].height;
    }
    const int each = std::max(60, (room - short_h) / std::max(1, longs));
    for (int i = 0; i < 2; ++i) {
        if (!shown[i] || !(m[i].height > room / 2 || m[i].too_wide))
            continue;
        QLabel* orig = labels[i];
        auto* copy = new QLabel(orig->text());
        copy->setObjectName(orig->objectName() + QStringLiteral("_text"));
        // Outside words are plain text; a box's own markup stays markup.
        copy->setTextFormat(orig->textFormat() == Qt::RichText ? Qt::RichText : Qt::PlainText);
        copy->setFont(orig->font());
        copy->setStyleSheet(orig->styleSheet());
        copy->setTextInteractionFlags(Qt::TextSelectableByMouse);
        copy->setOpenExternalLinks(false);
        auto* text = new BoundedText(copy, each);
        text->setMinimumWidth(width);
        // The box keeps its own label (its text() and informativeText() read
        // it); the scrolling copy stands in its place.
        delete grid->replaceWidget(orig, text);
        orig->hide();
        text->show();  // the box may be showing its children already
    }
}

}  // namespace ovx
