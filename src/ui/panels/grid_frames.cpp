// First frames the UI thread lacked: a moving sticker's, or the clip of a
// shuffled or zoomed cell, neither in memory nor in the cache folder. ffmpeg
// may take its whole 15 s per file on a busy machine, so nothing here waits for
// it: the composite that missed a frame is not shown (the cell keeps its
// picture), the file goes to a first-frame worker (the one `_thumb` would have
// run, off the UI thread), and its arrival composes again the cells and the
// zoom that use it. A new page forgets what the old one waited for, so a late
// frame never paints a cell of a later page; the frame itself is kept.
#include "ui/panels/result_grid_panel.h"

#include "common/threads.h"

#include <QLabel>

#include <utility>

namespace ovx {

void ResultGridPanel::_want_frame(const QString& file)
{
    _frame_wants.insert(file);
    if (!_frames_to_ask.contains(file))
        _frames_to_ask << file;
}

void ResultGridPanel::_forget_frame_wants()
{
    _frame_wants.clear();
    _frames_to_ask.clear();
}

void ResultGridPanel::_ask_frames()
{
    QStringList ask;
    for (const QString& f : std::exchange(_frames_to_ask, QStringList{}))
        if (!_frames_asked.contains(f) && !_thumbs.contains(f) && !ask.contains(f))
            ask << f;
    if (ask.isEmpty() || !workers_.start_frames)
        return;
    workers_.start_frames(
        ask, this,
        [this](const QString& file, const QString& jpg) {
            run_guarded(QStringLiteral("_on_frame"), [&] { _on_frame(file, jpg); });
        },
        [this, ask] { run_guarded(QStringLiteral("_on_frames_done"), [&] { _on_frames_done(ask); }); });
    for (const QString& f : std::as_const(ask))
        _frames_asked.insert(f);
}

void ResultGridPanel::_on_frame(const QString& file, const QString& jpg)
{
    _frames_asked.remove(file);
    // A frame that does not load counts as none, as for `_thumb`.
    QPixmap pm;
    pm.load(jpg);
    _thumbs.insert(file, pm);
    _cap_thumb_cache();
    if (_frame_wants.remove(file))
        _redraw_for(file);
    _ask_frames();
}

void ResultGridPanel::_on_frames_done(const QStringList& files)
{
    for (const QString& f : files) {
        if (!_frames_asked.remove(f))
            continue;  // reported
        // No frame to be had: remembered as none, as `_thumb` remembers a
        // failed run, so the cells are drawn without it and it is not asked again.
        _thumbs.insert(f, QPixmap());
        _cap_thumb_cache();
        if (_frame_wants.remove(f))
            _redraw_for(f);
    }
    _ask_frames();
}

bool ResultGridPanel::_needs_frame(const QString& clip, const QString& file) const
{
    if (clip == file)
        return true;
    const auto it = _cell_ovs.constFind(clip);
    if (it == _cell_ovs.constEnd() || !it->is_array())
        return false;
    for (const Json& e : *it)
        if (_entry_file(e) == file)
            return true;
    return false;
}

void ResultGridPanel::_redraw_for(const QString& file)
{
    for (const CellEntry& c : std::as_const(_labels)) {
        if (c.clip.isEmpty() || !_needs_frame(c.clip, file))
            continue;
        const Json ovs = _cell_ovs.value(c.clip, Json::array());
        const std::optional<QPixmap> comp = _quick_composite(c.clip, ovs, CELL, CELL);
        if (!comp || comp->isNull())
            continue;
        c.pic->setText(QString());
        _fit_cell_pixmap(c.pic, *comp);
    }
    if (_zoom_current() && _needs_frame(_zoom_clip, file))
        _zoom_redraw();
}

}  // namespace ovx
