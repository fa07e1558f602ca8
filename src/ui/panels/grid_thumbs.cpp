// Where a cell's first frame comes from, cheapest first: the panel's memory
// map, the shared cache folder ovy_thumbs (also filled by the thumbnail
// workers), a synchronous ffmpeg run (`_thumb`). The grid itself never waits
// for ffmpeg: it reads memory and the cache folder only, clips without a cached
// frame go to one background worker per page, and the other missing frames to
// the first-frame workers of grid_frames.cpp.
#include "ui/panels/result_grid_panel.h"

#include "common/formatting.h"
#include "common/threads.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utime.h>

namespace ovx {

namespace {

// Pictures of 200 bytes or less are what a failed ffmpeg run leaves behind.
constexpr qint64 MIN_PICTURE_BYTES = 201;

bool g_thumbs_cleaned = false;

void touch_now(const QString& path)
{
    quietly([&] { ::utime(QFile::encodeName(path).constData(), nullptr); });
}

std::optional<QPixmap> load_valid(const QString& cache)
{
    const QFileInfo fi(cache);
    if (!fi.isFile() || fi.size() < MIN_PICTURE_BYTES)
        return std::nullopt;
    QPixmap pm;
    if (!pm.load(cache) || pm.isNull())
        return std::nullopt;
    return pm;
}

}  // namespace

void trim_thumb_folder(const QString& folder, double now, int max_age_days, int max_total_mb)
{
    quietly([&] {
        if (!QFileInfo(folder).isDir())
            return;
        const double age_limit = now - double(max_age_days) * 86400.0;
        struct Rec {
            double mtime;
            qint64 size;
            QString path;
        };
        std::vector<Rec> recs;
        const QStringList names =
            QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Unsorted);
        for (const QString& n : names) {
            const QString path = folder + QLatin1Char('/') + n;
            const QByteArray enc = QFile::encodeName(path);
            struct stat st {};
            if (::lstat(enc.constData(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;  // links and folders are never touched
            const double mtime = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
            if (mtime < age_limit) {
                ::unlink(enc.constData());
                continue;
            }
            recs.push_back({mtime, qint64(st.st_size), path});
        }
        const double limit = double(max_total_mb) * 1024.0 * 1024.0;
        double total = 0;
        for (const Rec& r : recs)
            total += double(r.size);
        if (total <= limit)
            return;
        std::sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) {
            return std::tie(a.mtime, a.size, a.path) < std::tie(b.mtime, b.size, b.path);
        });
        const double target = limit * 0.8;
        for (const Rec& r : recs) {
            if (total <= target)
                break;
            if (::unlink(QFile::encodeName(r.path).constData()) == 0)
                total -= double(r.size);
        }
    });
}

void _clean_thumb_cache(int max_age_days, int max_total_mb)
{
    if (g_thumbs_cleaned)
        return;
    g_thumbs_cleaned = true;
    trim_thumb_folder(thumbs_dir(), double(std::time(nullptr)), max_age_days, max_total_mb);
}

QPixmap ResultGridPanel::_thumb(const QString& path)
{
    if (auto it = _thumbs.constFind(path); it != _thumbs.constEnd())
        return *it;
    _clean_thumb_cache();

    QPixmap result;
    const QString work = thumbs_dir();
    std::optional<QString> cache;
    bool done = false;
    quietly([&] {
        const QString c = thumb_cache_path(path);
        QDir().mkpath(work);
        cache = c;
        if (auto pm = load_valid(c)) {
            touch_now(c);
            result = *pm;
            done = true;
        }
    });
    if (done) {
        _thumbs.insert(path, result);
        _cap_thumb_cache();
        return result;
    }

    quietly([&] {
        // ffmpeg would wait on a pipe or device until its time-out.
        if (platform::kind_at(path) != platform::FileKind::regular)
            return;
        QDir().mkpath(work);
        const QString out =
            work + QStringLiteral("/t_%1.jpg").arg(qulonglong(reinterpret_cast<quintptr>(this)) % 100000);
        RunSpec spec;
        spec.timeout_ms = 15000;
        spec.capture_out = false;
        spec.capture_err = false;
        const RunResult r = run_tool(FFMPEG(),
                                     {QStringLiteral("-y"), QStringLiteral("-i"), media_arg(path),
                                      QStringLiteral("-vf"), QStringLiteral("scale=180:-1"),
                                      QStringLiteral("-frames:v"), QStringLiteral("1"), media_arg(out)},
                                     spec);
        if (!r.ok() || !QFileInfo(out).isFile())
            return;
        QPixmap pm;
        if (pm.load(out))
            result = pm;
        if (cache && !result.isNull()) {
            // Replaced in one step, so a reader never sees half a file.
            quietly([&] {
                const QString part = *cache + QStringLiteral(".t%1.part.jpg").arg(::getpid());
                QFile::remove(part);
                if (QFile::copy(out, part) && std::rename(QFile::encodeName(part).constData(),
                                                          QFile::encodeName(*cache).constData()) != 0)
                    QFile::remove(part);
            });
        }
        QFile::remove(out);
    });
    _thumbs.insert(path, result);
    _cap_thumb_cache();
    return result;
}

std::optional<QPixmap> ResultGridPanel::_thumb_cached_only(const QString& path)
{
    if (auto it = _thumbs.constFind(path); it != _thumbs.constEnd())
        return *it;
    std::optional<QPixmap> out;
    quietly([&] {
        const QString c = thumb_cache_path(path);
        if (auto pm = load_valid(c)) {
            touch_now(c);
            _thumbs.insert(path, *pm);
            out = *pm;
            _cap_thumb_cache();
        }
    });
    return out;
}

void ResultGridPanel::_cap_thumb_cache()
{
    if (_thumbs.size() > THUMB_CACHE_MAX)
        _thumbs.clear();
}

void ResultGridPanel::_start_thumb_worker(const QStringList& clips)
{
    _tw_gen = _gen;
    std::vector<ThumbJob> kept;
    for (ThumbJob& j : _thumb_workers) {
        bool running = false;
        quietly([&] { running = j.running && j.running(); });
        if (running)
            kept.push_back(std::move(j));
    }
    _thumb_workers = std::move(kept);

    // A clip is busy only while its worker has not reported it: a frame that
    // arrived and was dropped as stale is asked for again.
    QSet<QString> busy;
    for (const ThumbJob& j : _thumb_workers)
        for (const QString& c : std::as_const(*j.outstanding))
            busy.insert(c);
    QStringList need;
    for (const QString& c : clips)
        if (!busy.contains(c))
            need << c;
    if (need.isEmpty() || !workers_.start_thumbs)
        return;

    auto outstanding = std::make_shared<QStringList>(need);
    ThumbJob job;
    job.outstanding = outstanding;
    job.running = workers_.start_thumbs(need, _gen, this, [this, outstanding](const QString& clip, const QString& jpg) {
        outstanding->removeOne(clip);
        run_guarded(QStringLiteral("_on_thumb_frame"), [&] { _on_thumb_frame(clip, jpg); });
    });
    _thumb_workers.push_back(std::move(job));
}

}  // namespace ovx
