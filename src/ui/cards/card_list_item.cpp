#include "ui/cards/card_list_item.h"

#include "common/values.h"
#include "ui/common/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace ovx {

CardListItem::CardListItem(model::CardRecordPtr data, ClickFn on_click, QWidget* parent)
    : QFrame(parent), _data(std::move(data)), on_click_(std::move(on_click))
{
    setFixedHeight(52);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(10, 4, 10, 4);
    QString product;
    if (_data && !is_empty(member(*_data, "product")))
        product = str_of(member(*_data, "product"));
    name_ = new QLabel(product, this);
    lay->addWidget(name_, 1);
    set_enabled(true);
}

void CardListItem::set_enabled(bool on)
{
    enabled_ = on;
    name_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(th(on ? "text_main" : "text_dim")));
}

void CardListItem::mousePressEvent(QMouseEvent* e)
{
    QFrame::mousePressEvent(e);
    if (on_click_)
        on_click_(this);
}

}  // namespace ovx
