// Hand-over of a card's source folders to the normalisation page, with the
// card's own standard as their target: all folders of the enabled tracks
// (header button) or the folder of one track (its row's button). The page
// scans the folders and decides which clips to re-encode.
#include "ui/cards/card_widget.h"

#include "common/formatting.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/mix_engine/tracks/track_record.h"
#include "engine/model/track.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QSet>

namespace ovx {

namespace {

QString product_of(const Json& card)
{
    const Json& p = model::CardView(card).product_value();
    return json_truthy(p) ? value_text(p) : QStringLiteral("?");
}

// The target as the page's text argument.
QString target_text(const Json& tgt)
{
    return QString::fromStdString(tgt.dump());
}

void set_quality_size(CardHost& host, const Json& tgt)
{
    const int w = int(int_of(member(tgt, "w")).value_or(0));
    const int h = int(int_of(member(tgt, "h")).value_or(0));
    host.normalize_size(w, h);
}

}  // namespace

void CardWidget::_goto_normalize_all()
{
    CardHost* host = host_;
    if (!host)
        return;
    if (!host->normalize_available())
        return;  // the page failed to load
    const QString prod = product_of(data());
    const Json tgt = _norm_target();

    // One row per folder: a track and its clones, or two spellings of one
    // folder, hand it over once under the first track's label.
    QList<std::pair<QString, QString>> dirs;
    QSet<QString> seen;
    const Json& tracks = view().tracks_value();
    if (tracks.is_array())
        for (const Json& t : tracks) {
            const model::TrackView tv(t);
            if (!tv.enabled())
                continue;
            const QStringList clips = tv.clips();
            if (clips.isEmpty())
                continue;
            const QString d = dir_name(clips.front());
            if (d.isEmpty() || !QFileInfo(d).isDir())
                continue;
            const QString k = platform::path_key(d);
            if (seen.contains(k))
                continue;
            seen.insert(k);
            dirs.append({d, QStringLiteral("%1 · 轨%2").arg(prod, mix::text_of(member(t, "name")))});
        }
    if (dirs.isEmpty()) {
        quietly([this] { refresh_status(QStringLiteral("这张卡没有可以规整的素材目录"), QStringLiteral("#c07414")); });
        return;
    }
    quietly([&] { host->show_normalize(); });
    quietly([&] {
        if (json_truthy(tgt))
            set_quality_size(*host, tgt);
    });
    for (const auto& [d, label] : dirs)
        quietly([&] { host->normalize_add(d, label, target_text(tgt)); });
    quietly([&] {
        refresh_status(QStringLiteral("已把 %1 个文件夹送进素材规整").arg(dirs.size()), QStringLiteral("#8fd08f"));
    });
}

void CardWidget::_goto_normalize_track(const QString& track_name)
{
    CardHost* host = host_;
    if (!host)
        return;
    const Json* track = nullptr;
    const Json& tracks = view().tracks_value();
    if (tracks.is_array())
        for (const Json& t : tracks)
            if (mix::text_of(member(t, "name")) == track_name) {
                track = &t;
                break;
            }
    if (!track)
        return;
    const Json& clips = member(*track, "clips");
    if (!clips.is_array() || clips.empty())
        return;
    const QString label = QStringLiteral("%1 · 轨%2").arg(product_of(data()), track_name);
    const Json tgt = _std_target();
    quietly([&] {
        if (host->normalize_available())
            set_quality_size(*host, tgt);
    });
    // The window switches to the normalisation and adds the folder when it exists.
    quietly([&] { host->goto_normalize(dir_name(mix::text_of(clips.front())), label, target_text(tgt)); });
}

}  // namespace ovx
