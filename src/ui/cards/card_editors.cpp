// The card list's calls on a built card editor (CardWidget).
#include "ui/cards/card_editors.h"

#include "common/values.h"
#include "ui/cards/card_editor_face.h"
#include "ui/cards/card_widget.h"
#include "ui/common/toolkit.h"
#include "engine/model/card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>

#include <algorithm>
#include <climits>

namespace ovx::editors {

namespace {

// Narrows a plain widget to the concrete CardWidget, giving null for null or another class. Calls
// that have a counterpart in CardEditorFace fall back on face() when this fails; the others
// (locking, progress, scope, scans, refreshes) simply do nothing for such a widget, or answer with
// an empty value.
CardWidget* ed(const QWidget* w)
{
    return qobject_cast<CardWidget*>(const_cast<QWidget*>(w));
}

// Any other editor answers what the card editor face offers: its record,
// status line and page, so the list and the store agree on what is built.
CardEditorFace* face(const QWidget* w)
{
    // A cross-cast through dynamic_cast, because CardEditorFace is not a QObject and qobject_cast
    // could not find it. A null widget gives null.
    return card_face(const_cast<QWidget*>(w));
}

}  // namespace

QWidget* make(const CardPtr& data, CardHost* host)
{
    // The widget is created without a parent, so the caller has to delete it or place it under
    // one.
    return new CardWidget(data, host);
}

bool is_editor(const QWidget* w)
{
    // Tests the face rather than the concrete class, so true does not promise that mode_combo() or
    // effective_tracks() has an answer.
    return face(w) != nullptr;
}

CardPtr record(const QWidget* w)
{
    if (auto* e = ed(w))
        return e->card();
    CardEditorFace* f = face(w);
    return f ? f->face_record() : nullptr;
}

CardPtr get_params(QWidget* w)
{
    if (auto* e = ed(w)) {
        // The widget values must be written first; card() then hands out the record that already
        // holds them.
        e->get_params();
        return e->card();
    }
    CardEditorFace* f = face(w);
    return f ? f->face_params() : nullptr;
}

QComboBox* mode_combo(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->mode_combo() : nullptr;
}

bool switched_on(QWidget* w)
{
    // The live checkbox decides here, and a missing one counts as off. For another editor the flag
    // comes from its record as last written, since record() does not collect widget values.
    if (auto* e = ed(w))
        return e->enable_box() && e->enable_box()->isChecked();
    const CardPtr rec = record(w);
    return rec && model::CardView(*rec).enabled();
}

QString status_text(QWidget* w)
{
    if (auto* e = ed(w))
        return e->status_label() ? e->status_label()->text() : QString();
    CardEditorFace* f = face(w);
    return f ? f->face_status_text() : QString();
}

std::optional<QString> status_color(QWidget* w)
{
    // An empty result can mean either that no colour is set or that the widget is no editor;
    // callers cannot tell the two apart.
    if (auto* e = ed(w))
        return e->st_color();
    CardEditorFace* f = face(w);
    return f ? f->face_status_color() : std::nullopt;
}

void show_status(QWidget* w, const QString& text, const std::optional<QString>& color)
{
    if (auto* e = ed(w))
        e->refresh_status(text, color);
    else if (CardEditorFace* f = face(w))
        f->face_restore_status(text, color);
}

void set_locked(QWidget* w, bool locked)
{
    if (auto* e = ed(w))
        e->set_locked(locked);
}

void set_progress(QWidget* w, long long done, long long total)
{
    auto* e = ed(w);
    QProgressBar* bar = e ? e->progress_bar() : nullptr;
    if (!bar)
        return;
    const QString text = QStringLiteral("%1/%2").arg(done).arg(total);
    // The bar takes ints, so both figures are clamped while the text keeps the full numbers. The
    // maximum is at least 1 because QProgressBar shows a busy animation for a 0 to 0 range: with
    // done 0 and total 0 the text is "0/0" and the maximum 1.
    set_bar(bar, int(std::clamp<long long>(std::max<long long>(total, 1), 1, INT_MAX)),
            int(std::clamp<long long>(done, 0, INT_MAX)), &text);
    bar->show();
}

QScrollArea* scroll(QWidget* w)
{
    if (auto* e = ed(w))
        return e->scroll();
    CardEditorFace* f = face(w);
    // A page that is not a QScrollArea comes back as null, the same as no page.
    return f ? qobject_cast<QScrollArea*>(f->face_scroll()) : nullptr;
}

void set_scroll(QWidget* w, QScrollArea* sc)
{
    if (auto* e = ed(w))
        e->set_scroll(sc);
    else if (CardEditorFace* f = face(w))
        f->face_set_scroll(sc);
}

void bind_scroll_fit(QWidget* w)
{
    if (auto* e = ed(w))
        e->bind_scroll_fit();
}

void set_param_scope(QWidget* w, bool full)
{
    if (auto* e = ed(w))
        e->set_param_scope(full);
}

void load_mode_params(QWidget* w)
{
    if (auto* e = ed(w))
        e->_load_mode_params();
}

void check_src_alive_quiet(QWidget* w)
{
    if (auto* e = ed(w))
        e->check_src_alive_quiet();
}

void refresh_out(QWidget* w)
{
    if (auto* e = ed(w))
        e->_refresh_out();
}

void refresh_out_count(QWidget* w)
{
    if (auto* e = ed(w))
        e->_refresh_out_count();
}

void start_param_scan(QWidget* w)
{
    if (auto* e = ed(w))
        e->_start_param_scan();
}

std::optional<bool> only_same_params(QWidget* w)
{
    auto* e = ed(w);
    // Three answers: nullopt for a widget that is no CardWidget, otherwise the editor's own true
    // or false.
    return e ? std::optional<bool>(e->_only_same_params()) : std::nullopt;
}

Json same_result(const QWidget* w)
{
    auto* e = ed(w);
    return e ? e->same_result() : Json();
}

std::optional<std::pair<Json, QString>> effective_tracks(QWidget* w)
{
    auto* e = ed(w);
    // nullopt here differs from a pair whose tracks are null: the pair still carries the reason in
    // its text.
    if (!e)
        return std::nullopt;
    return e->_effective_tracks();
}

}  // namespace ovx::editors
