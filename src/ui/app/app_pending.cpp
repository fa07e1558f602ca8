// Lazy card editors, run scope and the global lock. The card editors do not
// exist yet; the empty page and the lock stand on the window's own widgets.
#include "ui/app/app.h"

#include "common/threads.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStackedWidget>

namespace ovx {

void HalvaneApp::_show_empty()
{
    if (detail_stack && _empty_detail)
        detail_stack->setCurrentWidget(_empty_detail);
    st_.list.selected_card = nullptr;
    quietly([this] { _refresh_estimate(nullptr); });
    // The preview grid is refreshed with no card once it exists.
}

void HalvaneApp::_set_global_locked(bool locked)
{
    for (QWidget* w : {static_cast<QWidget*>(btn_add), static_cast<QWidget*>(btn_run_all),
                       static_cast<QWidget*>(chk_record), static_cast<QWidget*>(btn_clean),
                       static_cast<QWidget*>(btn_reset_all), static_cast<QWidget*>(btn_undo_all)})
        if (w)
            w->setEnabled(!locked);
}

void HalvaneApp::_sync_list_item(QWidget* /*editor*/)
{
    // The card's list entry follows its editor once the card list exists.
}

}  // namespace ovx
