// The card's entry in the side list: construction, looks, status line,
// context menu, press and delete.
#include "ui/cards/card_list_item.h"

#include "common/app_files.h"
#include "common/pytext.h"
#include "common/threads.h"
#include "common/values.h"
#include "session/cards/card_names.h"
#include "session/list_decisions.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

namespace ovx {

namespace {

QString text_of(const Json& v)
{
    return v.is_string() ? qs(v.get<std::string>()) : str_of(v);
}

// Theme colour, with a fallback for a key the theme does not have.
QString th_or(const char* key, const QString& fallback)
{
    const QString c = th(key);
    return c.isEmpty() ? fallback : c;
}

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

constexpr const char* kTipMarker = "_eat_tip2";

// The delete button while a run holds the card, and as the entry builds it.
const QString DEL_LOCKED =
    QStringLiteral("QPushButton { color: #c9c3b4; font-size: 11px; border: none; background: transparent; padding: 0; }");
const QString DEL_RELEASED =
    QStringLiteral("QPushButton { color: #9a958a; font-size: 11px; border: none; background: transparent; padding: 0; }"
                   "QPushButton:hover { color: #d64545; }");

}  // namespace

// ---- free functions --------------------------------------------------------

QString mode_tag_text(const Json& data)
{
    const Json& m = member(data, "dedup_mode");
    const std::optional<QString> stored = m.is_null() ? std::nullopt : std::optional<QString>(text_of(m));
    return MODE_NAMES().value(_normalize_mode(stored));
}

QString status_line_text(const QString& text)
{
    if (py::cp_len(text) <= 16)
        return text;
    return py::cp_left(text, 16) + QStringLiteral("…");
}

std::optional<std::pair<long long, long long>> status_progress(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)/(\\d+)$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = re.match(py::strip(text));
    if (!m.hasMatch())
        return std::nullopt;
    // Digits of any script count by their value; a count beyond the bar's
    // range stops at its end.
    auto number = [](const QString& digits) {
        long long n = 0;
        for (QChar c : digits) {
            n = n * 10 + c.digitValue();
            if (n > INT_MAX)
                return (long long)INT_MAX;
        }
        return n;
    };
    return std::pair{number(m.captured(1)), number(m.captured(2))};
}

QString status_colour(const std::optional<QString>& color)
{
    if (!color || color->isEmpty())
        return th("text_gray");
    static const QMap<QString, const char*> table{
        {QStringLiteral("#8fd08f"), "green"}, {QStringLiteral("#7ec87e"), "green"},
        {QStringLiteral("#e08080"), "red"},   {QStringLiteral("#c88"), "red"},
        {QStringLiteral("#e0a060"), "warn"},  {QStringLiteral("#d0a070"), "orange"},
    };
    const auto it = table.constFind(*color);
    return it == table.constEnd() ? *color : th(it.value());
}

DeleteDecision delete_decision(const DeleteFacts& f)
{
    if (f.locked || !f.has_window)
        return {};
    if (!f.has_editor && !f.has_pending)
        return {};
    if (f.group.isEmpty())
        return {f.has_editor ? DeleteStep::remove_card_asking : DeleteStep::ask_remove_pending, {}};
    if (f.has_editor && !f.record_is_map)
        return {};
    const qsizetype at = f.groups.indexOf(f.group);
    if (at < 0)
        return {};
    QStringList rest = f.groups;
    rest.removeAt(at);
    if (!rest.isEmpty())
        return {DeleteStep::leave_group, rest};
    return {f.has_editor ? DeleteStep::remove_card_quiet : DeleteStep::remove_pending, {}};
}

// ---- construction ----------------------------------------------------------

CardListItem::CardListItem(CardPtr data, ClickFn on_click, QWidget* parent)
    : QFrame(parent), data_(std::move(data)), on_click_(std::move(on_click))
{
    if (!data_)
        data_ = std::make_shared<Json>(Json::object());
    setCursor(Qt::PointingHandCursor);
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(52);
    mc_ = _card_accent(*data_);
    _apply_style(false);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 5, 8, 5);
    lay->setSpacing(1);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    lbl_dot = new ModeDot(QColor(mc_), 10, 3, this);
    lbl_dot->setToolTip(QString());
    row->addWidget(lbl_dot);

    lbl_name = new QLabel(this);
    lbl_name->setMinimumWidth(0);
    lbl_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lbl_name->setStyleSheet(name_qss(th("text_main")));
    _set_name_text(_name_with_index(*data_));
    row->addWidget(lbl_name, 3);

    lbl_mode = new QLabel(mode_tag_text(*data_), this);
    lbl_mode->setStyleSheet(tag_qss(mc_));
    row->addWidget(lbl_mode);

    progress = new QProgressBar(this);
    progress->setFixedWidth(64);
    progress->setFixedHeight(5);
    progress->setTextVisible(false);
    progress->setStyleSheet(QString::fromLatin1(kBarCounting).arg(th("card_border"), th("green")));
    progress->hide();
    _set_progress_idle();
    row->addWidget(progress);

    btn_del_item = new QPushButton(QStringLiteral("✕"), this);
    btn_del_item->setFixedSize(20, 20);
    btn_del_item->setToolTip(QString());
    btn_del_item->setStyleSheet(DEL_RELEASED);
    connect(btn_del_item, &QPushButton::clicked, this, guarded_slot("_delete_item", [this] { _delete_item(); }));
    row->addWidget(btn_del_item);

    lay->addLayout(row);
    progress->setVisible(true);

    lbl_status = new QLabel(QStringLiteral("待跑"), this);
    lbl_status->setStyleSheet(QStringLiteral("color: ") + th("text_gray") +
                              QStringLiteral("; font-size: 11px; background: transparent; border: none; margin-left: 18px;"));
    lay->addWidget(lbl_status);
}

CardPtr CardListItem::record() const
{
    if (CardPtr d = editors::record(editor_))
        return d;
    return data_;
}

// ---- looks -------------------------------------------------------------------

void CardListItem::_apply_style(bool sel)
{
    selected_ = sel;
    QString bg, edge;
    if (sel) {
        bg = th("card_border");
        edge = th("card_border");
    } else if (running_) {
        bg = th("list_bg");
        edge = th("green");
    } else if (hover_) {
        bg = th("card_bg");
        edge = th("green");
    } else {
        bg = th("list_bg");
        edge = th("card_border");
    }
    setStyleSheet(QStringLiteral("QFrame { background: ") + bg + QStringLiteral("; border-radius: 6px; border: 1px solid ") +
                  edge + QStringLiteral("; border-left: 3px solid ") + mc_ + QStringLiteral("; }"));
}

void CardListItem::set_selected(bool sel)
{
    if (sel != selected_)
        _apply_style(sel);
}

void CardListItem::set_running(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    _apply_style(selected_);
}

void CardListItem::set_enabled(bool on)
{
    shown_enabled_ = on;
    const CardPtr d = record();
    if (on) {
        lbl_name->setStyleSheet(name_qss(th("text_main")));
        lbl_dot->set_color(QColor(_card_accent(*d)));
    } else {
        lbl_name->setStyleSheet(name_qss(th_or("text_tertiary", QStringLiteral("#999"))));
        lbl_dot->set_color(QColor(QStringLiteral("#999")));
    }
}

void CardListItem::recolour(const QString& accent)
{
    const CardPtr d = record();
    const Json& rec = *d;
    mc_ = accent.isEmpty() ? _card_accent(rec) : accent;
    lbl_dot->set_color(QColor(mc_));
    lbl_mode->setText(mode_tag_text(rec));
    lbl_mode->setStyleSheet(tag_qss(mc_));
    _apply_style(selected_);
}

void CardListItem::set_delete_locked(bool locked)
{
    if (!btn_del_item)
        return;
    btn_del_item->setEnabled(!locked);
    btn_del_item->setStyleSheet(locked ? DEL_LOCKED : DEL_RELEASED);
}

void CardListItem::rename(const QString& product)
{
    if (data_)
        (*data_)["product"] = u8(product);
    refresh_display_name();
}

void CardListItem::refresh_display_name()
{
    quietly([this] { _set_name_text(_name_with_index(*data_)); });
}

void CardListItem::_set_name_text(const std::optional<QString>& name)
{
    name_full_ = (name && !name->isEmpty()) ? *name : QStringLiteral("未命名");
    _apply_name_elide();
}

void CardListItem::_apply_name_elide()
{
    quietly([this] {
        if (!name_full_)
            return;
        int room = lbl_name->width() - 2;
        if (room < 24)
            room = NAME_ELIDE_PX;
        lbl_name->setText(lbl_name->fontMetrics().elidedText(*name_full_, Qt::ElideRight, room));
    });
}

void CardListItem::enterEvent(QEnterEvent* ev)
{
    hover_ = true;
    _apply_style(selected_);
    QFrame::enterEvent(ev);
}

void CardListItem::leaveEvent(QEvent* ev)
{
    hover_ = false;
    _apply_style(selected_);
    QFrame::leaveEvent(ev);
}

void CardListItem::resizeEvent(QResizeEvent* ev)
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

// ---- status line and bar -----------------------------------------------------

void CardListItem::set_status(const QString& text, const std::optional<QString>& color)
{
    const QString colour = status_colour(color);
    lbl_status->setText(status_line_text(text));
    lbl_status->setStyleSheet(QStringLiteral("color: ") + colour + QStringLiteral("; font-size: 11px;"));
    std::optional<std::pair<long long, long long>> counts;
    quietly([&] { counts = status_progress(text); });
    if (counts) {
        progress->setRange(0, int(std::max<long long>(counts->second, 1)));
        progress->setValue(int(counts->first));
        progress->setFixedWidth(64);
        progress->setStyleSheet(QString::fromLatin1(kBarCounting).arg(th("card_border"), th("green")));
    } else {
        progress->setRange(0, 100);
        progress->setValue(0);
        progress->setFixedWidth(0);
        progress->setStyleSheet(QString::fromLatin1(kBarIdle));
    }
    _apply_name_elide();
}

void CardListItem::_set_progress_idle()
{
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setFixedWidth(0);
    progress->setStyleSheet(QString::fromLatin1(kBarIdle));
    QTimer::singleShot(0, this, [this] { _apply_name_elide(); });
}

// ---- context menu ------------------------------------------------------------

std::vector<CardListItem::MenuRow> CardListItem::_fill_menu(QMenu& menu)
{
    std::vector<MenuRow> rows;
    CardListHost* host = host_;
    if (!host)
        return rows;
    QPointer<CardListItem> self(this);
    auto add = [&](const QString& text, bool enabled, std::function<void()> run) {
        QAction* a = menu.addAction(text);
        a->setEnabled(enabled);
        rows.push_back({a, std::move(run)});
    };
    int i = -1, n = 0;
    quietly([&] {
        i = host->entry_index(this, &n);
        if (i < 0)
            n = 0;
    });
    if (n >= 2) {
        add(QStringLiteral("第 %1 张 · 共 %2 张").arg(i + 1).arg(n), false, {});
        menu.addSeparator();
        auto move_to = [host, self](int to) {
            return [host, self, to] {
                if (self)
                    host->move_entry(self, to);
            };
        };
        add(QStringLiteral("上移"), i > 0, move_to(i - 1));
        add(QStringLiteral("下移"), i >= 0 && i < n - 1, move_to(i + 1));
        add(QStringLiteral("置顶"), i > 0, move_to(0));
        add(QStringLiteral("置底"), i >= 0 && i < n - 1, move_to(n - 1));
        menu.addSeparator();
    }
    const QString block = host->shown_block();
    const bool final_block = block == QStringLiteral("final");
    const QString to_block = final_block ? QStringLiteral("mix") : QStringLiteral("final");
    add(final_block ? QStringLiteral("← 移回混剪工作台") : QStringLiteral("→ 移到去重版块"), true, [host, self, to_block] {
        if (self)
            host->move_to_block(self, to_block);
    });
    menu.addSeparator();
    const QStringList groups = host->group_names();
    if (groups.isEmpty())
        add(QStringLiteral("（还没有分组，点下面新建）"), false, {});
    for (const QString& g : groups)
        add(QStringLiteral("＋ 副本到「%1」").arg(g), true, [host, self, g] {
            if (self)
                host->copy_to_group(self, 1, g);
        });
    menu.addSeparator();
    add(QStringLiteral("＋ 新建分组…"), true, [host] { host->new_group(); });
    add(QStringLiteral("＋ 添加副本到组…"), true, [host, self] {
        if (self)
            host->copy_to_group_dialog(self);
    });
    return rows;
}

void CardListItem::contextMenuEvent(QContextMenuEvent* ev)
{
    ev->accept();
    if (batch_locked_ || !host_)
        return;
    QMenu menu(this);
    style_popup_menu(&menu);
    std::vector<MenuRow> rows = _fill_menu(menu);
    QPointer<QMenu> guard(&menu);
    QAction* chosen = host_->run_menu(menu, ev->globalPos());
    if (!chosen)
        return;
    for (MenuRow& r : rows)
        if (r.action == chosen && r.run) {
            // The operation runs after the menu has closed; it may remove
            // this entry, so nothing of it is touched afterwards.
            std::function<void()> run = std::move(r.run);
            run();
            return;
        }
}

// ---- press and delete ----------------------------------------------------------

void CardListItem::mousePressEvent(QMouseEvent* ev)
{
    // Any button selects; the selection may process events and so remove
    // this entry before it returns.
    QPointer<CardListItem> self(this);
    if (on_click_) {
        const ClickFn click = on_click_;  // outlives the entry if the click removes it
        click(this);
    }
    if (self)
        QFrame::mousePressEvent(ev);
}

void CardListItem::_delete_item()
{
    DeleteFacts f;
    f.locked = batch_locked_;
    QPointer<QWidget> editor = editor_;
    f.has_editor = !editor.isNull();
    f.has_pending = pending_data_ != nullptr;
    CardListHost* host = host_;
    f.has_window = host != nullptr;
    if (host)
        f.group = host->shown_group();
    if (f.has_editor) {
        const CardPtr d = editors::record(editor);
        f.record_is_map = d && d->is_object();
        if (f.record_is_map)
            f.groups = card_group_list(*d);
    } else if (pending_data_) {
        f.groups = card_group_list(*pending_data_);
    }
    const DeleteDecision dd = delete_decision(f);
    const CardPtr rec = f.has_editor ? editors::record(editor) : pending_data_;
    QPointer<CardListItem> self(this);
    switch (dd.step) {
    case DeleteStep::nothing:
        return;
    case DeleteStep::leave_group: {
        Json list = Json::array();
        for (const QString& g : dd.rest)
            list.push_back(u8(g));
        (*rec)["groups"] = std::move(list);
        host->entry_left_group(this);
        host->notice(QStringLiteral("已从分组「%1」移出（还在其他组）").arg(f.group));
        return;
    }
    case DeleteStep::remove_pending: {
        const Json& p = member(*rec, "product");
        const QString name = is_empty(p) ? QStringLiteral("未命名") : text_of(p);
        host->remove_pending(this);
        quietly([&] { host->notice(QStringLiteral("已删除卡片「%1」").arg(name)); });
        return;
    }
    case DeleteStep::ask_remove_pending:
        // A card without a built editor is asked about like one with it.
        if (host->confirm_remove(*rec) && self)
            host->remove_pending(self);
        return;
    case DeleteStep::remove_card_quiet:
        host->remove_card(editor, false);
        return;
    case DeleteStep::remove_card_asking:
        host->remove_card(editor, true);
        return;
    }
}

}  // namespace ovx
