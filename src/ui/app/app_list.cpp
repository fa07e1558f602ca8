// The side card list: each card's entry with its editor and page, selection
// and its memory per block and group, the block, mode and group filter with
// the mode counts and the counts line, adding a card from a product folder,
// moving, removing, and moving a card between the mix and final blocks.
#include "ui/app/app.h"

#include "common/text_forms.h"
#include "engine/mix_engine/tracks/track_record.h"

#include "common/threads.h"
#include "common/ui_log.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/scan.h"
#include "ui/app/layout_decisions.h"
#include "ui/cards/card_list_item.h"
#include "ui/cards/card_list_view.h"
#include "ui/common/theme.h"
#include "ui/panels/preview_card.h"
#include "ui/panels/result_grid_panel.h"
#include "ui/widgets/soft_dialogs.h"
#include "ui/widgets/widgets.h"
#include "engine/model/card.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <string_view>

namespace ovx {

namespace {

// One shared empty object for the callers that need a reference to a record when a card has none.
// It lives as long as the program, so the reference stays valid, and being const it cannot pick up
// a card's values.
const Json& no_record()
{
    static const Json empty = Json::object();
    return empty;
}

// Rows of the editor's mode selector.
int mode_row(const QString& mode)
{
    // The number is used as a row index by _move_card_to_block, so it must keep to the order of
    // the selector's rows. "final" gives 1 and "qing" gives 2; "direct" and an unknown mode both
    // give 0.
    if (mode == QStringLiteral("final"))
        return 1;
    if (mode == QStringLiteral("qing"))
        return 2;
    return 0;
}

}  // namespace

// ---- small shared steps ------------------------------------------------------

void HalvaneApp::_set_notice(const QString& text)
{
    // Without a label the text is dropped, so a notice may be set before the label exists.
    if (lbl_notice)
        lbl_notice->setText(text);
}

int HalvaneApp::_run_dialog(QDialog& d)
{
    if (seams.run_dialog)
        return seams.run_dialog(d);
    // Lives for the length of exec, whose own event loop lets other work of the window run while
    // the box is open, and ends when this method returns. The seam's way opens no real box and
    // skips it.
    const AskingBox open(st_.run, &d);
    return d.exec();
}

// The editor's record comes before the pending one, because a built editor is where changes go.
// The result may still be null for an entry that has neither.
CardPtr HalvaneApp::_record_of(CardListItem* it) const
{
    if (!it)
        return nullptr;
    if (CardPtr d = editors::record(it->editor()))
        return d;
    return it->pending_data();
}

QWidget* HalvaneApp::_page_of(QWidget* w) const
{
    // The stack holds the scroll page, with the editor inside it, so setCurrentWidget needs the
    // page. An editor without a page stands in the stack itself and is returned as it is.
    if (QScrollArea* sc = editors::scroll(w))
        return sc;
    return w;
}

void HalvaneApp::_highlight(CardListItem* item)
{
    // The old entry is unmarked first, unless it is the same one, so repeating the call for one
    // entry does not switch its mark off and on. Both steps run quietly, and the reference is
    // moved even if a repaint fails.
    CardListItem* prev = st_.list.sel_item_ref;
    if (prev && prev != item)
        quietly([&] { prev->set_selected(false); });
    quietly([&] { item->set_selected(true); });
    st_.list.sel_item_ref = item;
}

QScrollArea* HalvaneApp::_new_editor_page()
{
    auto* sc = new FlexScroll();
    sc->setWidgetResizable(true);
    sc->setFrameShape(QFrame::NoFrame);
    sc->setStyleSheet(QStringLiteral("QScrollArea { background: ") + th("frame_bg") + QStringLiteral("; border: none; }"));
    // In the stack before an editor goes in: a change of an editor's parent
    // restyles every widget of it, and through a page of no window it would
    // change twice.
    detail_stack->addWidget(sc);
    return sc;
}

QScrollArea* HalvaneApp::_editor_page(QWidget* w, QScrollArea* page)
{
    // A caller that built the editor inside a page passes that page; null asks for a new one.
    // setWidget gives the scroll area ownership of the editor, so deleting the page deletes the
    // editor with it.
    QScrollArea* sc = page ? page : _new_editor_page();
    sc->setWidget(w);
    editors::set_scroll(w, sc);
    return sc;
}

// ---- entries -------------------------------------------------------------------

bool HalvaneApp::_ensure_card_ids(Json& data)
{
    return ensure_card_ids(data, [] { return mix::new_uid(); });
}

// Builds the editor at once, unlike _pend_card. Until the editor is in card_widgets, its mode
// signals are ignored by _on_card_mode_changed, so the entry can be bound before a filter pass
// sees it. The closing filter pass may move the selection to another card if the new one is not in
// view.
CardListItem* HalvaneApp::_append_card(const CardPtr& data, bool join_shown_group)
{
    Json& d = *data;
    _ensure_card_ids(d);
    if (join_shown_group)
        quietly([&] {
            // Only a card without groups joins the shown one. With group A shown, a record with no
            // groups gets ["A"], while one with ["B"] keeps ["B"].
            const QString g = st_.list.current_group;
            if (!g.isEmpty() && is_empty(model::CardView(d).groups_value()))
                model::CardEdit(d).set_groups(Json::array({u8(g)}));
        });
    // Made in its page, as a pending card's editor is: its widgets are styled
    // once, where they stay (a move into the page would restyle them all).
    QScrollArea* sc = _new_editor_page();
    QWidget* w = nullptr;
    try {
        w = _make_card_editor(data, sc->viewport());
    } catch (...) {
        // The page is already in the stack when the editor is made, so a failed build takes it out
        // again. Nothing else has been registered by then, neither editor nor entry, and the
        // caller gets the error.
        detail_stack->removeWidget(sc);
        sc->deleteLater();
        throw;
    }
    // Marks the block as applied, so the same call within _select_card below finds the mark and
    // does not switch the parameters a second time.
    _apply_block_scope(w, true);
    st_.cards.card_widgets.append(w);
    auto* item = new CardListItem(
        data, [this](CardListItem* it) { run_guarded(QStringLiteral("_select_card"), [&] { _select_card(it); }); },
        list_view);
    item->set_editor(w);
    item->set_host(entry_host());
    item->set_enabled(model::CardView(d).enabled());
    st_.list.items.append(item);

    _bind_scroll_fit(w, _editor_page(w, sc));

    list_view->rows_changed();
    editors::load_mode_params(w);
    // false leaves the parameter scan out; add_card starts one itself after the card's groups are
    // set and saved.
    _select_card(item, false);
    _apply_mode_filter();
    return item;
}

// Makes an entry whose record waits in pending_data; _select_card has the editor built on the
// first selection. It neither selects nor filters, so many cards can be added cheaply and the
// caller runs one filter pass at the end.
CardListItem* HalvaneApp::_pend_card(const CardPtr& data)
{
    _ensure_card_ids(*data);
    auto* item = new CardListItem(
        data, [this](CardListItem* it) { run_guarded(QStringLiteral("_select_card"), [&] { _select_card(it); }); },
        list_view);
    item->set_editor(nullptr);
    item->set_pending_data(data);
    item->set_host(entry_host());
    item->set_enabled(model::CardView(*data).enabled());
    st_.list.items.append(item);
    list_view->rows_changed();
    return item;
}

// Collects the records of built editors first and the pending ones after them, so the result does
// not follow the list's order where the two kinds are mixed. Records that are null or no object
// are left out.
std::vector<CardPtr> HalvaneApp::_each_card_data()
{
    std::vector<CardPtr> out;
    // Records are told apart by address, not by content: one record held by both an editor and an
    // entry comes out once, while two cards with equal values both come out.
    QSet<const Json*> seen;
    auto take = [&](const CardPtr& d) {
        if (d && d->is_object() && !seen.contains(d.get())) {
            seen.insert(d.get());
            out.push_back(d);
        }
    };
    for (const QPointer<QWidget>& w : st_.cards.card_widgets)
        take(editors::record(w));
    for (CardListItem* it : st_.list.items)
        take(it->pending_data());
    return out;
}

CardPtr HalvaneApp::_src_data_of(CardListItem* item)
{
    if (!item)
        return nullptr;
    // The pending record goes first here, the reverse of _record_of. An editor's record counts
    // only when it is not empty; otherwise the data the entry was made with is used.
    if (item->pending_data())
        return item->pending_data();
    if (CardPtr d = editors::record(item->editor()); d && !is_empty(*d))
        return d;
    return item->data();
}

long long HalvaneApp::_next_copy_index(const QString& product)
{
    // records holds bare pointers, so held keeps the shared records alive until the index is
    // found. An entry without data adds a null to the list.
    std::vector<CardPtr> held;
    std::vector<const Json*> records;
    for (CardListItem* it : st_.list.items) {
        held.push_back(_src_data_of(it));
        records.push_back(held.back().get());
    }
    return next_copy_index(records, product);
}

// ---- selection -------------------------------------------------------------------

std::pair<QString, QString> HalvaneApp::_selection_key() const
{
    // An empty block counts as "mix", so both spellings share one memory: block "" with group A
    // gives the key {"mix", "A"}.
    const QString block = st_.layout.current_block.isEmpty() ? QStringLiteral("mix") : st_.layout.current_block;
    return {block, st_.list.current_group};
}

void HalvaneApp::_remember_selected_item(CardListItem* item)
{
    // The memory keeps the entry after it has been removed from the list; _remembered_item checks
    // for that before the entry is used.
    st_.list.sel_mem.insert(_selection_key(), item);
}

void HalvaneApp::_invalidate_card_selection()
{
    // A selection waiting for its editor compares its own number with this one. If it took 7 and
    // this makes it 8, it finds the difference and gives up before showing its page.
    ++st_.list.selection_request;
}

// Shows a card's page and makes it the selected one, building the editor first if the entry is
// still pending. Events run in between, so the entry and the editor are held weakly and tested
// again after each step that may remove them.
void HalvaneApp::_select_card(CardListItem* item, bool scan)
{
    QPointer<CardListItem> it(item);
    quietly([this] { st_.cards.user_touch_at = _wall_now(); });
    quietly([] { QToolTip::hideText(); });
    // Taken before the null test, so selecting nothing also cancels an older selection that is
    // still waiting.
    const quint64 token = ++st_.list.selection_request;
    if (!it)
        return;

    if (!it->editor() && it->pending_data()) {
        // The opening page is painted before the editor is built; meanwhile a
        // newer press, a group change or the entry's removal may come in.
        quietly([&] {
            QWidget* page = _opening_page();
            const QString product = value_text_or_empty(model::CardView(*it->pending_data()).product_value());
            if (QLabel* lbl = _opening_lbl)
                lbl->setText(product.isEmpty() ? QStringLiteral("正在打开…")
                                               : QStringLiteral("正在打开「%1」…").arg(product));
            detail_stack->setCurrentWidget(page);
            QApplication::processEvents();
        });
        // Three different things may have happened: a newer selection took the next number, the
        // entry was destroyed, or it was removed and awaits its deferred deletion. In the last
        // case the weak pointer still holds, so the list has to be asked as well.
        if (token != st_.list.selection_request || !it || !st_.list.items.contains(it.data()))
            return;
        _ensure_card(it);
        // Building the editor may set off another selection; the newer one then decides what is
        // shown.
        if (token != st_.list.selection_request)
            return;
    }
    if (!it)
        return;
    QPointer<QWidget> w = it->editor();
    if (!w)
        return;

    // Set before the steps that follow, which may ask which card is selected. Those steps run
    // quietly, so a folder that cannot be read does not keep the page from opening.
    st_.list.selected_card = w;
    it->set_last_selected_at(_mono_now());
    quietly([&] { _apply_block_scope(w, true); });
    quietly([&] { editors::check_src_alive_quiet(w); });
    quietly([&] { editors::refresh_out(w); });
    if (scan)
        quietly([&] { _schedule_param_scan(w); });
    detail_stack->setCurrentWidget(_page_of(w));
    _highlight(it);
    _remember_selected_item(it);
    quietly([&] { editors::load_mode_params(w); });
    // This may drop built editors to hold their number down, so w is tested once more before its
    // address is used.
    _trim_materialized_cards(w);
    if (!w)
        return;
    // The address keeps the gates of different editors apart, and the prefixes separate the rescan
    // from the estimate. Going to and fro between two cards thus does not repeat this work on each
    // press.
    const QString id = QString::number(quintptr(w.data()));
    if (_ttl_gate(QStringLiteral("rescan:") + id, 5))
        _light_rescan(w);
    if (_ttl_gate(QStringLiteral("estimate:") + id, 3))
        _refresh_estimate(w);
    quietly([&] { editors::refresh_out_count(w); });
    if (result_panel) {
        // Moving quickly through the list refreshes the preview only for the
        // card still selected 600 ms later.
        QPointer<QWidget> panel = result_panel;
        // Selecting A at 0 ms and B at 300 ms starts two timers. At 600 ms the first finds B
        // selected and does nothing; at 900 ms the second previews B. The weak pointers cover a
        // panel or editor deleted meanwhile.
        QTimer::singleShot(600, this, guarded_slot("preview_refresh", [this, panel, w] {
                               if (!panel || !w || st_.list.selected_card != w)
                                   return;
                               _preview_card(w.data());
                           }));
    }
    quietly([] { QToolTip::hideText(); });
}

CardListItem* HalvaneApp::_remembered_item(const QList<CardListItem*>& visible)
{
    const auto key = _selection_key();
    const auto found = st_.list.sel_mem.constFind(key);
    if (found == st_.list.sel_mem.constEnd())
        return nullptr;
    // The remembered pointer may belong to a deleted entry, so it is only compared with the list
    // until it is found there. A stale one is removed from the memory.
    CardListItem* it = found.value();
    if (!it || !st_.list.items.contains(it)) {
        st_.list.sel_mem.remove(key);
        return nullptr;
    }
    // An entry the filter hides is not offered now but stays remembered, so it can be chosen again
    // once it is visible.
    if (!visible.contains(it))
        return nullptr;
    return it;
}

// Brings back the page and mark of the card already selected, without a new selection: no rescan,
// no estimate and no new request number. It does nothing when the card's entry is filtered out.
void HalvaneApp::_restore_selected_detail_if_visible()
{
    QWidget* w = st_.list.selected_card;
    if (!w)
        return;
    CardListItem* entry = nullptr;
    for (CardListItem* it : st_.list.items)
        if (it->editor() == w) {
            entry = it;
            break;
        }
    if (!entry || !st_.list.visible_items.contains(entry))
        return;
    try {
        QWidget* page = _page_of(w);
        if (detail_stack->currentWidget() != page)
            detail_stack->setCurrentWidget(page);
    } catch (...) {
        return;
    }
    _highlight(entry);
}

// ---- filter and counts -------------------------------------------------------------

EntryFacts HalvaneApp::_entry_facts(CardListItem* it, const std::vector<std::pair<std::string, QString>>* names)
{
    // One walk over the record's keys per entry: the filter runs over every
    // card of both blocks on each switch.
    static const QString kModes[] = {QStringLiteral("direct"), QStringLiteral("qing"), QStringLiteral("final")};
    EntryFacts f;
    QWidget* w = it->editor();
    const CardPtr held = w ? editors::record(w) : nullptr;
    const bool live = held != nullptr;
    const Json* rec = live ? held.get() : it->pending_data().get();
    f.has_record = rec != nullptr;
    f.running = it->running();
    const Json* mode = nullptr;
    const Json* enabled = nullptr;
    const Json* groups = nullptr;
    if (rec && rec->is_object())
        for (auto kv = rec->begin(); kv != rec->end(); ++kv) {
            const std::string_view k = kv.key();
            if (model::CardView::is_mode_key(k))
                mode = &kv.value();
            else if (model::CardView::is_enabled_key(k))
                enabled = &kv.value();
            else if (model::CardView::is_groups_key(k))
                groups = &kv.value();
        }
    if (rec) {
        // A record without a mode counts as "direct". The three known modes reuse the static
        // strings instead of making a new one per card; an unknown text is passed on as it is.
        f.mode = kModes[0];
        if (mode && mode->is_string()) {
            const std::string& m = mode->get_ref<const std::string&>();
            f.mode = m == "direct" ? kModes[0] : m == "qing" ? kModes[1] : m == "final" ? kModes[2] : qs(m);
        } else if (mode) {
            f.mode = str_of(*mode);
        }
    }
    // With a built editor the switch and status are read from its widgets, for a pending card from
    // the record and the cached status. A pending record without an enabled key counts as switched
    // on.
    if (live) {
        f.countable = editors::switched_on(w);
        f.status = editors::status_text(w);
    } else if (it->pending_data()) {
        f.countable = enabled ? json_truthy(*enabled) : true;
        f.status = it->cached_status();
    }
    // Groups the window does not know are left out, and the record's order is kept: with A and B
    // known, the list ["B", 3, "C"] gives just B. The names come ready in UTF-8, so nothing is
    // converted per entry.
    if (names && groups && groups->is_array())
        for (const Json& g : *groups) {
            if (!g.is_string())
                continue;
            for (const auto& [u8name, name] : *names)
                if (g.get_ref<const std::string&>() == u8name) {
                    f.groups << name;
                    break;
                }
        }
    return f;
}

void HalvaneApp::_switch_mode(const QString& mode)
{
    st_.list.current_mode = mode;
    for (auto it = _mode_btns.cbegin(); it != _mode_btns.cend(); ++it)
        it.value()->setChecked(it.key() == mode);
    if (btn_run_all)
        btn_run_all->setText(run_all_text(mode));
    // Last, because the filter reads current_mode, set above.
    _apply_mode_filter();
}

void HalvaneApp::_apply_mode_filter()
{
    // A copy, so the positions in facts, r.show and r.visible keep meaning the same entries for
    // the whole pass, even if the selection at its end changes the list.
    const QList<CardListItem*> items = st_.list.items;
    std::vector<std::pair<std::string, QString>> names;
    for (const QString& n : _card_groups())
        names.emplace_back(u8(n), n);
    std::vector<EntryFacts> facts;
    facts.reserve(size_t(items.size()));
    for (CardListItem* it : items)
        facts.push_back(_entry_facts(it, &names));
    const bool final_block = st_.layout.current_block == QStringLiteral("final");
    const FilterResult r =
        filter_entries(facts, st_.list.current_mode, st_.list.current_group, final_block, _mode_btns.keys());

    // Show::leave keeps an entry's present visibility; the other two values set it.
    for (int i = 0; i < items.size(); ++i)
        if (r.show[size_t(i)] != Show::leave)
            items[i]->set_shown(r.show[size_t(i)] == Show::show);
    list_view->lay_out_now();
    for (auto it = _mode_btns.cbegin(); it != _mode_btns.cend(); ++it)
        it.value()->setText(mode_button_caption(_mode_btn_label.value(it.key()), r.counts.value(it.key())));

    if (lbl_stats)
        lbl_stats->setText(stats_text(card_stats(facts, r.grouped, final_block)));
    QList<CardListItem*> visible;
    for (int i : r.visible)
        visible << items[i];
    // Stored before the selection below, so that code run by it already sees the new set of
    // visible entries.
    st_.list.visible_items = visible;
    if (lbl_list_empty)
        lbl_list_empty->setVisible(visible.isEmpty());

    // If the selected card is still visible the pass ends here, and its page is not selected again
    // with all the work that brings. If it is hidden or has no entry, a replacement is sought.
    if (QWidget* sel = st_.list.selected_card) {
        for (CardListItem* it : items)
            if (it->editor() == sel) {
                if (visible.contains(it))
                    return;
                break;
            }
    }
    // With B and C visible and C remembered for this block and group, C is selected; with nothing
    // usable remembered, B is taken as the first. No parameter scan is started for a card the user
    // did not press.
    if (!visible.isEmpty()) {
        CardListItem* target = _remembered_item(visible);
        _select_card(target ? target : visible.first(), false);
        return;
    }
    _show_empty();
}

void HalvaneApp::_refresh_card_stats(const std::optional<QList<CardListItem*>>& grouped)
{
    QList<CardListItem*> view;
    // An empty list and no list differ: an empty one counts no cards, while nullopt makes the
    // method collect the entries of the shown group itself. The mode filter plays no part in
    // either case.
    if (grouped) {
        view = *grouped;
    } else {
        for (CardListItem* it : st_.list.items)
            if (in_group_view(_item_groups(it), st_.list.current_group))
                view << it;
    }
    std::vector<EntryFacts> facts;
    // The cards were narrowed down already, so the counted positions are simply 0 to n-1 of facts.
    QList<int> all;
    for (CardListItem* it : view) {
        all << int(facts.size());
        facts.push_back(_entry_facts(it));
    }
    if (lbl_stats)
        lbl_stats->setText(stats_text(card_stats(facts, all, st_.layout.current_block == QStringLiteral("final"))));
}

// ---- adding a card ---------------------------------------------------------------

CardPtr HalvaneApp::_find_card_dup(const QString& d)
{
    for (CardListItem* it : st_.list.items) {
        CardPtr rec = editors::record(it->editor());
        // For a pending card an empty record is passed over in favour of the data the entry was
        // made with, so its folder can still be compared.
        if (!rec)
            rec = (it->pending_data() && !is_empty(*it->pending_data())) ? it->pending_data() : it->data();
        if (!rec)
            continue;
        // A card without a source folder cannot clash and is skipped. The first overlapping card
        // in list order is returned, and add_card names that one in its question.
        const QString src = value_text_or_empty(model::CardView(*rec).src_dir_value());
        if (src.isEmpty())
            continue;
        if (folders_overlap(d, src))
            return rec;
    }
    return nullptr;
}

QList<HalvaneApp::ListItemView> HalvaneApp::_list_item_views() const
{
    QList<ListItemView> out;
    for (CardListItem* it : st_.list.items) {
        if (!it)
            continue;
        ListItemView v;
        v.card = it->editor();
        // The pending record is copied into the view, so the result does not change with the card
        // afterwards.
        if (it->pending_data())
            v.pending_data = *it->pending_data();
        out << v;
    }
    return out;
}

bool HalvaneApp::_card_dup(const QString& d)
{
    return _find_card_dup(d) != nullptr;
}

CardListItem* HalvaneApp::_build_card_from_dir(const QString& d)
{
    // A folder without tracks returns null before anything is built, and add_card turns that into
    // its message. The scan runs inside this call.
    const Json tracks = mix::scan_product_tracks(d);
    if (!tracks.is_array() || tracks.empty())
        return nullptr;
    QString out;
    // The output folder is a convenience here: if it cannot be worked out, the card is still made,
    // with an empty one.
    try {
        out = _effective_output_root();
    } catch (...) {
        out.clear();
    }
    return _append_card(std::make_shared<Json>(card_from_folder(d, tracks, st_.list.current_mode, out)));
}

void HalvaneApp::add_card()
{
    const QString caption = QStringLiteral("选择产品素材文件夹（一个文件夹 = 一个产品）");
    const QString d = seams.choose_card_dir ? seams.choose_card_dir(this, caption)
                                            : QFileDialog::getExistingDirectory(this, caption);
    if (d.isEmpty())
        return;
    if (const CardPtr dup = _find_card_dup(d)) {
        const Json& rec = *dup;
        const model::CardView card(rec);
        const QString product = card.has_product() ? str_of(card.product_value()) : QStringLiteral("?");
        SoftMessageBox box(this);
        box.setWindowTitle(QStringLiteral("素材目录重复"));
        box.setText(QStringLiteral("素材目录与已有工作流「") + product + QStringLiteral("」重复/包含：\n") + d +
                    QStringLiteral("\n（已有：") + value_text_or_empty(card.src_dir_value()) +
                    QStringLiteral("）\n\n共用素材会共享已用记录，次数制下两张卡会互相消耗素材，不建议添加。"));
        QPushButton* anyway = box.addButton(QStringLiteral("仍然添加"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("取消"), QMessageBox::NoRole);
        _run_dialog(box);
        // Closing the box counts as cancel, since only a press on the add button goes on.
        if (box.clickedButton() != anyway)
            return;
    }
    CardListItem* item = _build_card_from_dir(d);
    if (!item) {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("提示"));
        box.setText(QStringLiteral("「") + folder_name(d) +
                    QStringLiteral("」没有找到可用的视频素材\n\n请选择含视频的产品文件夹（视频直接放里面，或按段分子目录）。"));
        box.setStandardButtons(QMessageBox::Ok);
        _run_dialog(box);
        return;
    }
    QPointer<QWidget> w = item->editor();
    const CardPtr rec = editors::record(w);
    // Adds the shown group to those the card has: with A shown, ["B"] becomes ["B", "A"], and a
    // list that already holds A is left alone. This stands before save_cards so that the
    // membership is written with the new card.
    quietly([&] {
        const QString g = st_.list.current_group;
        if (g.isEmpty() || !rec)
            return;
        QStringList groups = card_group_list(*rec);
        if (groups.contains(g))
            return;
        Json list = Json::array();
        for (const QString& n : groups << g)
            list.push_back(u8(n));
        model::CardEdit(*rec).set_groups(std::move(list));
    });
    save_cards();
    quietly([&] { editors::start_param_scan(w); });
    // The empty record stands in for a missing one, so the notice then reports 0 tracks.
    const Json& tracks = model::CardView(rec ? *rec : no_record()).tracks_value();
    _set_notice(QStringLiteral("已添加工作流：") + folder_name(d) + QStringLiteral("（") +
                QString::number(tracks.is_array() ? tracks.size() : 0) + QStringLiteral(" 段轨道：") +
                track_summary(tracks) + QStringLiteral("）"));
}

// ---- moving a card in the list ---------------------------------------------------

void HalvaneApp::_move_list_item(CardListItem* item, long long to_index)
{
    QList<CardListItem*>& items = st_.list.items;
    const int i = int(items.indexOf(item));
    const int n = int(items.size());
    // No target means there is nowhere to move to, and neither the layout nor the saved cards are
    // touched.
    const std::optional<int> j = move_target(i, n, to_index);
    if (!j)
        return;
    items.move(i, *j);
    quietly([&] { list_view->lay_out_now(); });
    guarded(QStringLiteral("save_cards"), [this] { save_cards(); });
    // j counts from 0 and the notice from 1: j = 2 in a list of 5 reads as card 3 of 5.
    quietly([&] { _set_notice(QStringLiteral("已挪到第 %1 张（共 %2 张）").arg(*j + 1).arg(n)); });
}

// ---- removing a card ---------------------------------------------------------------

QString HalvaneApp::_card_display_name(const Json& rec)
{
    QString name;
    quietly([&] { name = value_text_or_empty(model::CardView(rec).product_value()); });
    return name.isEmpty() ? QStringLiteral("未命名卡片") : name;
}

bool HalvaneApp::_confirm_remove_card(const QString& name)
{
    try {
        SoftMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("删除卡片"));
        box.setText(QStringLiteral("确定删除卡片「%1」？").arg(name));
        box.setInformativeText(
            QStringLiteral("会连同该卡的素材轨、模式参数、素材目录设置一起删除，无法恢复。\n（输出目录里已生成的成片文件不受影响）"));
        QPushButton* del = box.addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        // Enter falls on cancel, so a hasty key press does not delete the card.
        box.setDefaultButton(cancel);
        _run_dialog(box);
        return box.clickedButton() == del;
    } catch (...) {
        return true;  // a question that cannot be asked does not hold the removal up
    }
}

// Refuses a card that is queued or running, asks if wanted, then takes the editor out of the
// window's lists before its widgets are deleted. The deletion is deferred to the event loop, so
// the editor lives on while the rest of this method uses it.
void HalvaneApp::remove_card(QWidget* widget, bool confirm)
{
    QPointer<QWidget> w = widget;
    if (!w)
        return;
    // Holding the shared record keeps d valid to the end, where its folders are compared with
    // those of the remaining cards.
    const CardPtr rec = editors::record(w);
    const Json& d = rec ? *rec : no_record();

    // Two signs make a card busy: the queue has it running, or its entry is locked for a batch
    // that may not have reached it yet.
    bool busy = st_.run.queue.running_on(w);
    for (CardListItem* it : st_.list.items)
        if (it->editor() == w && it->batch_locked())
            busy = true;
    if (busy) {
        _set_notice(QStringLiteral("⚠ 运行中/排队中不能删卡——先停止或等它完成"));
        const model::CardView card(d);
        const QString product = card.has_product() ? str_of(card.product_value()) : QStringLiteral("?");
        ui_log(QStringLiteral("remove_card: 拒绝删除运行中/排队中的卡 ") + product);
        return;
    }
    if (st_.run.queue.runs_on(w)) {
        _set_notice(QStringLiteral("⚠ 该卡任务还在运行，不能删卡"));
        return;
    }
    // Read before the removal, since the closing notice needs it as well as the question.
    const QString name = _card_display_name(d);
    if (confirm && !_confirm_remove_card(name))
        return;
    // The question runs its own event loop, in which the editor may have been deleted.
    if (!w)
        return;

    // Taken off first: from here on a mode signal of this editor is ignored and
    // PrepSide::editor_held answers false for it.
    st_.cards.card_widgets.removeAll(w);
    // The editor exists until the event loop deletes it, so its timers are stopped and its signals
    // blocked; otherwise a late tick or change could still act on a removed card.
    quietly([&] {
        w->hide();
        for (QTimer* t : w->findChildren<QTimer*>())
            quietly([t] { t->stop(); });
        for (QWidget* c : w->findChildren<QWidget*>())
            c->blockSignals(true);
        w->blockSignals(true);
        quietly([&] { w->disconnect(); });
    });
    _forget_watch(w);
    // The loop walks a copy because it removes entries from the window's own list.
    const QList<CardListItem*> items = st_.list.items;
    for (CardListItem* it : items)
        if (it->editor() == w) {
            st_.list.items.removeAll(it);
            st_.list.visible_items.removeAll(it);
            it->deleteLater();
        }
    list_view->rows_changed();
    // With a page, the page is the stack's widget and goes together with the editor; without one
    // the editor itself is taken out.
    if (QScrollArea* sc = editors::scroll(w)) {
        detail_stack->removeWidget(sc);
        sc->deleteLater();
    } else {
        detail_stack->removeWidget(w);
    }
    w->deleteLater();
    // Cleared before the filter pass, which then sees no selection and picks a visible card or
    // leaves the empty page.
    if (st_.list.selected_card == w) {
        st_.list.selected_card = nullptr;
        _show_empty();
    }
    _apply_mode_filter();
    save_cards();

    // Folder rows of the normalisation page that no card uses any more.
    quietly([&] {
        if (!hosted_.norm().available())
            return;
        const QSet<QString> own = clip_folders(d);
        if (own.isEmpty())
            return;
        QSet<QString> used;
        for (CardListItem* it : st_.list.items) {
            if (it->editor() == w)
                continue;
            CardPtr r = editors::record(it->editor());
            if (!r || is_empty(*r))
                r = it->pending_data();
            if (r && r->is_object())
                used.unite(clip_folders(*r));
        }
        // With own {a, b} and {b, c} used by the other cards, only a is dropped. A folder shared
        // with another card, built or pending, thus keeps its row.
        const QSet<QString> gone = own - used;
        if (gone.isEmpty())
            return;
        QStringList paths(gone.cbegin(), gone.cend());
        // A set has no fixed order; sorting makes the call the same for the same folders.
        paths.sort();
        hosted_.norm().drop_paths(paths);
    });
    if (!confirm)
        quietly([&] { _set_notice(QStringLiteral("已删除卡片「%1」（它不属于其他组，已彻底删除）").arg(name)); });
}

// ---- blocks ------------------------------------------------------------------------

void HalvaneApp::_move_card_to_block(CardListItem* item, const QString& block)
{
    QPointer<CardListItem> it(item);
    if (!it || it->batch_locked())
        return;
    // Any block other than "final" means the mix block, whose cards get the mode "direct"; a
    // card's former mode is not kept.
    const QString target = block == QStringLiteral("final") ? QStringLiteral("final") : QStringLiteral("direct");
    quietly([&] {
        QWidget* w = it->editor();
        if (CardPtr rec = editors::record(w)) {
            const int i = mode_row(target);
            // A selector already on the wanted row would send no change signal, and there may be
            // no selector at all. In both cases the mode is written into the record directly.
            QComboBox* cb = editors::mode_combo(w);
            // The editor's own mode change writes the record, recolours the
            // entry and filters the list.
            if (cb && cb->currentIndex() != i)
                cb->setCurrentIndex(i);
            else
                model::CardEdit(*rec).set_dedup_mode(target);
        } else if (it->pending_data() && it->pending_data()->is_object()) {
            model::CardEdit(*it->pending_data()).set_dedup_mode(target);
            it->recolour();
        }
    });
    guarded(QStringLiteral("save_cards"), [this] { save_cards(true); });
    // Needed for a pending card, which has no editor to start the filter by its mode signal. Its
    // entry now belongs to the other block and leaves the view here.
    quietly([this] { _apply_mode_filter(); });
    quietly([&] {
        _set_notice(target == QStringLiteral("final") ? QStringLiteral("已移到「去重」版块")
                                                      : QStringLiteral("已移回「混剪工作台」"));
    });
}

// Fits an editor to the current block. The mode selector shows in the mix block alone; the costly
// switch of the parameter rows is done by a heavy call, once per block.
void HalvaneApp::_apply_block_scope(QWidget* w, bool heavy)
{
    if (!w)
        return;
    const QString b = st_.layout.current_block.isEmpty() ? QStringLiteral("mix") : st_.layout.current_block;
    quietly([&] {
        if (QComboBox* cb = editors::mode_combo(w))
            cb->setVisible(b == QStringLiteral("mix"));
    });
    if (heavy) {
        quietly([&] {
            // With the mark "mix" and the block "mix" the switch is skipped; with the block
            // "final" the mark is rewritten and the rows change to the final scope.
            const QVariant applied = w->property("_scope_applied");
            if (applied.isValid() && applied.toString() == b)
                return;
            // The mark is set first: a failed switch keeps it.
            w->setProperty("_scope_applied", b);
            ++st_.list.scope_switches;
            editors::set_param_scope(w, b == QStringLiteral("final"));
        });
    } else {
        // An invalid value removes the mark, so the next heavy call switches the rows whatever
        // block they were last set for.
        quietly([&] { w->setProperty("_scope_applied", QVariant()); });
    }
}

void HalvaneApp::_bind_scroll_fit(QWidget* w, QScrollArea* sc)
{
    // The page is set first, since the binding below receives just the editor. The two steps are
    // guarded apart, so a failure of the first does not skip the second.
    quietly([&] { editors::set_scroll(w, sc); });
    quietly([&] { editors::bind_scroll_fit(w); });
}

void HalvaneApp::_on_card_mode_changed(QWidget* editor, const QString& accent)
{
    // An editor still being built announces its first mode from its
    // constructor; its entry is not bound yet, so a filter pass now would
    // select the pending entry and build the same card again.
    if (!st_.cards.card_widgets.contains(QPointer<QWidget>(editor)))
        return;
    bool held = false;
    for (CardListItem* it : st_.list.items)
        if (it->editor() == editor) {
            held = true;
            quietly([&] { it->recolour(accent); });
        }
    // An editor without an entry changes nothing in the list, so no filter pass is made for it.
    if (held)
        _apply_mode_filter();
}

}  // namespace ovx
