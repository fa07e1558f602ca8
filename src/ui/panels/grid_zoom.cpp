// The large view of one cell: a non-modal window that opens at once with the
// cell's thumbnail and its stickers, enlarged, and takes a sharper frame (720 px
// wide, made by ffmpeg in the background) with the same stickers once it comes,
// unless another zoom or a rebuild of the grid came first. A click closes it.
// Frames it lacks (the clip's thumbnail, a moving sticker's first frame) come
// from a worker as well: the window keeps what it shows until they are here.
#include "ui/panels/result_grid_panel.h"

#include "common/threads.h"

#include <QCursor>
#include <QDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace ovx {

namespace {

// The picture of a zoom window; a press with any button closes the window.
class ZoomLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        if (QWidget* w = window())
            w->close();
    }
};

QScreen* screen_under_cursor()
{
    QScreen* s = QGuiApplication::screenAt(QCursor::pos());
    return s ? s : QGuiApplication::primaryScreen();
}

int floor_half(int v)
{
    return int(std::floor(v / 2.0));
}

}  // namespace

QSize zoom_window_size(const QSize& available)
{
    return {std::max(360, int(std::floor(0.85 * available.width()))),
            std::max(360, int(std::floor(0.85 * available.height())))};
}

QSize zoom_picture_box(const QSize& window)
{
    return {std::max(80, window.width() - 24), std::max(80, window.height() - 28)};
}

qint64 ResultGridPanel::_clip_key(const QString& path)
{
    return qint64(qHash(path, 0) & 0x7fffffffffffffffULL);
}

std::optional<QPixmap> ResultGridPanel::_composited_thumb(const QString& clip, const QPixmap& base)
{
    if (base.isNull())
        return std::nullopt;
    QPixmap copy = base.copy();
    bool complete = true;
    const auto it = _cell_ovs.constFind(clip);
    if (it != _cell_ovs.constEnd() && it->is_array() && !it->empty())
        _composite_on(copy, *it, copy.width(), copy.height(), &complete);
    if (!complete || copy.isNull())
        return std::nullopt;
    return copy;
}

bool ResultGridPanel::_zoom_current() const
{
    return !_zoom_dlg.isNull() && _zoom_dlg->isVisible() && _zoom_gen == _gen && _zoom_key == _clip_key(_zoom_clip);
}

void ResultGridPanel::_zoom_redraw()
{
    std::optional<QPixmap> pic;
    if (_zoom_frame)
        pic = _zoom_nc ? _composited_thumb(_zoom_clip, *_zoom_frame) : std::optional<QPixmap>(*_zoom_frame);
    else if (const std::optional<QPixmap> thumb = _thumb_cached_only(_zoom_clip))
        pic = _composited_thumb(_zoom_clip, *thumb);
    if (pic && !pic->isNull())
        _zoom_setimg(*pic);
}

void ResultGridPanel::_maybe_preview(const QString& path)
{
    if (!_dbl)
        _preview(path);
}

void ResultGridPanel::_preview(const QString& path)
{
    std::optional<QPixmap> quick;
    if (auto it = _thumbs.constFind(path); it != _thumbs.constEnd() && !it->isNull())
        quick = _composited_thumb(path, *it);
    _zoom_clip = path;
    _zoom_frame.reset();
    _zoom_open(path, quick);
    _gen += 1;
    _zoom_gen = _gen;
    _ask_frames();
    if (!workers_.start_big)
        return;
    const int id = ++_next_zoom_id;
    _zoom_workers.append(id);
    workers_.start_big(path, _gen, true, this, [this, path, id](const QString& out, int gen, bool need_comp) {
        run_guarded(QStringLiteral("_on_big_done"), [&] { _on_big_done(out, gen, need_comp, path, id); });
    });
}

void ResultGridPanel::_zoom_open(const QString& path, std::optional<QPixmap> quick_pm)
{
    const qint64 key = _clip_key(path);
    if (_zoom_dlg.isNull()) {
        _zoom_dlg = nullptr;
        _zoom_lbl = nullptr;
    }
    const bool reuse = _zoom_dlg && _zoom_dlg->isVisible() && _zoom_key == key;
    if (!reuse) {
        auto* dlg = new QDialog(nullptr);
        dlg->setWindowTitle(QStringLiteral("点击图片关闭 · 放大查看"));
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        auto* v = new QVBoxLayout(dlg);
        auto* lbl = new ZoomLabel;
        lbl->setAlignment(Qt::AlignCenter);
        lbl->setCursor(Qt::PointingHandCursor);
        v->addWidget(lbl);
        _zoom_dlg = dlg;
        _zoom_lbl = lbl;
        _zoom_key = key;
        if (QScreen* s = screen_under_cursor())
            dlg->resize(zoom_window_size(s->availableGeometry().size()));
        _zoom_place();
        dlg->show();
    }
    if (!quick_pm || quick_pm->isNull()) {
        quietly([&] {
            // Never made here: a clip without a frame yet gets one from a
            // worker, shown when it comes unless the large frame came first.
            const std::optional<QPixmap> thumb = _thumb_cached_only(path);
            if (!thumb) {
                _want_frame(path);
                return;
            }
            quick_pm = _composited_thumb(path, *thumb);
        });
    }
    if (quick_pm && !quick_pm->isNull()) {
        _zoom_setimg(*quick_pm);
    } else if (_zoom_lbl) {
        _zoom_lbl->setPixmap(QPixmap());
        _zoom_lbl->setText(QStringLiteral("生成高清预览中…"));
    }
}

void ResultGridPanel::_zoom_place()
{
    quietly([this] {
        QScreen* s = screen_under_cursor();
        if (!s || _zoom_dlg.isNull())
            return;
        const QRect a = s->availableGeometry();
        _zoom_dlg->move(a.x() + floor_half(a.width() - _zoom_dlg->width()),
                        a.y() + floor_half(a.height() - _zoom_dlg->height()));
    });
}

void ResultGridPanel::_zoom_setimg(const QPixmap& pm)
{
    if (_zoom_lbl.isNull() || _zoom_dlg.isNull())
        return;
    _zoom_lbl->setMinimumSize(1, 1);
    const QSize box = zoom_picture_box(_zoom_dlg->size());
    _zoom_lbl->setText(QString());
    _zoom_lbl->setPixmap(pm.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void ResultGridPanel::_on_big_done(const QString& out, int gen, bool need_comp, const QString& path, int wk)
{
    _zoom_workers.removeOne(wk);
    if (gen != _gen || out.isEmpty() || !QFileInfo::exists(out))
        return;
    if (_zoom_dlg.isNull()) {
        _zoom_dlg = nullptr;
        _zoom_lbl = nullptr;
        return;
    }
    if (!_zoom_dlg->isVisible() || _zoom_key != _clip_key(path))
        return;
    QPixmap pm;
    if (!pm.load(out) || pm.isNull())
        return;
    // Kept, so that a sticker's frame coming later is put on it; until then
    // the window keeps what it shows.
    _zoom_frame = pm;
    _zoom_nc = need_comp;
    _zoom_redraw();
    _ask_frames();
}

}  // namespace ovx
