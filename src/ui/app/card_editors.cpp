// The card list's calls on a built card editor (CardWidget).
#include "ui/app/card_editors.h"

#include "ui/app/editor_run.h"

#include <QThread>

#include "ui/cards/card_widget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>

#include <algorithm>
#include <climits>

namespace ovx::editors {

namespace {

CardWidget* ed(const QWidget* w)
{
    return qobject_cast<CardWidget*>(const_cast<QWidget*>(w));
}

}  // namespace

QWidget* make(const CardPtr& data)
{
    return new CardWidget(data);
}

bool is_editor(const QWidget* w)
{
    return ed(w) != nullptr;
}

CardPtr record(const QWidget* w)
{
    auto* e = ed(w);
    return e ? e->card() : nullptr;
}

CardPtr get_params(QWidget* w)
{
    auto* e = ed(w);
    if (!e)
        return nullptr;
    e->get_params();
    return e->card();
}

QComboBox* mode_combo(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->mode_combo() : nullptr;
}

bool switched_on(QWidget* w)
{
    auto* e = ed(w);
    return e && e->enable_box() && e->enable_box()->isChecked();
}

QString status_text(QWidget* w)
{
    auto* e = ed(w);
    return e && e->status_label() ? e->status_label()->text() : QString();
}

std::optional<QString> status_color(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->st_color() : std::nullopt;
}

void show_status(QWidget* w, const QString& text, const std::optional<QString>& color)
{
    if (auto* e = ed(w))
        e->refresh_status(text, color);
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
    bar->setRange(0, int(std::clamp<long long>(std::max<long long>(total, 1), 1, INT_MAX)));
    bar->setValue(int(std::clamp<long long>(done, 0, INT_MAX)));
    bar->setFormat(QStringLiteral("%1/%2").arg(done).arg(total));
    bar->show();
}

QScrollArea* scroll(QWidget* w)
{
    auto* e = ed(w);
    return e ? e->scroll() : nullptr;
}

void set_scroll(QWidget* w, QScrollArea* sc)
{
    if (auto* e = ed(w))
        e->set_scroll(sc);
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

bool worker_running(QWidget* w)
{
    const EditorRun* r = find_editor_run(w);
    if (!r || !r->worker)
        return false;
    auto* t = qobject_cast<QThread*>(r->worker.data());
    return !t || t->isRunning() || !t->isFinished();
}

}  // namespace ovx::editors
