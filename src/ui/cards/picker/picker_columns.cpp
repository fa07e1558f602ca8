// The parameter and duration columns: texts from the card's parameter cache,
// and the durations it lacks probed in the background and stored there.
#include "ui/cards/picker/picker_dialog.h"

#include "common/threads.h"
#include "common/threads.h"
#include "ui/workers/pick_media_worker.h"
#include "engine/model/card.h"

#include <QTableWidget>

namespace ovx::picker {

std::optional<QString> ClipPickerDialog::_key_of(const QString& p) const
{
    return picker::_key_of(p, _rel_pref);
}

QString ClipPickerDialog::_param_txt(const QString& p) const
{
    return picker::_param_txt(param_cache(), _key_of(p));
}

void ClipPickerDialog::_start_dur()
{
    QStringList need;
    const Json& pc = param_cache();
    for (const QString& c : clips)
        if (!duration_known(pc, _key_of(c)))
            need << c;
    if (need.isEmpty())
        return;
    quietly([&] {
        auto* w = new _PickMediaWorker(need);
        connect(w, &_PickMediaWorker::dur_ok, this, [this](const QString& path, double sec) {
            run_guarded(QStringLiteral("picker._on_dur"), [&] { _on_dur(path, sec); });
        });
        _dw_ref = w;
        _pk_workers->append(w);
        keep_started(w);
    });
}

void ClipPickerDialog::_on_dur(const QString& path, double sec)
{
    const std::optional<QString> k = _key_of(path);
    if (!k || k->isEmpty())
        return;
    Json* card = host.card ? host.card() : nullptr;
    if (!card || !card->is_object())
        return;
    try {
        if (!store_duration(model::CardEdit(*card).stored_param_cache(), *k, sec))
            return;  // a duration already known is never replaced
    } catch (...) {
        return;  // a cache of a shape that cannot take it: the cell stays as it was
    }
    _dirty = true;
    const auto row = _row_of.constFind(path);
    if (row == _row_of.constEnd())
        return;
    if (QTableWidgetItem* d = tbl->item(*row, 3))
        quietly([&] { d->setText(mmss(sec)); });
}

}  // namespace ovx::picker
