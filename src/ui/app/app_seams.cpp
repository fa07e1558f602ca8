// What the card list calls of the card store while the store is not part of
// the window yet: each member does the least its callers rely on (a
// debounced save that flushes, building a pending card's editor, the opening
// page), or nothing (trimming built editors, delayed parameter scans).
#include "ui/app/app.h"

#include "common/threads.h"
#include "ui/cards/card_list_item.h"
#include "ui/common/theme.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

void HalvaneApp::save_cards(bool now)
{
    if (st_.cards.loading || st_.tray.closing)
        return;
    ++st_.cards.save_requests;
    if (now) {
        _flush_cards();
        return;
    }
    if (!st_.cards.save_timer) {
        st_.cards.save_timer = new QTimer(this);
        st_.cards.save_timer->setSingleShot(true);
        st_.cards.save_timer->setInterval(1200);
        connect(st_.cards.save_timer, &QTimer::timeout, this, guarded_slot("save_cards", [this] { _flush_cards(); }));
    }
    st_.cards.save_timer->start();
}

QWidget* HalvaneApp::_ensure_card(CardListItem* item)
{
    if (!item)
        return nullptr;
    if (!item->_card && item->_pending_data) {
        _materialize(item);
        _apply_mode_filter();
    }
    return item->_card;
}

QWidget* HalvaneApp::_opening_page()
{
    if (auto* pg = detail_stack->findChild<QWidget*>(QStringLiteral("_opening_pg")))
        return pg;
    auto* pg = new QWidget(detail_stack);
    pg->setObjectName(QStringLiteral("_opening_pg"));
    auto* lay = new QVBoxLayout(pg);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addStretch(1);
    auto* lbl = new QLabel(QStringLiteral("正在打开…"), pg);
    lbl->setObjectName(QStringLiteral("_opening_lbl"));
    lbl->setAlignment(Qt::AlignCenter);
    lbl->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(th("text_gray")));
    lay->addWidget(lbl);
    lay->addStretch(1);
    detail_stack->addWidget(pg);
    return pg;
}

void HalvaneApp::_trim_materialized_cards(QWidget* /*keep*/) {}

void HalvaneApp::_schedule_param_scan(QWidget* /*w*/) {}

}  // namespace ovx
