/*
 * Turns clips into still pictures with ffmpeg on background threads. Both workers go through
 * extract_frame, which returns nothing: callers learn the outcome by looking at the target file
 * afterwards. The large-frame worker does one extraction and reports once, while the thumbnail
 * worker walks its list and reports each clip whose cached picture passes the usable test.
 */
#include "ui/workers/frame_workers.h"

#include "common/formatting.h"
#include "common/threads.h"
#include "config/tools.h"
#include "platform/outside_file.h"
#include "ui/workers/media_children.h"
#include "ui/workers/media_files.h"
#include "ui/workers/thumb_gate.h"

#include <QFileInfo>

namespace ovx {

namespace {

// ffmpeg writes one frame of `src`, scaled to `width` pixels wide, to a
// temporary file that replaces `target` only when the run ended in time and
// left a usable picture.
void extract_frame(const QString& src, int width, const QString& target, int timeout_ms)
{
    // ffmpeg would wait on a pipe or device until its time-out.
    if (platform::kind_at(src) != platform::FileKind::regular)
        return;
    const QString part = part_path_for(target);
    const RunResult r = run_media_tool(FFMPEG(),
                                       {QStringLiteral("-y"), QStringLiteral("-i"), media_arg(src), QStringLiteral("-vf"),
                                        QStringLiteral("scale=%1:-1").arg(width), QStringLiteral("-frames:v"),
                                        QStringLiteral("1"), part},
                                       timeout_ms);
    // The exit code is not consulted; the picture's size decides. The checks run left to right, so
    // the move happens only after the others have passed.
    if (r.started && !r.timed_out && usable_picture(part) && publish_picture(part, target))
        return;
    // Also reached when the move failed, so no part file stays behind.
    drop_file(part);
}

}  // namespace

QString _extract_big_frame(const QString& src)
{
    const QString dir = big_frames_dir();
    if (dir.isEmpty())
        return {};
    const QString target = dir + QLatin1Char('/') + big_frame_name(src);
    if (!QFileInfo::exists(target))
        extract_frame(src, 720, target, _BigFrameWorker::TIMEOUT_MS);
    return QFileInfo::exists(target) ? target : QString();
}

_BigFrameWorker::_BigFrameWorker(const QString& src, int gen, bool need_comp)
    : QThread(nullptr), _src(src), _gen(gen), _nc(need_comp)
{
}

void _BigFrameWorker::run()
{
    ThreadScope scope(QStringLiteral("_BigFrameWorker"), true);
    QString out;
    try {
        out = _extract_big_frame(_src);
    } catch (...) {
        // An exception becomes an empty path, so the receiver still gets its one done signal.
        out.clear();
    }
    run_guarded(QStringLiteral("_BigFrameWorker"), [&] { Q_EMIT done(out, _gen, _nc); });
}

_ThumbExtractWorker::_ThumbExtractWorker(const QStringList& clips, int gen) : QThread(nullptr), _clips(clips), _gen(gen)
{
}

void _ThumbExtractWorker::run()
{
    ThreadScope scope(QStringLiteral("_ThumbExtractWorker"), true);
    run_guarded(QStringLiteral("_ThumbExtractWorker"), [this] {
        // One waiting budget for the whole list: each wait is taken off it, and once it is used up
        // the remaining clips are extracted without waiting.
        int gate_left = THUMB_GATE_MAX_MS;
        for (const QString& clip : _clips) {
            if (cancelled)
                return;
            const QString jpg = thumb_cache_path(clip);
            if (!usable_picture(jpg)) {
                if (gate_left > 0)
                    gate_left -= wait_thumb_gate(cancelled, gate_left);
                // The flag may have been set during the wait, so it is read again before ffmpeg
                // starts.
                if (cancelled)
                    return;
                extract_frame(clip, 180, jpg, TIMEOUT_MS);
            }
            // Asked again for cached and new pictures alike, because a failed extraction shows
            // only here.
            if (usable_picture(jpg))
                Q_EMIT frame_ok(clip, jpg);
        }
    });
}

}  // namespace ovx
