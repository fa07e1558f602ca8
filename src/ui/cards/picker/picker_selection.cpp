// Ticks, the count line, the name filter, select all / invert and the OK check.
#include "ui/cards/picker/picker_dialog.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "ui/widgets/soft_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTableWidget>

namespace ovx::picker {

void ClipPickerDialog::_refresh_cnt()
{
    int ticked = 0, shown = 0;
    for (int r = 0; r < tbl->rowCount(); ++r) {
        if (tbl->isRowHidden(r))
            continue;
        ++shown;
        const QTableWidgetItem* it = tbl->item(r, C_CHK);
        if (it && it->checkState() == Qt::Checked)
            ++ticked;
    }
    cnt->setText(QStringLiteral("已选 %1 / %2").arg(ticked).arg(shown));
}

bool ClipPickerDialog::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type t = event->type();
    if (!tbl || watched != tbl->viewport() ||
        (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseButtonDblClick))
        return QDialog::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    if (me->button() != Qt::LeftButton)
        return QDialog::eventFilter(watched, event);
    const QModelIndex at = tbl->indexAt(me->position().toPoint());
    QTableWidgetItem* it = at.isValid() && at.column() == C_CHK ? tbl->item(at.row(), C_CHK) : nullptr;
    if (!it || !(it->flags() & Qt::ItemIsUserCheckable) || !(it->flags() & Qt::ItemIsEnabled)) {
        _swallow_release = false;
        return QDialog::eventFilter(watched, event);
    }
    if (t == QEvent::MouseButtonDblClick) {
        _swallow_release = true;
        return true;
    }
    if (t == QEvent::MouseButtonRelease) {
        if (_swallow_release) {
            _swallow_release = false;
            return true;
        }
        run_guarded(QStringLiteral("picker.tick"), [&] {
            it->setCheckState(it->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        });
    }
    return true;  // the press too: the view's own toggle would undo ours
}

void ClipPickerDialog::_set_all(std::optional<Qt::CheckState> state)
{
    {
        const QSignalBlocker block(tbl);
        for (int r = 0; r < tbl->rowCount(); ++r) {
            QTableWidgetItem* it = tbl->item(r, C_CHK);
            if (tbl->isRowHidden(r) || !it)
                continue;
            if (state)
                it->setCheckState(*state);
            else
                it->setCheckState(it->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
    }
    _refresh_cnt();
}

void ClipPickerDialog::_filter(const QString& txt)
{
    const QString query = textform::strip(txt).toLower();
    for (int r = 0; r < tbl->rowCount(); ++r) {
        const QTableWidgetItem* it = tbl->item(r, C_CHK);
        const QString name = it ? it->text().toLower() : QString();
        tbl->setRowHidden(r, !query.isEmpty() && !name.contains(query));
    }
    _refresh_cnt();
    _pump_later();
}

void ClipPickerDialog::_on_ok()
{
    // Hidden rows count: a filter never drops a tick.
    for (int r = 0; r < tbl->rowCount(); ++r) {
        const QTableWidgetItem* it = tbl->item(r, C_CHK);
        if (it && it->checkState() == Qt::Checked) {
            accept();
            return;
        }
    }
    SoftMessageBox::information(this, QStringLiteral("选择素材"),
                                QStringLiteral("至少要勾一个。\n\n整条轨都不想要的话，把轨道行的「启用」取消勾选就行。"));
}

}  // namespace ovx::picker
