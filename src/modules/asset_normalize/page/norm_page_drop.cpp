// Drops from the file manager: folders become rows, or folder tiles when
// dropped on the rotation panel; video files always become file tiles; the
// status line says what was added.
#include "modules/asset_normalize/page/norm_page.h"

#include "common/threads.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>

namespace ovx::asset_normalize {

// Sorts the dropped URLs by what is on disk now. A URL that is not a local file is counted
// nowhere, while a local path that is neither a folder nor a video, or that no longer exists, adds
// to `others`. One folder, two videos, a missing file and a web link give 1, 2 and 1.
AssetNormalizePage::DropParts AssetNormalizePage::_drop_parts(const QList<QUrl>& urls)
{
    DropParts d;
    for (const QUrl& u : urls) {
        if (!u.isLocalFile())
            continue;
        const QString p = u.toLocalFile();
        const QFileInfo fi(p);
        if (fi.isDir())
            d.dirs << p;
        else if (fi.isFile() && is_video_path(p))
            d.vids << p;
        else
            ++d.others;
    }
    return d;
}

// Takes `pos` in the page's coordinates, finds the deepest child there and climbs its parents
// until it meets the rotation box. Over bare page there is no child, so the answer is false.
bool AssetNormalizePage::_on_rotate_side(const QPointF& pos) const
{
    if (!_rot_box)
        return false;
    const QWidget* w = childAt(pos.toPoint());
    for (; w; w = w->parentWidget())
        if (w == _rot_box)
            return true;
    return false;
}

void AssetNormalizePage::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData() && e->mimeData()->hasUrls()) {
        const DropParts d = _drop_parts(e->mimeData()->urls());
        if (!d.dirs.isEmpty() || !d.vids.isEmpty()) {
            e->acceptProposedAction();
            return;
        }
    }
    e->ignore();
}

void AssetNormalizePage::dragMoveEvent(QDragMoveEvent* e)
{
    // Runs at every move of the drag, so it checks only for URLs; dragEnterEvent has already
    // looked at the disk.
    if (e->mimeData() && e->mimeData()->hasUrls())
        e->acceptProposedAction();
    else
        e->ignore();
}

void AssetNormalizePage::dropEvent(QDropEvent* e)
{
    run_guarded(QStringLiteral("AssetNormalizePage.dropEvent"), [&] {
        const DropParts d = e->mimeData() ? _drop_parts(e->mimeData()->urls()) : DropParts{};
        const bool on_right = _on_rotate_side(e->position());
        int nd = 0;
        int nrd = 0;
        int nv = 0;
        // Only a path that made a new entry is counted: add_path returns false for a folder
        // already listed.
        for (const QString& p : d.dirs) {
            if (on_right)
                nrd += _rot_add_path(p, true) ? 1 : 0;
            else
                nd += add_path(p) ? 1 : 0;
        }
        for (const QString& p : d.vids)
            nv += _rot_add_path(p, false) ? 1 : 0;
        lbl_status->setText(drop_message(nd, nrd, nv, d.others));
        quietly([&] { e->acceptProposedAction(); });
    });
}

}  // namespace ovx::asset_normalize
