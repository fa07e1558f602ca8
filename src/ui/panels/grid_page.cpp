// The page of clips: each cell filled at once from what is cached, every cell
// given its own random draw from each enabled overlay folder (as every output
// draws its own), then composed cell by cell; frames made later by the
// thumbnail worker complete the cells as they arrive.
#include "ui/panels/result_grid_panel.h"

#include "common/threads.h"
#include "common/formatting.h"
#include "common/values.h"
#include "engine/model/card.h"
#include "common/ui_log.h"
#include "engine/core/random.h"
#include "ui/common/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSet>
#include <QTimer>

namespace ovx {

namespace {

QString file_name(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole text is returned.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The first n code points of a text.
QString first_code_points(const QString& s, int n)
{
    // Counted in code points because QString counts UTF-16 units: an emoji takes two of them, and
    // a plain left(n) could cut it in half.
    const QList<uint> cps = s.toUcs4();
    if (cps.size() <= n)
        return s;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), n);
}

}  // namespace

// Lists the files an overlay source offers for a random draw. A source that is itself a file is
// returned as the only candidate, whatever its extension; a missing source gives an empty list.
// The order is left unsorted because callers pick by random index.
QStringList preview_candidates(const QString& dir)
{
    QStringList out;
    const QFileInfo fi(dir);
    if (fi.isFile())
        return {dir};
    if (!fi.isDir())
        return out;
    const QStringList names =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& n : names)
        if (is_preview_media(n))
            out << path_join(dir, n);
    return out;
}

// Fills the cells from _files and _prev_params, which _refresh_ref must have set before. Bare
// frames are shown first, then the picks are drawn, and only then does composing start, since it
// works from those picks.
void ResultGridPanel::_load_page()
{
    // Frames the last page waited for paint nothing of this one.
    _forget_frame_wants();

    // 1. Picks of clips that left the page are forgotten.
    quietly([this] {
        const QSet<QString> keep(_files.begin(), _files.end());
        // erase returns the following entry, so the loop must not advance again after it. Clips
        // that stay get a new list in step 8 all the same.
        for (auto it = _cell_ovs.begin(); it != _cell_ovs.end();)
            it = keep.contains(it.key()) ? std::next(it) : _cell_ovs.erase(it);
    });

    // 2. The cells.
    QStringList page;
    // Runs over the cells, not the files, so that with 4 files and 6 cells the last two are
    // emptied and unbound instead of keeping the previous page's clip.
    for (int i = 0; i < _labels.size(); ++i) {
        CellEntry& cell = _labels[i];
        if (i < _files.size()) {
            const QString p = _files[i];
            cell.name->setText(first_code_points(file_name(p), 18));
            // The cache alone is asked, so filling the page never waits for ffmpeg; a cell without
            // a frame shows the waiting text until one arrives.
            if (std::optional<QPixmap> pm = _thumb_cached_only(p)) {
                cell.pic->setText(QString());
                _fit_cell_pixmap(cell.pic, *pm);
            } else {
                cell.pic->setPixmap(QPixmap());
                cell.pic->setText(QStringLiteral("渲染中…"));
            }
            cell.clip = p;
            cell.pic->setCursor(Qt::PointingHandCursor);
            quietly([&] { _bind_cell(cell.pic, p); });
            page << p;
        } else {
            cell.pic->setPixmap(QPixmap());
            if (_files.isEmpty() && i == 0) {
                cell.pic->setText(QStringLiteral("无素材\n选素材目录后显示预览"));
                cell.pic->setStyleSheet(QStringLiteral("background: ") + th("list_bg") +
                                        QStringLiteral("; border: 1px solid ") + th("card_border") +
                                        QStringLiteral("; border-radius: 4px; color: ") + th("text_gray") +
                                        QStringLiteral("; font-size: 11px;"));
            } else {
                cell.pic->setText(QString());
            }
            cell.name->setText(QString());
            cell.clip.clear();
            quietly([&] { _bind_cell(cell.pic, QString()); });
        }
    }

    // 3. Count line, 4. log.
    lbl_info->setText(QStringLiteral("共 ") + QString::number(_files.size()) + QStringLiteral(" 个素材"));
    quietly([this] {
        QStringList names;
        for (const QString& f : std::as_const(_files))
            names << file_name(f);
        QString tag = QStringLiteral("?");
        if (_card.alive()) {
            const QString product = model::CardView(_card.p->preview_record()).product();
            if (!product.isEmpty())
                tag = product;
        }
        ui_log(QStringLiteral("预览铺页 [%1] %2").arg(tag, names.join(QStringLiteral(" / "))));
    });

    // 5. Nothing to compose.
    if (page.isEmpty())
        return;

    // 6. The overlay template: enabled entries naming a source.
    Json tpl = Json::array();
    if (_prev_params) {
        const Json& ovs = member(*_prev_params, "overlays");
        if (ovs.is_array())
            for (const Json& o : ovs)
                if (o.is_object() && json_truthy(member(o, "enable")) && json_truthy(member(o, "dir")))
                    tpl.push_back(o);
    }

    // 7. Candidates, one listing per distinct source.
    QHash<QString, QStringList> dir_cache;
    // Both the listing below and the draw in step 8 build their key with this, so each lookup
    // there finds the entry made here.
    auto dir_text = [](const Json& o) {
        const Json& d = member(o, "dir");
        return d.is_string() ? qs(d.get<std::string>()) : str_of(d);
    };
    for (const Json& o : tpl) {
        const QString d = dir_text(o);
        if (!dir_cache.contains(d)) {
            QStringList c;
            quietly([&] { c = preview_candidates(d); });
            dir_cache.insert(d, c);
        }
    }

    // 8. Each clip its own draw.
    for (const QString& clip : std::as_const(page)) {
        Json list = Json::array();
        for (const Json& o : tpl) {
            Json copy = o;
            const QStringList& c = dir_cache[dir_text(o)];
            // Drawn per clip and per overlay: with 6 clips and 2 folders that is up to 12 draws,
            // and repeats are possible. Without candidates no "picked" is set, and _entry_file
            // falls back to the source's first media file.
            if (!c.isEmpty())
                copy["picked"] = u8(c[qsizetype(core::default_rng().index(std::size_t(c.size())))]);
            list.push_back(std::move(copy));
        }
        _cell_ovs.insert(clip, std::move(list));
    }

    // 9. Compose cell by cell.
    _synth_queue = page;
    _synth_start();
}

// Takes one finished frame from the thumbnail worker. It must pass three checks before it is
// cached: the worker's round is the current one, the clip is on the page, and the picture loads.
void ResultGridPanel::_on_thumb_frame(const QString& clip, const QString& jpg)
{
    // _refresh_ref raises _gen for each rebuild. A frame from round 4 that arrives in round 5 is
    // dropped, as is one with no round recorded.
    if (!_tw_gen || *_tw_gen != _gen) {
        quietly([&] {
            ui_log(QStringLiteral("预览抽帧丢弃(轮次 %1!=%2) %3")
                       .arg(_tw_gen ? QString::number(*_tw_gen) : QStringLiteral("None"))
                       .arg(_gen)
                       .arg(file_name(clip)));
        });
        return;
    }
    bool on_page = false;
    QStringList shown;
    // No early exit once the clip is found, because the log line for a dropped frame names all
    // clips of the page.
    for (const CellEntry& c : std::as_const(_labels)) {
        if (c.clip.isEmpty())
            continue;
        shown << file_name(c.clip);
        on_page = on_page || c.clip == clip;
    }
    if (!on_page) {
        quietly([&] {
            ui_log(QStringLiteral("预览抽帧丢弃(不在本页) %1 | 本页=%2").arg(file_name(clip), shown.join(QLatin1Char(','))));
        });
        return;
    }
    QPixmap pm;
    if (!pm.load(jpg) || pm.isNull())
        return;
    // Cached before composing: _quick_composite takes the clip's frame from the cache only and
    // would otherwise return nothing.
    _thumbs.insert(clip, pm);
    _cap_thumb_cache();
    const auto it = _cell_ovs.constFind(clip);
    if (it == _cell_ovs.constEnd())
        return;
    const std::optional<QPixmap> comp = _quick_composite(clip, *it, CELL, CELL);
    // Must come before the return below: a composite that is missing a sticker's frame returns
    // nothing, and just then the queued file has to be asked for.
    _ask_frames();  // a moving sticker of the cell not made yet
    if (!comp || comp->isNull())
        return;
    // No break here, since the same clip may stand in several cells, for example when two tracks
    // use it.
    for (const CellEntry& c : std::as_const(_labels)) {
        if (c.clip != clip)
            continue;
        c.pic->setText(QString());
        _fit_cell_pixmap(c.pic, *comp);
        QPointer<QLabel> lb = c.pic;
        const QPixmap picture = *comp;
        quietly([&] {
            // Fitted a second time when the event loop runs again, so a label resized by the
            // layout in between gets a picture of its new size. The QPointer turns null if the
            // label is deleted before that.
            QTimer::singleShot(0, this, [this, lb, picture] {
                if (lb)
                    _fit_cell_pixmap(lb, picture);
            });
        });
    }
}

}  // namespace ovx
