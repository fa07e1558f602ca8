#include "ui/panels/grid_workers.h"

#include "ui/workers/frame_workers.h"
#include "ui/workers/media_keeper.h"
#include "ui/workers/pick_media_worker.h"

#include <QPointer>

namespace ovx {

GridWorkers media_grid_workers()
{
    GridWorkers w;
    w.start_thumbs = [](const QStringList& clips, int gen, QObject* ctx, GridWorkers::ThumbOk ok) {
        auto* worker = new _PickMediaWorker({}, clips, gen);
        QObject::connect(worker, &_PickMediaWorker::thumb_ok, ctx,
                         [ok](const QString& clip, const QString& jpg) { ok(clip, jpg); });
        // The keeper owns the worker from its start until its thread has ended
        // and deletes it then; the reference clears itself.
        const QPointer<QThread> ref = keep_started(worker);
        return std::function<bool()>([ref] { return !ref.isNull() && ref->isRunning(); });
    };
    w.start_big = [](const QString& src, int gen, bool need_comp, QObject* ctx, GridWorkers::BigDone done) {
        auto* worker = new _BigFrameWorker(src, gen, need_comp);
        QObject::connect(worker, &_BigFrameWorker::done, ctx,
                         [done](const QString& out, int g, bool nc) { done(out, g, nc); });
        keep_started(worker);
    };
    w.start_frames = [](const QStringList& files, QObject* ctx, GridWorkers::ThumbOk ok, GridWorkers::FramesDone done) {
        auto* worker = new _ThumbExtractWorker(files);
        QObject::connect(worker, &_ThumbExtractWorker::frame_ok, ctx,
                         [ok](const QString& file, const QString& jpg) { ok(file, jpg); });
        // Queued behind the worker's last frame_ok, from the same thread.
        QObject::connect(worker, &QThread::finished, ctx, [done] { done(); });
        keep_started(worker);
    };
    return w;
}

}  // namespace ovx
