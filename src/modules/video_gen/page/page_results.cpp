// The results list in its least form: the queue's records of the shown kind,
// newest first, one plain card each. Reloads are coalesced by 150 ms.
#include "modules/video_gen/page/video_gen_page.h"

#include "common/threads.h"
#include "modules/account/token_store.h"
#include "modules/video_engine/video_engine.h"

#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace ovx {

namespace {

QString text_of(const Json& r, const char* k)
{
    if (!r.is_object())
        return {};
    auto it = r.find(k);
    if (it == r.end() || it->is_null())
        return {};
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

}  // namespace

void VideoGenPage::_build_results(QVBoxLayout* rl)
{
    auto* head = new QLabel(QStringLiteral(u"任务队列"));
    head->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 700;"));
    rl->addWidget(head);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* body = new QWidget;
    feed_lay = new QVBoxLayout(body);
    feed_lay->setContentsMargins(0, 0, 0, 0);
    feed_lay->setSpacing(4);
    feed_lay->addStretch(1);
    area->setWidget(body);
    rl->addWidget(area, 1);
}

void VideoGenPage::refresh_table(bool _force)
{
    if (!_force) {
        if (!_rt_timer) {
            _rt_timer = new QTimer(this);
            _rt_timer->setSingleShot(true);
            connect(_rt_timer, &QTimer::timeout, this,
                    guarded_slot("VideoGenPage.refresh_table", [this] { refresh_table(true); }));
        }
        _rt_timer->start(150);
        return;
    }
    const QString kind = _queue_kind();
    std::vector<Json> shown;
    const std::vector<Json> all = load_queue();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        QString k = text_of(*it, "kind");
        if (k.isEmpty())
            k = QStringLiteral("video");
        if (k == kind)
            shown.push_back(*it);
    }
    _recs_display = std::move(shown);
    _refresh_acct_card();

    while (feed_lay->count() > 1) {
        QLayoutItem* item = feed_lay->takeAt(0);
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    int row = 0;
    for (const Json& r : _recs_display) {
        QString status = text_of(r, "status");
        if (status.isEmpty())
            status = QStringLiteral("pending");
        auto* card = new QLabel;
        card->setTextFormat(Qt::PlainText);  // prompts and states come from the operator and the service
        card->setWordWrap(true);
        card->setText(text_of(r, "out") + QStringLiteral(u" · ") + status + QStringLiteral(u" · ")
                      + text_of(r, "submitted") + u'\n' + text_of(r, "prompt").section(u'\n', 0, 0).left(80));
        card->setStyleSheet(QStringLiteral("QLabel { background: ") + _c(QStringLiteral("frame_bg"), QStringLiteral("#f0ede0"))
                            + QStringLiteral("; border: 1px solid ") + _c(QStringLiteral("card_border"), QStringLiteral("#ccc"))
                            + QStringLiteral("; border-radius: 6px; padding: 4px 8px; font-size: 11px; }"));
        feed_lay->insertWidget(row++, card);
    }
}

}  // namespace ovx
