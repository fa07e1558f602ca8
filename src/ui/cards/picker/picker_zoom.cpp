// The zoom window: a click on a preview cell shows the clip's picture large,
// first its small picture enlarged, then a frame 720 pixels wide extracted in
// the background.
#include "ui/cards/picker/picker_dialog.h"

#include "common/threads.h"
#include "common/values.h"
#include "common/threads.h"
#include "ui/workers/frame_workers.h"

#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ovx::picker {

namespace {

// The picture label: a press of any mouse button closes its window.
class ZoomLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        e->accept();
        // The zoom dialog has WA_DeleteOnClose, which deletes through deleteLater, so the label
        // still exists when this handler returns.
        if (QWidget* w = window())
            w->close();
    }
};

// The primary screen stands in when the pointer is on no screen; without a primary screen the
// rectangle is empty.
QRect available_under_cursor()
{
    QScreen* s = QGuiApplication::screenAt(QCursor::pos());
    if (!s)
        s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

QString file_name(const QString& path)
{
    // Both separators count because a path may mix them: "D:\clips/a.mp4" gives max(8, 2) = 8 and
    // so "a.mp4". With neither, both searches give -1 and mid(0) keeps the whole text.
    const qsizetype i = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(i + 1);
}

}  // namespace

void ClipPickerDialog::_on_cell_clicked(int row, int col)
{
    if (col != 0)
        return;
    // The row's check item carries the clip's path, so a row without the item, or with an empty
    // path, opens nothing.
    const QTableWidgetItem* it = tbl->item(row, C_CHK);
    if (!it)
        return;
    const QString p = it->data(Qt::UserRole).toString();
    if (!p.isEmpty())
        _zm_show(p);
}

void ClipPickerDialog::_zm_show(const QString& path)
{
    if (_zm.dlg && _zm.key == path && _zm.dlg->isVisible()) {
        _zm.dlg->raise();
        _zm.dlg->activateWindow();
        return;
    }
    if (_zm.dlg)
        quietly([this] { _zm.dlg->close(); });

    auto* z = new QDialog(this);
    z->setAttribute(Qt::WA_DeleteOnClose);
    z->setWindowTitle(file_name(path) + QStringLiteral(" · 点击图片关闭"));
    auto* v = new QVBoxLayout(z);
    v->setContentsMargins(6, 6, 6, 6);
    auto* lbl = new ZoomLabel();
    lbl->setAlignment(Qt::AlignCenter);
    lbl->setCursor(Qt::PointingHandCursor);
    v->addWidget(lbl);
    z->resize(zoom_size(available_under_cursor()));

    // _zm_set and _zm_place read these fields, and _zm_set derives the picture's size from the
    // dialog's, so they are filled after the resize and before the first picture.
    _zm.dlg = z;
    _zm.lbl = lbl;
    _zm.key = path;

    const auto small = _thumb_pm.constFind(path);
    if (small != _thumb_pm.constEnd() && !small->isNull())
        _zm_set(*small);
    else
        lbl->setText(QStringLiteral("加载中…"));
    _zm_place();
    z->show();

    quietly([&] {
        auto* w = new _BigFrameWorker(path, 0, false);
        _zm.workers.append(w);
        // The path is captured by value so that _zm_big can compare it with the key of the window
        // that is current when the result arrives.
        connect(w, &_BigFrameWorker::done, this, [this, path](const QString& out, int, bool) {
            run_guarded(QStringLiteral("picker._zm_big"), [&] { _zm_big(out, path); });
        });
        keep_started(w);
    });
}

void ClipPickerDialog::_zm_place()
{
    if (!_zm.dlg)
        return;
    quietly([this] { _zm.dlg->move(zoom_pos(available_under_cursor(), _zm.dlg->size())); });
}

void ClipPickerDialog::_zm_set(const QPixmap& pm)
{
    if (!_zm.lbl || !_zm.dlg)
        return;
    quietly([&] {
        const QSize box = zoom_box(_zm.dlg->size());
        _zm.lbl->setText(QString());
        _zm.lbl->setPixmap(pm.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    });
}

void ClipPickerDialog::_zm_big(const QString& out, const QString& path)
{
    // A result can come late or fail: without a readable file, with the window closed, or with
    // another clip shown by now, the window keeps what it has.
    if (out.isEmpty() || !QFileInfo::exists(out))
        return;
    if (!_zm.dlg || !_zm.dlg->isVisible())
        return;
    if (_zm.key != path)
        return;
    const QPixmap pm(out);
    if (pm.isNull())
        return;
    _zm_set(pm);
}

}  // namespace ovx::picker
