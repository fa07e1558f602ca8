// The block switch of the side bar: which side sections, page, bar rows and
// run buttons a block shows, the group each block comes back to, the mode
// filter of the final block, and the way into the normalisation block from
// elsewhere in the window.
#include "ui/app/app.h"

#include "common/threads.h"
#include "ui/app/layout_decisions.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace ovx {

namespace {

double now_s()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

void HalvaneApp::_show_row(QLayout* row, bool on)
{
    if (!row)
        return;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (w)
            w->setVisible(on && !_gbar_hidden_always.contains(w));
    }
}

void HalvaneApp::_switch_block(const QString& key)
{
    const std::optional<BlockView> view = block_view(key);
    if (!view)
        return;

    const QString prev = st_.layout.current_block.isEmpty() ? QStringLiteral("mix") : st_.layout.current_block;
    if (key != prev) {
        quietly([this] { _remember_group(); });
        st_.layout.current_block = key;
        try {
            _restore_group(key);
        } catch (...) {
            st_.list.current_group.clear();
        }
    }
    st_.layout.current_block = key;
    for (auto it = _block_btns.cbegin(); it != _block_btns.cend(); ++it)
        it.value()->setChecked(it.key() == key);

    if (view->cards)
        quietly([this] { _rebuild_group_btns(); });
    if (const auto mode = mode_after_block_switch(key, st_.list.current_mode))
        _switch_mode(*mode);

    // Editors show the controls of the new block; only the selected one builds
    // its heavy part now.
    QWidget* selected = st_.list.selected_card;
    for (const QPointer<QWidget>& w : st_.cards.card_widgets)
        if (w && w != selected)
            quietly([&] { _apply_block_scope(w, false); });
    if (selected)
        quietly([&] { _apply_block_scope(selected, true); });

    _show_row(_gbar1_lay, view->cards);
    _show_row(_gbar2_lay, view->cards);
    for (QWidget* w : {static_cast<QWidget*>(btn_run_all), static_cast<QWidget*>(btn_stop), out_box,
                       _group_row_host, static_cast<QWidget*>(btn_add), static_cast<QWidget*>(lbl_stats),
                       list_scroll})
        if (w)
            w->setVisible(view->cards);
    if (_mode_row_host)
        _mode_row_host->setVisible(view->mode_row);
    for (QWidget* w : {side_model_slot, side_acct_slot})
        if (w)
            w->setVisible(view->video_side);
    if (QWidget* page = hosted_.widget(view->page); _pages && page)
        _pages->setCurrentWidget(page);

    if (key == QStringLiteral("norm") && hosted_.norm().available()) {
        const double now = now_s();
        if (norm_rescan_due(now, st_.layout.norm_rescan_ts)) {
            st_.layout.norm_rescan_ts = now;
            QPointer<QWidget> page = hosted_.norm().widget();
            QTimer::singleShot(80, this, guarded_slot("_rescan_all", [this, page] {
                                   if (page)
                                       hosted_.norm()._rescan_all();
                               }));
        }
    }
    // The generation page remembers the block for the next start; its failure
    // ends the switch here.
    hosted_.video().save_block(key);
    _refresh_out_label();
}

void HalvaneApp::goto_normalize(const QString& folder, const QString& label, const QString& target)
{
    if (!hosted_.norm().available())
        return;
    quietly([this] { _switch_block(QStringLiteral("norm")); });
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    quietly([&] { hosted_.norm()._add_path(folder, label, target); });
}

}  // namespace ovx
