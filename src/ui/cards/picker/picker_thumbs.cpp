// The preview column: the thumbnail switch, row heights, and pictures fetched
// only for the rows in view, one batch at a time.
#include "ui/cards/picker/picker_dialog.h"

#include "common/kept_stores.h"
#include "common/stores.h"
#include "common/threads.h"
#include "common/threads.h"
#include "ui/workers/pick_media_worker.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

namespace ovx::picker {

int ClipPickerDialog::_row_h() const
{
    return _thumb_on ? _PICK_ROW_ON : _PICK_ROW_OFF;
}

void ClipPickerDialog::_apply_thumb_mode()
{
    _thumb_on = ck_thumb->isChecked();
    tbl->setColumnHidden(0, !_thumb_on);
    if (_thumb_on)
        tbl->setColumnWidth(0, _PICK_TW + 16);
    const int h = _row_h();
    tbl->verticalHeader()->setDefaultSectionSize(h);
    for (int r = 0; r < tbl->rowCount(); ++r)
        tbl->setRowHeight(r, h);
    if (_thumb_on)
        _pump_later();
    // Remembered in the settings file and in the main window's settings record,
    // whose next save would otherwise write the old value back.
    quietly([this] {
        // Over what the program holds: a record not yet written is newer than the file.
        KeptStores& kept = kept_stores();
        WindowSettings file = WindowSettings::loaded(kept.held(KeptStore::settings).value_or(load_settings()));
        file.put(setting::pick_thumb, _thumb_on);
        kept.save(KeptStore::settings, file.record(), QStringLiteral("选片缩略图开关"));
    });
    quietly([this] {
        if (WindowSettings* ws = host.window_settings ? host.window_settings() : nullptr)
            ws->put(setting::pick_thumb, _thumb_on);
    });
}

QStringList ClipPickerDialog::_visible_clips() const
{
    QStringList out;
    try {
        const int vh = tbl->viewport()->height();
        const auto [first, last] =
            visible_row_range(tbl->rowAt(0), tbl->rowAt(std::max(0, vh - 2)), tbl->rowCount());
        for (int i = first; i <= last; ++i) {
            if (tbl->isRowHidden(i))
                continue;
            const QTableWidgetItem* it = tbl->item(i, C_CHK);
            if (!it)
                continue;
            const QString p = it->data(Qt::UserRole).toString();
            if (!p.isEmpty())
                out << p;
        }
    } catch (...) {
        return out;  // what was gathered before the failure
    }
    return out;
}

void ClipPickerDialog::_pump()
{
    if (!_thumb_on)
        return;
    if (_tw_ref && _tw_ref->isRunning())
        return;  // one batch at a time; its end asks for the next
    QStringList need;
    for (const QString& p : _visible_clips())
        if (!_thumb_done.contains(p))
            need << p;
    if (need.isEmpty())
        return;
    // Attempted from the moment it is handed over: a clip that yields no
    // picture is not asked for again while this dialog lives.
    for (const QString& p : need)
        _thumb_done.insert(p);
    quietly([&] {
        auto* w = new _PickMediaWorker({}, need);
        connect(w, &_PickMediaWorker::thumb_ok, this, [this](const QString& path, const QString& jpg) {
            run_guarded(QStringLiteral("picker._on_thumb"), [&] { _on_thumb(path, jpg); });
        });
        connect(w, &QThread::finished, this, [this] { _pump_later(); });
        _tw_ref = w;
        _pk_workers->append(w);
        keep_started(w);
    });
}

void ClipPickerDialog::_pump_later()
{
    quietly([this] {
        QTimer::singleShot(0, this, [this] { run_guarded(QStringLiteral("picker._pump"), [this] { _pump(); }); });
    });
}

void ClipPickerDialog::_on_thumb(const QString& path, const QString& jpg)
{
    const auto row = _row_of.constFind(path);
    if (row == _row_of.constEnd())
        return;
    QTableWidgetItem* item = tbl->item(*row, 0);
    if (!item)
        return;
    const std::optional<QPixmap> pm = _pick_thumb_pix(jpg);
    if (!pm)
        return;
    _thumb_pm.insert(path, *pm);
    const QSignalBlocker block(tbl);
    item->setIcon(QIcon(*pm));
}

}  // namespace ovx::picker
