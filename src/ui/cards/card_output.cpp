// The card editor's output part: its window, the collection of its controls
// into the card record, locking during a run, the status line, the output
// folder line, and the output count, run and history.
//
// The output count, the run button's hand-over, renaming, the folder picker
// and the history come with the output part of the editor; the members marked
// "not built yet" below do the least that is safe until then.
#include "ui/cards/card_widget.h"

#include "common/app_files.h"
#include "common/formatting.h"
#include "common/pytext.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "ui/app/app.h"
#include "ui/common/theme.h"
#include "ui/widgets/widgets.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ovx {

HalvaneApp* CardWidget::_app()
{
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* app = qobject_cast<HalvaneApp*>(p))
            return app;
    return nullptr;
}

Json& CardWidget::get_params()
{
    Json& d = data();
    quietly([&] { d["enabled"] = chk_enable->isChecked(); });
    quietly([&] { d["operator"] = u8(py::strip(ed_operator->text())); });
    quietly([&] { d["name_prefix"] = u8(py::strip(ed_prefix->text())); });
    quietly([&] { d["count"] = sp_count->value(); });
    quietly([&] { d["dedup_mode"] = u8(_normalize_mode(cb_mode->currentData().toString())); });
    quietly([&] { d["compress"] = ck_compress->isChecked(); });
    quietly([&] { d["out_bitrate"] = u8(cb_outbr->currentData().toString()); });
    quietly([&] {
        const std::vector<TrackRow> rows = _ordered_rows();
        for (const TrackRow& r : rows) {
            Json* t = row_track(r);
            if (!t || !t->is_object())
                continue;
            quietly([&] { (*t)["take"] = r.sp_take->value(); });
            quietly([&] { (*t)["use"] = r.sp_use->value(); });
            quietly([&] { (*t)["enabled"] = r.chk_en->isChecked(); });
            quietly([&] { (*t)["lead"] = r.chk_lead->isChecked(); });
            quietly([&] { (*t)["group"] = r.sp_group->value(); });
            if (!json_truthy(member(*t, "tid")))
                (*t)["tid"] = u8(mix::new_uid());
        }
        // The rows' tracks in display order; a list the rows were not built
        // from is left as it is.
        Json& tracks = d["tracks"];
        if (!tracks.is_array() || tracks.size() != rows.size())
            return;
        Json ordered = Json::array();
        for (const TrackRow& r : rows)
            ordered.push_back(*row_track(r));
        tracks = std::move(ordered);
    });
    return d;
}

void CardWidget::set_locked(bool locked)
{
    const bool on = !locked;
    const QList<QWidget*> controls{chk_enable, ed_operator,  ed_prefix,      sp_count, cb_mode,  btn_rescan,
                                   btn_run,    btn_border,   btn_border_clear, btn_src, ck_compress, cb_outbr,
                                   btn_excl,   btn_reset_used, btn_undo,     btn_pick, ed_suffix};
    for (QWidget* w : controls)
        if (w)
            w->setEnabled(on);
    for (const TrackRow& r : tracks_.rows)
        for (QWidget* w : std::initializer_list<QWidget*>{r.sp_take, r.sp_use, r.chk_en, r.chk_lead, r.sp_group})
            if (w)
                w->setEnabled(on);
    for (const QPointer<QPushButton>& b : std::as_const(tracks_.move_btns))
        if (b)
            b->setEnabled(on);
}

void CardWidget::refresh_status(const QString& text, const std::optional<QString>& color)
{
    lbl_status->setText(text);
    lbl_head_status->setText(py::cp_len(text) > 14 ? py::cp_left(text, 14) + QStringLiteral("…") : text);
    QString c = color.value_or(QString());
    if (!DARK) {
        if (c == QLatin1String("#8fd08f") || c == QLatin1String("#7ec87e"))
            c = th("green");
        else if (c == QLatin1String("#d0a070"))
            c = th("orange");
        else if (c == QLatin1String("#e0a060"))
            c = th("warn");
        else if (c == QLatin1String("#e08080") || c == QLatin1String("#c88"))
            c = th("red");
    }
    if (c.isEmpty())
        c = th("text_light");
    if (out_.st_color != c) {
        out_.st_color = c;
        lbl_status->setStyleSheet(QStringLiteral("color: ") + c + QStringLiteral("; font-size: 12px;"));
        lbl_head_status->setStyleSheet(QStringLiteral("color: ") + c + QStringLiteral("; font-size: 11px;"));
    }
}

QString CardWidget::_display_name()
{
    return _name_with_index(data());
}

QString CardWidget::_product_key()
{
    return _name_with_index(data());
}

QString CardWidget::_out_root_now()
{
    // Not built yet: the root by mode, group and the window's roots; the
    // card's own folder meanwhile.
    return mix::text_of(member(data(), "out_dir"));
}

void CardWidget::_refresh_out()
{
    QString root = _out_root_now();
    if (root.isEmpty())
        root = mix::text_of(member(data(), "out_dir"));
    if (root.isEmpty()) {
        lbl_out->setText(QStringLiteral("未选择（点选目录）"));
        return;
    }
    const QString product = mix::text_of(member(data(), "product"));
    const QString suffix = py::strip(mix::text_of(member(data(), "folder_suffix")));
    lbl_out->setText(_batch_dir_of(root, product, suffix, today()) + QLatin1Char('/'));
    lbl_out->setStyleSheet(QFileInfo(root).isDir() ? QString() : QStringLiteral("color: #e06c5c; font-weight: 600;"));
}

void CardWidget::_on_suffix_changed(const QString& /*t*/)
{
    data()["folder_suffix"] = u8(py::strip(ed_suffix->text()));
    _refresh_out();
    if (HalvaneApp* app = _app())
        app->save_cards();
}

void CardWidget::_apply_out_count(const QString& /*root*/, long long /*n*/, double /*free_gib*/)
{
    // Not built yet: showing the count.
    out_.cnt_busy = false;
}

// Not built yet: the output count, renaming, the folder picker, the run
// hand-over and the history.
void CardWidget::_refresh_out_count(bool /*force*/) {}
void CardWidget::_rename_product() {}
void CardWidget::_open_out_dir() {}
void CardWidget::_pick_dir() {}
void CardWidget::run_card() {}
QString CardWidget::_fmt_duration(double /*sec*/)
{
    return {};
}
void CardWidget::_refresh_history() {}
void CardWidget::_open_history() {}
void CardWidget::_clear_history() {}
void CardWidget::_export_history() {}

}  // namespace ovx
