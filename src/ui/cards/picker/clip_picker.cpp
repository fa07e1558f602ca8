// One opening of the clip picker: gathering, the modal run, the write back of
// a confirmed pick and the editor's refresh.
#include "ui/cards/picker/clip_picker.h"

#include "common/values.h"
#include "common/threads.h"
#include "ui/cards/picker/picker_dialog.h"
#include "ui/widgets/soft_dialogs.h"

namespace ovx::picker {

std::function<void(ClipPickerDialog&)> detail::before_modal_hook;

namespace {

template <class F>
void step(const F& fn)
{
    if (fn)
        quietly([&] { fn(); });
}

}  // namespace

PickOutcome pick_track_clips(const PickerHost& host, const QString& tname)
{
    if (!host.editor || !host.card)
        return PickOutcome::NoTrack;
    Json* card = host.card();
    Json* t = card ? find_track(*card, tname) : nullptr;
    if (!t)
        return PickOutcome::NoTrack;

    ClipPickerDialog::Gathered g;
    g.tname = tname;
    g.clips = track_clips(*t);
    if (g.clips.isEmpty()) {
        SoftMessageBox::information(host.editor, QStringLiteral("选择素材"), QStringLiteral("这条轨还没有素材。"));
        return PickOutcome::NoClips;
    }
    g.pk = member(*t, "picked");
    g.ticks = start_ticks(*t, g.clips);
    g.rel_pref = rel_pref(*t, g.clips);
    if (host.used_today)
        quietly([&] { g.used = uses_by_key(host.used_today()); });
    if (host.same_result)
        quietly([&] { g.ok_clips = verdicts_by_key(host.same_result()); });
    t = nullptr;  // the modal run below may replace the card's tracks

    QPointer<ClipPickerDialog> dlg = new ClipPickerDialog(host, std::move(g));
    dlg->start();
    if (detail::before_modal_hook)
        detail::before_modal_hook(*dlg);
    const bool accepted = dlg->exec() == QDialog::Accepted;
    if (!dlg)
        return PickOutcome::Cancelled;  // destroyed with its editor during the run
    dlg->close_steps();

    QStringList ticked;
    if (accepted)
        ticked = dlg->ticked_paths();
    const qsizetype clip_count = dlg->clips.size();
    // Released now, unless its zoom window is still open: then with it.
    if (dlg->_zm.dlg && dlg->_zm.dlg->isVisible())
        QObject::connect(dlg->_zm.dlg, &QObject::destroyed, dlg, &QObject::deleteLater);
    else
        delete dlg.data();

    if (!accepted)
        return PickOutcome::Cancelled;
    if (!host.editor)
        return PickOutcome::Cancelled;
    // The track as it stands now (a quiet rescan may have renewed the list).
    card = host.card();
    t = card ? find_track(*card, tname) : nullptr;
    if (!t)
        return PickOutcome::Cancelled;
    const bool had_review = apply_pick(*t, ticked, clip_count);
    const QString caption = _pick_btn_text(*t);
    if (had_review)
        step(host.rebuild_track_rows);
    if (host.set_pick_btn_text)
        quietly([&] { host.set_pick_btn_text(tname, caption); });
    step(host.on_params_changed);
    step(host.refresh_used);
    step(host.update_limit);
    return PickOutcome::Accepted;
}

}  // namespace ovx::picker
