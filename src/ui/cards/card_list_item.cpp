// A card's side-list entry, as far as the run side needs it.
#include "ui/cards/card_list_item.h"

#include "common/pytext.h"
#include "common/threads.h"
#include "ui/common/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace ovx {

namespace {

const char* const kDelStyle = "QPushButton { color: #9a958a; font-size: 11px; border: none; background: transparent; "
                              "padding: 0; }QPushButton:hover { color: #d64545; }";

QString frame_style(bool running)
{
    return QStringLiteral("CardListItem { background: ") + th("card_bg") + QStringLiteral("; border: 1px solid ") +
           (running ? th("green") : th("card_border")) + QStringLiteral("; border-radius: 6px; }");
}

}  // namespace

std::optional<std::pair<long long, long long>> status_progress(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)/(\\d+)\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool a = false, b = false;
    const long long done = m.captured(1).toLongLong(&a);
    const long long total = m.captured(2).toLongLong(&b);
    if (!a || !b)
        return std::nullopt;
    return std::make_pair(done, total);
}

CardListItem::CardListItem(CardPtr data, ClickFn on_click, QWidget* parent)
    : QFrame(parent), _data(std::move(data)), _on_click(std::move(on_click))
{
    if (!_data)
        _data = std::make_shared<Json>(Json::object());
    setFixedHeight(52);
    setStyleSheet(frame_style(false));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 5, 8, 5);
    lay->setSpacing(1);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    lbl_name = new QLabel(this);
    lbl_name->setObjectName(QStringLiteral("lbl_name"));
    row->addWidget(lbl_name, 1);
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    progress->setFixedSize(0, 4);
    row->addWidget(progress);
    btn_del_item = new QPushButton(QStringLiteral("✕"), this);
    btn_del_item->setObjectName(QStringLiteral("btn_del_item"));
    btn_del_item->setFixedSize(18, 18);
    btn_del_item->setStyleSheet(QString::fromUtf8(kDelStyle));
    row->addWidget(btn_del_item);
    lay->addLayout(row);
    lbl_status = new QLabel(this);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lay->addWidget(lbl_status);
    refresh_display_name();
    set_status(QStringLiteral("待跑"));
}

void CardListItem::set_running(bool running)
{
    if (running == _running)
        return;
    _running = running;
    setStyleSheet(frame_style(running));
}

void CardListItem::set_enabled(bool on)
{
    enabled_ = on;
    lbl_name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(th(on ? "text_main" : "text_dim")));
}

void CardListItem::refresh_display_name()
{
    quietly([this] { lbl_name->setText(_name_with_index(*_data)); });
}

void CardListItem::set_status(const QString& text, const std::optional<QString>& color)
{
    const QString colour = color && !color->isEmpty() ? *color : th("text_dim");
    lbl_status->setText(py::cp_len(text) > 16 ? py::cp_left(text, 16) + QStringLiteral("…") : text);
    lbl_status->setStyleSheet(QStringLiteral("color: ") + colour + QStringLiteral("; font-size: 11px;"));
    if (const auto counts = status_progress(text)) {
        progress->setRange(0, int(std::max<long long>(counts->second, 1)));
        progress->setValue(int(counts->first));
        progress->setFixedWidth(64);
    } else {
        progress->setRange(0, 100);
        progress->setValue(0);
        progress->setFixedWidth(0);
    }
}

void CardListItem::mousePressEvent(QMouseEvent* ev)
{
    ev->accept();
    if (_on_click)
        run_guarded(QStringLiteral("CardListItem click"), [this] { _on_click(this); });
}

}  // namespace ovx
