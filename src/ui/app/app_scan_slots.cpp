// The two parameter-scan slots every card editor's compatibility scan shares,
// and whether a card's signature cache still covers its clips (which lets a
// scan of an unchanged card skip the analysis).
#include "common/formatting.h"
#include "common/threads.h"
#include "common/values.h"
#include "engine/dedup_engine/analysis/sig_cache.h"
#include "engine/model/track.h"
#include "ui/app/app.h"
#include "ui/cards/card_widget.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace ovx {

namespace {

constexpr int SLOT_LIMIT = 2;
constexpr double SLOT_STALE_SEC = 60.0;

double wall_now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

bool HalvaneApp::_param_slot_acquire(QWidget* card)
{
    CardsState& c = st_.cards;
    const double now = wall_now();
    // A full count with no release for a minute: the scans that held it are
    // taken for lost. A window that never released measures from now.
    quietly([&] {
        if (c.ps_running >= SLOT_LIMIT && now - c.ps_last_release.value_or(now) > SLOT_STALE_SEC) {
            c.ps_running = 0;
            c.ps_queue.clear();
            c.ps_last_release = now;
        }
    });
    if (c.ps_running < SLOT_LIMIT) {
        ++c.ps_running;
        return true;
    }
    if (!c.ps_queue.contains(card))
        c.ps_queue.append(card);
    return false;
}

void HalvaneApp::_param_slot_drop()
{
    st_.cards.ps_running = std::max(0, st_.cards.ps_running - 1);
}

void HalvaneApp::_param_slot_release(QWidget* /*card*/)
{
    CardsState& c = st_.cards;
    c.ps_running = std::max(0, c.ps_running - 1);
    c.ps_last_release = wall_now();
    while (!c.ps_queue.isEmpty() && c.ps_running < SLOT_LIMIT) {
        const QPointer<QWidget> next = c.ps_queue.takeFirst();
        if (!next)
            continue;  // gone while it waited
        ++c.ps_running;
        QTimer::singleShot(0, this, guarded_slot("_start_param_scan_now", [next] {
                               if (auto* w = qobject_cast<CardWidget*>(next.data()))
                                   w->_start_param_scan_now();
                           }));
    }
}

bool HalvaneApp::_cache_covered(const Json& tracks, const Json& cache)
{
    bool covered = false;
    quietly([&] {  // a malformed record covers nothing
        if (!cache.is_object() || member(cache, "_v") != Json(dedup::detail::SIG_CACHE_VERSION))
            return;
        const Json& items = member(cache, "items");
        if (!items.is_object() || items.empty() || !tracks.is_array())
            return;
        long long counted = 0;
        for (const Json& t : tracks) {
            const model::TrackView tv(t);
            const QStringList clips = tv.clips();
            if (clips.isEmpty())
                continue;
            // Signatures are filed under the track folder's name and the clip's
            // file name, as the card analysis files them.
            QString folder = base_name(dir_name(clips.front()));
            if (folder.isEmpty())
                folder = tv.name();
            for (const QString& path : clips) {
                const std::optional<QString> key =
                    dedup::_sig_cache_key(path, folder + QLatin1Char('/') + base_name(path));
                if (!key || !items.contains(u8(*key)))
                    return;
                ++counted;
            }
        }
        covered = counted > 0;
    });
    return covered;
}

}  // namespace ovx
