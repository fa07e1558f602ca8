/*
 * Finds the played lengths and thumbnails of the picked clips, spreading each list over a pool of
 * threads. The length batch runs to its end before the thumbnail batch starts, and a cancel ends
 * either one early. Tasks run ffprobe or ffmpeg on pool threads and return plain pairs; the
 * worker's own thread takes these in order of completion and emits the signals. A clip that yields
 * nothing gets no signal of its own.
 */
#include "ui/workers/pick_media_worker.h"

#include "common/formatting.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "config/tools.h"
#include "engine/dedup_engine/probe/probe.h"
#include "platform/outside_file.h"
#include "ui/workers/media_children.h"
#include "ui/workers/media_files.h"
#include "ui/workers/media_pool.h"

#include <cmath>
#include <optional>

namespace ovx {

namespace {

QStringList non_empty(const QStringList& in)
{
    QStringList out;
    for (const QString& s : in)
        if (!s.isEmpty())
            out << s;
    return out;
}

}  // namespace

_PickMediaWorker::_PickMediaWorker(const QStringList& need_dur, const QStringList& need_thumb, int gen)
    : QThread(nullptr), _need_dur(non_empty(need_dur)), _need_thumb(non_empty(need_thumb)), _gen(gen)
{
}

double _played_duration(const QString& clip, const QByteArray& out)
{
    // The length the card plans the clip with: from its first moment, on
    // whatever clock its container keeps (a recording's FLV at 100 s).
    double s = 0.0;
    // An exception while parsing or measuring leaves s at 0.0, the value that stands for an
    // unknown length.
    quietly([&] {
        if (const std::optional<Json> report = json_parse(out))
            s = dedup::played_length(clip, *report);
    });
    // Infinity and NaN are turned into 0.0 as well, so callers need to test for one value only.
    return std::isfinite(s) && s > 0 ? s : 0.0;
}

std::pair<QString, double> _PickMediaWorker::_probe_dur(const QString& clip)
{
    // ffprobe would wait on a pipe or device until its time-out.
    if (platform::kind_at(clip) != platform::FileKind::regular)
        return {clip, 0.0};
    const RunResult r = run_media_tool(FFPROBE(),
                                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("format=duration,start_time,format_name:stream=index,codec_type,"
                                                       "start_time"),
                                        QStringLiteral("-of"), QStringLiteral("json"), media_arg(clip)},
                                       PROBE_TIMEOUT_MS, true);
    // The exit code is not looked at; output that gives no length ends as 0.0 in _played_duration.
    if (!r.started || r.timed_out)
        return {clip, 0.0};
    return {clip, _played_duration(clip, r.out)};
}

std::pair<QString, QString> _PickMediaWorker::_shot(const QString& clip)
{
    const QString cache = thumb_cache_path(clip);
    if (usable_picture(cache))
        return {clip, cache};
    if (platform::kind_at(clip) != platform::FileKind::regular)
        return {clip, QString()};
    const QString part = part_path_for(cache);
    // The first try seeks to one second, past the opening frame. A clip of 0.6 s has no frame
    // there, so the second try takes the first frame instead. Both write the same part file, which
    // -y allows to be overwritten.
    for (const bool seek : {true, false}) {
        QStringList args{QStringLiteral("-y")};
        if (seek)
            args << QStringLiteral("-ss") << QStringLiteral("1");
        args << QStringLiteral("-i") << media_arg(clip) << QStringLiteral("-vf") << QStringLiteral("scale=180:-1")
             << QStringLiteral("-frames:v") << QStringLiteral("1") << part;
        const RunResult r = run_media_tool(FFMPEG(), args, SHOT_TIMEOUT_MS);
        // A time-out also moves on to the second try, so one clip can take up to twice
        // SHOT_TIMEOUT_MS.
        if (!r.started || r.timed_out)
            continue;
        if (usable_picture(part)) {
            // A failed move leaves the temporary file; the cache path is still
            // the answer, as the picture may have reached it from another run.
            publish_picture(part, cache);
            return {clip, cache};
        }
    }
    // Clears away whatever either try left, such as a picture too small to be usable.
    drop_file(part);
    return {clip, QString()};
}

void _PickMediaWorker::run()
{
    ThreadScope scope(QStringLiteral("_PickMediaWorker"), true);
    run_guarded(QStringLiteral("_PickMediaWorker"), [this] {
        _run_dur_batch();
        // A cancelled batch returns just like a finished one, so the flag has to be asked again
        // here; done is therefore not emitted once a cancel has been seen.
        if (cancelled)
            return;
        _run_thumb_batch();
        if (cancelled)
            return;
        Q_EMIT done();
    });
}

void _PickMediaWorker::_run_dur_batch()
{
    std::vector<std::function<std::pair<QString, double>()>> tasks;
    // The task captures a copy of the clip and not the worker, since an abandoned task may still
    // be running after the worker is deleted.
    for (const QString& c : _need_dur)
        tasks.emplace_back([c] { return _probe_dur(c); });
    // The stop and take callbacks may use this, because run_media_batch calls them on the worker's
    // own thread before it returns.
    run_media_batch<std::pair<QString, double>>(
        std::move(tasks), media_pool_size(), QStringLiteral("_PickMediaWorker.dur"), [this] { return cancelled.load(); },
        [this](std::optional<std::pair<QString, double>>&& r) {
            // An empty result means the task threw, and 0.0 means no length was found; neither is
            // reported.
            if (r && r->second != 0.0)
                Q_EMIT dur_ok(r->first, r->second);
        });
}

void _PickMediaWorker::_run_thumb_batch()
{
    std::vector<std::function<std::pair<QString, QString>()>> tasks;
    for (const QString& c : _need_thumb)
        tasks.emplace_back([c] { return _shot(c); });
    run_media_batch<std::pair<QString, QString>>(
        std::move(tasks), media_pool_size(), QStringLiteral("_PickMediaWorker.thumb"),
        [this] { return cancelled.load(); },
        [this](std::optional<std::pair<QString, QString>>&& r) {
            // An empty path means no thumbnail could be made, so the clip is passed over silently.
            if (r && !r->second.isEmpty())
                Q_EMIT thumb_ok(r->first, r->second);
        });
}

}  // namespace ovx
