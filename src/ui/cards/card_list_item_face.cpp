// How a card's list entry is drawn: the frame, its two lines, and the events
// it hands to the entry.
#include "ui/cards/card_list_item_face.h"

#include "common/threads.h"
#include "ui/cards/card_list_item.h"
#include "ui/common/theme.h"
#include "ui/common/toolkit.h"
#include "ui/widgets/widgets.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ovx {

namespace {

const char* kBarCounting =
    "QProgressBar { background: %1; border: none; border-radius: 2px; }QProgressBar::chunk { background: %2; "
    "border-radius: 2px; }";
const char* kBarIdle = "QProgressBar { background: transparent; border: none; }QProgressBar::chunk { background: transparent; }";

QString name_qss(const QString& colour)
{
    return QStringLiteral("color: ") + colour + QStringLiteral("; font-size: 13px; font-weight: 500;");
}

QString tag_qss(const QString& accent)
{
    return QStringLiteral("color: ") + accent +
           QStringLiteral("; font-size: 10px; font-weight: 500; background: transparent; border: none;");
}

// Theme colour, with a fallback for a key the theme does not have.
QString th_or(const char* key, const QString& fallback)
{
    const QString c = th(key);
    return c.isEmpty() ? fallback : c;
}

constexpr const char* kTipMarker = "_eat_tip2";

// The delete button while a run holds the card, and as the entry builds it.
const QString DEL_LOCKED =
    QStringLiteral("QPushButton { color: #c9c3b4; font-size: 11px; border: none; background: transparent; padding: 0; }");
const QString DEL_RELEASED =
    QStringLiteral("QPushButton { color: #9a958a; font-size: 11px; border: none; background: transparent; padding: 0; }"
                   "QPushButton:hover { color: #d64545; }");

// The name label cuts the name again whenever the layout gives it another
// width: a bar that comes or goes, or a tag that changes, moves its edge
// without resizing the frame.
class NameLabel : public QLabel {
public:
    NameLabel(CardListFace* face) : QLabel(face), face_(face) {}

protected:
    void resizeEvent(QResizeEvent* ev) override
    {
        QLabel::resizeEvent(ev);
        face_->_apply_name_elide();
    }

private:
    CardListFace* face_;
};

}  // namespace

CardListFace::CardListFace(CardListItem* entry, QWidget* parent) : QFrame(parent), entry_(entry)
{
    if (entry->face_ && entry->face_ != this)
        entry->face_->entry_ = nullptr;  // the older face shows nothing more
    entry->face_ = this;
    setCursor(Qt::PointingHandCursor);
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(52);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 5, 8, 5);
    lay->setSpacing(1);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    lbl_dot = new ModeDot(QColor(entry->dot_colour()), 10, 3, this);
    lbl_dot->setToolTip(QString());
    row->addWidget(lbl_dot);

    lbl_name = new NameLabel(this);
    lbl_name->setMinimumWidth(0);
    lbl_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(lbl_name, 3);

    lbl_mode = new QLabel(this);
    row->addWidget(lbl_mode);

    progress = new QProgressBar(this);
    progress->setFixedWidth(64);
    progress->setFixedHeight(5);
    progress->setTextVisible(false);
    row->addWidget(progress);

    btn_del_item = new QPushButton(QStringLiteral("✕"), this);
    btn_del_item->setFixedSize(20, 20);
    btn_del_item->setToolTip(QString());
    connect(btn_del_item, &QPushButton::clicked, this, guarded_slot("_delete_item", [this] {
                if (CardListItem* e = entry_)
                    e->_delete_item();
            }));
    row->addWidget(btn_del_item);
    lay->addLayout(row);

    lbl_status = new QLabel(this);
    // Under the name, past its dot: every status line starts there, the
    // first "待跑" and every status a run or a scan sets alike.
    auto* status_row = new QHBoxLayout();
    status_row->setContentsMargins(18, 0, 0, 0);
    status_row->setSpacing(0);
    status_row->addWidget(lbl_status);
    lay->addLayout(status_row);

    show_frame();
    show_colours();
    show_name();
    show_status();
    show_delete();
}

CardListFace::~CardListFace()
{
    if (entry_ && entry_->face_ == this)
        entry_->face_ = nullptr;
}

void CardListFace::let_go()
{
    if (CardListItem* e = entry_) {
        if (e->face_ == this)
            e->face_ = nullptr;
        e->hover_ = false;  // a face made later is not under the pointer
    }
    entry_ = nullptr;
    go_out_of_sight();
    deleteLater();
}

void CardListFace::entry_gone()
{
    entry_ = nullptr;
    go_out_of_sight();
}

void CardListFace::go_out_of_sight()
{
    // A face that leaves with the keyboard focus would hand it to the next
    // face, and the list would scroll back to that one.
    if (QWidget* f = QApplication::focusWidget(); f && (f == this || isAncestorOf(f)))
        f->clearFocus();
    hide();
}

// ---- what the entry hands on ---------------------------------------------------

void CardListFace::show_frame()
{
    if (entry_)
        setStyleSheet(entry_->frame_style());
}

void CardListFace::show_name()
{
    _apply_name_elide();
}

void CardListFace::show_colours()
{
    if (!entry_)
        return;
    lbl_name->setStyleSheet(name_qss(entry_->shown_enabled() ? th("text_main") : th_or("text_tertiary", QStringLiteral("#999"))));
    lbl_dot->set_color(QColor(entry_->dot_colour()));
    lbl_mode->setText(entry_->mode_tag());
    lbl_mode->setStyleSheet(tag_qss(entry_->accent()));
}

void CardListFace::show_status()
{
    if (!entry_)
        return;
    const std::optional<QString>& text = entry_->status_text();
    if (!text) {
        // As the entry is made: "待跑" (its row gives the indent under the name).
        lbl_status->setText(QStringLiteral("待跑"));
        set_style_sheet(lbl_status, QStringLiteral("color: ") + th("text_gray") +
                                        QStringLiteral("; font-size: 11px; background: transparent; border: none;"));
    } else {
        lbl_status->setText(status_line_text(*text));
        set_style_sheet(lbl_status,
                        QStringLiteral("color: ") + status_colour(entry_->status_color()) + QStringLiteral("; font-size: 11px;"));
    }
    const std::optional<std::pair<long long, long long>>& counts = entry_->bar_counts();
    if (counts) {
        set_bar(progress, int(std::max<long long>(counts->second, 1)), int(counts->first));
        progress->setFixedWidth(64);
        set_style_sheet(progress, QString::fromLatin1(kBarCounting).arg(th("card_border"), th("green")));
    } else {
        set_bar(progress, 100, 0);
        progress->setFixedWidth(0);
        set_style_sheet(progress, QString::fromLatin1(kBarIdle));
    }
    progress->setVisible(true);
    _apply_name_elide();
}

void CardListFace::show_delete()
{
    if (!entry_)
        return;
    btn_del_item->setEnabled(entry_->delete_enabled());
    btn_del_item->setStyleSheet(entry_->delete_locked() ? DEL_LOCKED : DEL_RELEASED);
}

void CardListFace::_apply_name_elide()
{
    quietly([this] {
        if (!entry_ || !entry_->full_name())
            return;
        int room = lbl_name->width() - 2;
        if (room < 24)
            room = NAME_ELIDE_PX;
        lbl_name->setText(lbl_name->fontMetrics().elidedText(*entry_->full_name(), Qt::ElideRight, room));
    });
}

// ---- events --------------------------------------------------------------------

void CardListFace::enterEvent(QEnterEvent* ev)
{
    if (entry_)
        entry_->set_hovered(true);
    QFrame::enterEvent(ev);
}

void CardListFace::leaveEvent(QEvent* ev)
{
    if (entry_)
        entry_->set_hovered(false);
    QFrame::leaveEvent(ev);
}

void CardListFace::resizeEvent(QResizeEvent* ev)
{
    QFrame::resizeEvent(ev);
    _apply_name_elide();
    // No child of the entry shows a tool tip: each gets an empty one on every
    // resize and, once, a filter that drops tool-tip events.
    quietly([this] {
        for (QWidget* w : findChildren<QWidget*>()) {
            w->setToolTip(QString());
            if (w->property(kTipMarker).toBool())
                continue;
            quietly([w] {
                auto* f = new EatToolTip(w);
                w->installEventFilter(f);
                w->setProperty(kTipMarker, true);
            });
        }
    });
}

void CardListFace::contextMenuEvent(QContextMenuEvent* ev)
{
    ev->accept();
    if (CardListItem* e = entry_)
        e->open_menu(ev->globalPos());
}

void CardListFace::mousePressEvent(QMouseEvent* ev)
{
    // Any button selects; the selection may process events and so remove
    // this entry and its face before it returns.
    QPointer<CardListFace> self(this);
    if (CardListItem* e = entry_)
        e->press();
    if (self)
        QFrame::mousePressEvent(ev);
}

}  // namespace ovx
