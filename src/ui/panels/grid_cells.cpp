// What the cells do with the mouse: a click opens the large view (after a
// delay that lets a double click cancel it), a double click draws other
// stickers for the cell, a right click offers the same and the untouched
// source clip in the system's player. Nothing here saves anything.
#include "ui/panels/result_grid_panel.h"

#include "common/threads.h"
#include "engine/core/random.h"
#include "platform/shell.h"
#include "ui/widgets/soft_dialogs.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

namespace ovx {

// Keeps _bound in step with the page: a label found there reacts to the mouse with its clip, and a
// label without an entry is inert. An empty clip therefore unbinds the cell, and binding again
// replaces the old clip.
void ResultGridPanel::_bind_cell(QLabel* pic, const QString& clip)
{
    if (clip.isEmpty())
        _bound.remove(pic);
    else
        _bound.insert(pic, clip);
}

// Installed on each picture label by _build. Events of other objects and of unbound labels go on
// to QWidget; the three mouse events of a bound label are consumed, even when the handler does
// nothing with them.
bool ResultGridPanel::eventFilter(QObject* obj, QEvent* ev)
{
    auto* lb = qobject_cast<QLabel*>(obj);
    const auto it = lb ? _bound.constFind(lb) : _bound.constEnd();
    if (it == _bound.constEnd())
        return QWidget::eventFilter(obj, ev);
    // A copy, not a reference into _bound: the menu handler runs its own event loop, in which a
    // page load may rebind the labels and invalidate the iterator.
    const QString clip = *it;
    switch (ev->type()) {
    case QEvent::MouseButtonPress:
        run_guarded(QStringLiteral("_on_press"), [&] { _on_press(clip, static_cast<QMouseEvent*>(ev)); });
        return true;
    case QEvent::MouseButtonDblClick:
        run_guarded(QStringLiteral("_on_dbl"), [&] { _on_dbl(clip); });
        return true;
    case QEvent::ContextMenu:
        run_guarded(QStringLiteral("_cell_menu"), [&] { _cell_menu(clip, static_cast<QContextMenuEvent*>(ev)); });
        return true;
    default:
        return QWidget::eventFilter(obj, ev);
    }
}

void ResultGridPanel::_on_press(const QString& path, QMouseEvent* e)
{
    // A right press ends here without starting a timer; the menu comes from the separate
    // ContextMenu event.
    if (e && e->button() != Qt::LeftButton)
        return;
    // Qt reports the second press of a double click as MouseButtonDblClick, so this reset runs for
    // the first press only and cannot undo the true that _on_dbl sets. The panel is the timer's
    // context, so a click still pending when the panel is destroyed is dropped.
    _dbl = false;
    QTimer::singleShot(CLICK_DELAY_MS, this,
                       [this, path] { run_guarded(QStringLiteral("_maybe_preview"), [&] { _maybe_preview(path); }); });
}

void ResultGridPanel::_on_dbl(const QString& path)
{
    _dbl = true;
    _shuffle_cell(path);
}

void ResultGridPanel::_cell_menu(const QString& clip, QContextMenuEvent* e)
{
    QMenu menu(this);
    // Goes through _on_dbl rather than _shuffle_cell, so a large view still pending from an
    // earlier click sees _dbl set too.
    menu.addAction(QStringLiteral("🔀 换效果（随机换一张贴纸）"), this,
                   [this, clip] { run_guarded(QStringLiteral("_on_dbl"), [&] { _on_dbl(clip); }); });
    menu.addAction(QStringLiteral("▶ 播放原片（系统播放器看原素材）"), this,
                   [this, clip] { run_guarded(QStringLiteral("_open_original"), [&] { _open_original(clip); }); });
    menu.exec(e ? e->globalPos() : QCursor::pos());
}

void ResultGridPanel::_open_original(const QString& clip)
{
    if (clip.isEmpty() || !QFileInfo(clip).isFile())
        return;
    quietly([&] { platform::open_with_default(clip); });
}

void ResultGridPanel::_show_help()
{
    const QStringList lines{
        QStringLiteral("· 应用参数：上方勾选/调参后点「应用参数」，所有小窗立即刷新成新效果"),
        QStringLiteral("· 双击格子：换效果——贴纸从目录随机换一个重新合成（模拟真实出片的随机性），毫秒级"),
        QStringLiteral("· 单击格子：放大查看当前效果大图"),
        QStringLiteral("· 右键格子：换效果 / 播放原片（系统播放器看无效果的原素材，作对照）"),
        QStringLiteral("· 小窗画面 = 素材首帧 + 贴纸合成的近似预览；最终出片以真实管线为准（含调色/删帧/抠像）"),
    };
    SoftMessageBox::information(this, QStringLiteral("效果预览区用法"), lines.join(QStringLiteral("\n\n")));
}

// Draws again for one clip and changes only its list in _cell_ovs; other clips keep their picks,
// and the frame itself is reused from the cache.
void ResultGridPanel::_shuffle_cell(const QString& path)
{
    auto it = _cell_ovs.find(path);
    // No draw exists for this clip yet, so its list starts from the enabled overlays of the
    // current parameters that name a source. Without parameters the list stays empty and the
    // composite is the bare frame.
    if (it == _cell_ovs.end()) {
        Json list = Json::array();
        if (_prev_params && _prev_params->is_object()) {
            const auto ovs = _prev_params->find("overlays");
            if (ovs != _prev_params->end() && ovs->is_array())
                for (const Json& o : *ovs)
                    if (o.is_object() && json_truthy(o.value("enable", Json())) && json_truthy(o.value("dir", Json())))
                        list.push_back(o);
        }
        it = _cell_ovs.insert(path, std::move(list));
    }
    for (Json& e : *it) {
        if (!e.is_object())
            continue;
        const Json& d = e.value("dir", Json());
        const QString dir = d.is_string() ? qs(d.get<std::string>()) : QString();
        // An overlay whose source is a single file has nothing to choose from and keeps its pick,
        // as does one whose folder has gone.
        if (dir.isEmpty() || !QFileInfo(dir).isDir())
            continue;
        QStringList c;
        quietly([&] { c = preview_candidates(dir); });
        // The earlier pick is not excluded, so the same file may come up again, and with one
        // candidate it must.
        if (!c.isEmpty())
            e["picked"] = u8(c[qsizetype(core::default_rng().index(std::size_t(c.size())))]);
    }
    for (const CellEntry& cell : std::as_const(_labels)) {
        if (cell.clip != path)
            continue;
        // A clip whose frame is not made yet gets it from a worker; its
        // arrival paints the cell with these picks.
        if (!_thumb_cached_only(path))
            _want_frame(path);
        const std::optional<QPixmap> comp = _quick_composite(path, *it, CELL, CELL);
        if (comp && !comp->isNull()) {
            cell.pic->setText(QString());
            cell.pic->setPixmap(*comp);
        }
        break;
    }
    // Last, because _want_frame and the composite only queue the frames they lack; this call hands
    // the whole queue to the worker at once.
    _ask_frames();
}

}  // namespace ovx
