// The large view of one cell: a non-modal window that opens at once with the
// cell's thumbnail and its stickers, enlarged, and takes a sharper frame (720 px
// wide, made by ffmpeg in the background) with the same stickers once it comes,
// unless another zoom or a rebuild of the grid came first. A click closes it.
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
    const auto it = _cell_ovs.constFind(clip);
    if (it != _cell_ovs.constEnd() && it->is_array() && !it->empty())
        _composite_on(copy, *it, copy.width(), copy.height());
    if (copy.isNull())
        return std::nullopt;
    return copy;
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
    _zoom_open(path, quick);
    _gen += 1;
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
        quietly([&] { quick_pm = _composited_thumb(path, _thumb(path)); });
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
    if (need_comp) {
        const auto it = _cell_ovs.constFind(path);
        if (it != _cell_ovs.constEnd() && it->is_array() && !it->empty())
            _composite_on(pm, *it, pm.width(), pm.height());
    }
    _zoom_setimg(pm);
}

}  // namespace ovx
