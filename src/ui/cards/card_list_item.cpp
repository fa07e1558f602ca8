// The card's entry in the side list: its state and looks, status line,
// context menu, press and delete. Its face draws it (card_list_item_face).
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_item_face.h"

#include "common/app_files.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "common/values.h"
#include "session/cards/card_names.h"
#include "session/list_decisions.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"
#include "engine/model/card.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

#include <climits>

namespace ovx {

// ---- free functions --------------------------------------------------------

QString mode_tag_text(const Json& data)
{
    return MODE_NAMES().value(_normalize_mode(model::CardView(data).stored_mode()));
}

// The ellipsis comes on top of the sixteen, so a cut line is 17 characters long, while a text of
// exactly 16 comes back whole.
QString status_line_text(const QString& text)
{
    if (textform::cp_len(text) <= 16)
        return text;
    return textform::cp_left(text, 16) + QStringLiteral("…");
}

// The whole stripped text must be two runs of digits around a slash: " 3/10 " gives {3, 10}, while
// "3/10 ok" gives none. The numbers are not checked against each other, so "0/0" and "5/3" pass as
// well; the face raises a total of 0 to 1 before it sets the bar's range.
std::optional<std::pair<long long, long long>> status_progress(const QString& text)
{
    // With Unicode properties on, \d matches more than 0-9, which is why the digits are read
    // through digitValue() below. The expression is static, so it is built once.
    static const QRegularExpression re(QStringLiteral("^(\\d+)/(\\d+)$"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = re.match(textform::strip(text));
    if (!m.hasMatch())
        return std::nullopt;
    // Digits of any script count by their value; a count beyond the bar's
    // range stops at its end.
    auto number = [](const QString& digits) {
        long long n = 0;
        for (QChar c : digits) {
            n = n * 10 + c.digitValue();
            // The test runs after each digit, so n is at most INT_MAX before the next
            // multiplication and a long run of digits cannot overflow long long. The result also
            // fits the int that the face casts it to.
            if (n > INT_MAX)
                return (long long)INT_MAX;
        }
        return n;
    };
    return std::pair{number(m.captured(1)), number(m.captured(2))};
}

QString status_colour(const std::optional<QString>& color)
{
    // No colour and an empty string mean the same here; without the second test an empty string
    // would miss the table and be returned as the colour.
    if (!color || color->isEmpty())
        return th("text_gray");
    // The values are theme keys, not colours: th() is asked on each call, so the shade is not
    // fixed when the table is first built.
    static const QMap<QString, const char*> table{
        {QStringLiteral("#8fd08f"), "green"}, {QStringLiteral("#7ec87e"), "green"},
        {QStringLiteral("#e08080"), "red"},   {QStringLiteral("#c88"), "red"},
        {QStringLiteral("#e0a060"), "warn"},  {QStringLiteral("#d0a070"), "orange"},
    };
    // The match is on the exact spelling: "#8FD08F" in capitals is not found and is returned as
    // given.
    const auto it = table.constFind(*color);
    return it == table.constEnd() ? *color : th(it.value());
}

// Decides from the facts alone and touches no card, so the order of the tests is the whole rule.
// With groups {A, B} and A shown, the card leaves A and keeps {B}; with only {A} it is removed
// without a question; with no group shown the removal is asked about first.
DeleteDecision delete_decision(const DeleteFacts& f)
{
    if (f.locked || !f.has_window)
        return {};
    if (!f.has_editor && !f.has_pending)
        return {};
    if (f.group.isEmpty())
        return {f.has_editor ? DeleteStep::remove_card_asking : DeleteStep::ask_remove_pending, {}};
    // Leaving a group rewrites the record's group list, which needs a map. The test stands after
    // the whole-list case, so a card whose record is no map can still be removed from there.
    if (f.has_editor && !f.record_is_map)
        return {};
    // A card that is not in the group shown has nothing to leave, so the press does nothing.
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

CardListItem::CardListItem(CardPtr data, ClickFn on_click, QObject* parent)
    : QObject(parent), data_(std::move(data)), on_click_(std::move(on_click))
{
    // From here on data_ is never null; record() falls back to it, and set_enabled() and
    // recolour() dereference the result without a test.
    if (!data_)
        data_ = std::make_shared<Json>(Json::object());
    mc_ = _card_accent(*data_);
    dot_colour_ = mc_;
    tag_ = mode_tag_text(*data_);
    name_full_ = _name_with_index(*data_);
    if (name_full_->isEmpty())
        name_full_ = QStringLiteral("未命名");
}

CardListItem::~CardListItem()
{
    // A face still on show shows nothing more; its owner (the list) lets it go.
    if (CardListFace* f = face_)
        f->entry_gone();
}

CardListFace* CardListItem::face() const
{
    return face_;
}

CardPtr CardListItem::record() const
{
    // A live editor that yields no record falls through to data_ too. The pending record is not
    // consulted here.
    if (CardPtr d = editors::record(editor_))
        return d;
    return data_;
}

// ---- looks -------------------------------------------------------------------

QString CardListItem::frame_style() const
{
    QString bg, edge;
    // The first state that holds wins: selected, then running, then pointer over. A selected card
    // that is also running therefore shows no green edge. The left edge keeps the accent in all
    // four looks.
    if (selected_) {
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
    // The frame's own class only: a plain "QFrame" rule would reach its
    // labels, which are frames too, and draw the edge around each of them.
    return QStringLiteral("ovx--CardListFace { background: ") + bg +
           QStringLiteral("; border-radius: 6px; border: 1px solid ") + edge + QStringLiteral("; border-left: 3px solid ") +
           mc_ + QStringLiteral("; }");
}

void CardListItem::_apply_style(bool sel)
{
    // Callers also pass the current selected_ back in just to have the frame redrawn after another
    // state changed. Without a face only the flag is kept, and a face made later reads it when it
    // is built.
    selected_ = sel;
    if (face_)
        face_->show_frame();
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

void CardListItem::set_hovered(bool on)
{
    hover_ = on;
    _apply_style(selected_);
}

void CardListItem::set_enabled(bool on)
{
    shown_enabled_ = on;
    // Only the dot's colour is taken anew; mc_ stays, so the frame's left edge and the mode tag
    // keep the accent. The name's colour follows shown_enabled_ when the face shows its colours.
    dot_colour_ = on ? _card_accent(*record()) : QStringLiteral("#999");
    if (face_)
        face_->show_colours();
}

void CardListItem::recolour(const QString& accent)
{
    // The local pointer keeps the record alive for as long as the reference below is used.
    const CardPtr d = record();
    const Json& rec = *d;
    mc_ = accent.isEmpty() ? _card_accent(rec) : accent;
    dot_colour_ = mc_;
    tag_ = mode_tag_text(rec);
    if (face_)
        face_->show_colours();
    // show_colours() covers the name, dot and tag; the accent on the left edge is part of the
    // frame's style sheet, so that has to be set again as well.
    _apply_style(selected_);
}

void CardListItem::set_delete_locked(bool locked)
{
    delete_locked_ = locked;
    // Locking and releasing both overwrite delete_enabled_, so a set_delete_enabled() meant to
    // differ must come after this call. Both flags only shape the button; _delete_item() goes by
    // batch_locked_.
    delete_enabled_ = !locked;
    if (face_)
        face_->show_delete();
}

void CardListItem::set_delete_enabled(bool on)
{
    delete_enabled_ = on;
    if (face_)
        face_->show_delete();
}

void CardListItem::rename(const QString& product)
{
    // The record is written before the name is refreshed, because refresh_display_name() builds
    // the name from data_ and not from record().
    if (data_)
        model::CardEdit(*data_).set_product(product);
    refresh_display_name();
}

void CardListItem::refresh_display_name()
{
    quietly([this] { _set_name_text(_name_with_index(*data_)); });
}

void CardListItem::_set_name_text(const std::optional<QString>& name)
{
    // The full name is kept uncut and never empty; the face cuts it to the width it has, so a
    // wider row can show more of it again.
    name_full_ = (name && !name->isEmpty()) ? *name : QStringLiteral("未命名");
    _apply_name_elide();
}

void CardListItem::_apply_name_elide()
{
    if (face_)
        face_->_apply_name_elide();
}

// ---- status line and bar -----------------------------------------------------

void CardListItem::set_status(const QString& text, const std::optional<QString>& color)
{
    status_text_ = text;
    status_color_ = color;
    // Emptied first, so the counts of the previous status do not stay on the bar if reading the
    // new text does not finish.
    bar_.reset();
    quietly([&] { bar_ = status_progress(text); });
    if (face_)
        face_->show_status();
}

void CardListItem::_set_progress_idle()
{
    // The status text stays as it is: after "3/10" the line still reads so while the bar is empty.
    bar_.reset();
    if (face_)
        face_->show_status();
}

// ---- context menu ------------------------------------------------------------

std::vector<CardListItem::MenuRow> CardListItem::_fill_menu(QMenu& menu)
{
    std::vector<MenuRow> rows;
    CardListHost* host = host_;
    if (!host)
        return rows;
    // The rows run later, from open_menu(), when the entry may be gone; those that pass the entry
    // on test this pointer first.
    QPointer<CardListItem> self(this);
    auto add = [&](const QString& text, bool enabled, std::function<void()> run) {
        QAction* a = menu.addAction(text);
        a->setEnabled(enabled);
        rows.push_back({a, std::move(run)});
    };
    // These defaults, and n set back to 0 for an entry the list does not hold, make the test below
    // skip the whole move section.
    int i = -1, n = 0;
    quietly([&] {
        i = host->entry_index(this, &n);
        if (i < 0)
            n = 0;
    });
    // Moving needs at least two cards. For the first of three (i = 0, n = 3) the title says 1 of
    // 3, up and top are greyed, down goes to index 1 and bottom to index 2. The targets are fixed
    // when the menu is filled.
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
    // Any block other than "final" offers the move to "final"; only "final" offers the way back to
    // "mix".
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
    // This row does not concern the entry, so it runs even if the entry has gone.
    add(QStringLiteral("＋ 新建分组…"), true, [host] { host->new_group(); });
    add(QStringLiteral("＋ 添加副本到组…"), true, [host, self] {
        if (self)
            host->copy_to_group_dialog(self);
    });
    return rows;
}

void CardListItem::open_menu(const QPoint& global)
{
    if (batch_locked_ || !host_)
        return;
    QMenu menu(face_);
    style_popup_menu(&menu);
    std::vector<MenuRow> rows = _fill_menu(menu);
    QAction* chosen = host_->run_menu(menu, global);
    if (!chosen)
        return;
    // Title and placeholder rows carry an empty function, so they match nothing that can run.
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

void CardListItem::press()
{
    // The selection may process events and so remove this entry before it
    // returns.
    if (on_click_) {
        const ClickFn click = on_click_;  // outlives the entry if the click removes it
        click(this);
    }
}

void CardListItem::_delete_item()
{
    DeleteFacts f;
    f.locked = batch_locked_;
    // The facts, the decision and the removal all use this one guarded copy, so they speak of the
    // same editor.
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
    // Taken from the same source as the groups above. Holding it in a local keeps the record alive
    // even if the host drops the entry during the calls below.
    const CardPtr rec = f.has_editor ? editors::record(editor) : pending_data_;
    QPointer<CardListItem> self(this);
    switch (dd.step) {
    case DeleteStep::nothing:
        return;
    case DeleteStep::leave_group: {
        Json list = Json::array();
        for (const QString& g : dd.rest)
            list.push_back(u8(g));
        // The record must be changed before the host is told, since entry_left_group() saves the
        // cards and filters the list by what the records say. The notice afterwards uses only
        // locals, not the entry.
        model::CardEdit(*rec).set_groups(std::move(list));
        host->entry_left_group(this);
        host->notice(QStringLiteral("已从分组「%1」移出（还在其他组）").arg(f.group));
        return;
    }
    case DeleteStep::remove_pending: {
        const Json& p = model::CardView(*rec).product_value();
        // The name is copied out before the removal, as the notice that uses it comes after the
        // card has gone.
        const QString name = is_empty(p) ? QStringLiteral("未命名") : str_of(p);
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
