#include "ui/panels/grid_workers.h"

#if __has_include("ui/workers/pick_media_worker.h")
#include "ui/workers/frame_workers.h"
#include "ui/workers/media_keeper.h"
#include "ui/workers/pick_media_worker.h"
#define OVX_HAVE_MEDIA_WORKERS 1
#endif

#include <QPointer>

namespace ovx {

#ifndef OVX_HAVE_MEDIA_WORKERS
GridWorkers media_grid_workers()
{
    return {};
}
#else
GridWorkers media_grid_workers()
{
    GridWorkers w;
    w.start_thumbs = [](const QStringList& clips, int gen, QObject* ctx, GridWorkers::ThumbOk ok) {
        auto* worker = new _PickMediaWorker({}, clips, gen);
        QObject::connect(worker, &_PickMediaWorker::thumb_ok, ctx,
                         [ok](const QString& clip, const QString& jpg) { ok(clip, jpg); });
        // The keeper owns the worker from its start until its thread has ended.
        QPointer<QThread> ref = keep_started(worker);
        return std::function<bool()>([ref] { return !ref.isNull() && ref->isRunning(); });
    };
    w.start_big = [](const QString& src, int gen, bool need_comp, QObject* ctx, GridWorkers::BigDone done) {
        auto* worker = new _BigFrameWorker(src, gen, need_comp);
        QObject::connect(worker, &_BigFrameWorker::done, ctx,
                         [done](const QString& out, int g, bool nc) { done(out, g, nc); });
        keep_started(worker);
    };
    return w;
}
#endif

}  // namespace ovx
