#pragma once
// The background frame sources of the effect preview grid: one thumbnail
// worker per page (cached first frames, 180 px wide), one large-frame worker
// per zoom (720 px wide), and first-frame workers for the moving stickers and
// clips a composite found no frame for. By default they are the media workers,
// kept by the process-wide worker keeper; tests put their own in.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace ovx {

struct GridWorkers {
    using ThumbOk = std::function<void(const QString& clip, const QString& jpg)>;
    using BigDone = std::function<void(const QString& out, int gen, bool need_comp)>;
    using FramesDone = std::function<void()>;

    // Starts one thumbnail worker for `clips` under generation `gen`. `ok` runs
    // on the UI thread, through `ctx` (dropped once ctx is gone), for every
    // clip whose cache file is ready. Returns a probe telling whether the
    // worker still runs; it answers false once the worker object is gone.
    std::function<std::function<bool()>(const QStringList& clips, int gen, QObject* ctx, ThumbOk ok)> start_thumbs;

    // Starts one large-frame worker for `src`; `done` runs once on the UI
    // thread, through `ctx`, with the frame file ("" when none) and the echoed
    // generation and flag.
    std::function<void(const QString& src, int gen, bool need_comp, QObject* ctx, BigDone done)> start_big;

    // Starts one worker that puts the first frame of every file of `files`
    // (180 px wide, the frame ffmpeg decodes first) into the thumbnail cache.
    // `ok` runs on the UI thread, through `ctx`, for every file whose cache
    // file is ready, and `done` once after the last of them, when the worker
    // has ended; a file it never reported has no frame.
    std::function<void(const QStringList& files, QObject* ctx, ThumbOk ok, FramesDone done)> start_frames;
};

// The media workers.
GridWorkers media_grid_workers();

}  // namespace ovx
