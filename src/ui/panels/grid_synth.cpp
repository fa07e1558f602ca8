// Cells composed one per pass of the event loop, so the window stays
// responsive while the grid fills; clips without a frame in memory are not
// extracted here but handed, once the queue is done, to one background worker,
// and so are the moving stickers whose first frame is missing.
// After a resize (debounced) the cells are composed again at their new size.
#include "ui/panels/result_grid_panel.h"

#include "common/threads.h"

#include <QLabel>
#include <QResizeEvent>
#include <QTimer>

#include <cstdlib>

namespace ovx {

void ResultGridPanel::_synth_start()
{
    if (_pending_synth)
        return;
    _pending_synth = true;
    QTimer::singleShot(0, this, [this] { run_guarded(QStringLiteral("_synth_step"), [this] { _synth_step(); }); });
}

void ResultGridPanel::_synth_step()
{
    if (!_synth_queue || _synth_queue->isEmpty()) {
        _pending_synth = false;
        return;
    }
    _pending_synth = true;
    quietly([this] {
        const QString p = _synth_queue->takeFirst();
        const Json ovs = _cell_ovs.value(p, Json::array());
        for (const CellEntry& c : std::as_const(_labels)) {
            if (c.clip != p)
                continue;
            if (_thumbs.contains(p)) {
                const std::optional<QPixmap> comp = _quick_composite(p, ovs, CELL, CELL);
                if (comp && !comp->isNull()) {
                    c.pic->setText(QString());
                    c.pic->setPixmap(*comp);
                }
            } else {
                if (!_need_thumbs)
                    _need_thumbs = QStringList{};
                _need_thumbs->append(p);
            }
            break;  // the first cell showing the clip
        }
    });
    if (_synth_queue && !_synth_queue->isEmpty()) {
        QTimer::singleShot(0, this, [this] { run_guarded(QStringLiteral("_synth_step"), [this] { _synth_step(); }); });
        return;
    }
    const QStringList nt = _need_thumbs.value_or(QStringList{});
    _need_thumbs = QStringList{};
    if (!nt.isEmpty())
        quietly([&] { _start_thumb_worker(nt); });
    quietly([this] { _ask_frames(); });
    _pending_synth = false;
}

void ResultGridPanel::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    const std::pair<int, int> now{width(), height()};
    if (_rz_pending == now)
        return;
    _rz_pending = now;
    if (!_rz_timer) {
        _rz_timer = new QTimer(this);
        _rz_timer->setSingleShot(true);
        connect(_rz_timer, &QTimer::timeout, this,
                [this] { run_guarded(QStringLiteral("_resynth_cells"), [this] { _resynth_cells(); }); });
    }
    _rz_timer->start(RESIZE_DELAY_MS);
}

void ResultGridPanel::_resynth_cells()
{
    const int w = width();
    const int h = height();
    if (_synth_size && std::abs(w - _synth_size->first) < 8 && std::abs(h - _synth_size->second) < 8)
        return;
    _synth_size = std::make_pair(w, h);
    for (const CellEntry& c : std::as_const(_labels)) {
        if (c.clip.isEmpty())
            continue;
        // A resize never waits for ffmpeg on the UI thread (a low-priority
        // extraction may take its whole 15 s per cell on a busy machine): a
        // clip whose frame is neither in memory nor in the cache folder keeps
        // what its cell shows until the page's thumbnail worker brings it, a
        // cell with a moving sticker not made yet until its worker does.
        const std::optional<QPixmap> frame = _thumb_cached_only(c.clip);
        if (!frame || frame->isNull())
            continue;
        const Json ovs = _cell_ovs.value(c.clip, Json::array());
        const std::optional<QPixmap> comp =
            _quick_composite(c.clip, ovs, std::max(c.pic->width(), CELL), std::max(c.pic->height(), CELL));
        if (comp && !comp->isNull())
            c.pic->setPixmap(*comp);
    }
    _ask_frames();
}

}  // namespace ovx
