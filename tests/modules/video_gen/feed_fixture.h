#pragma once
// A generation data folder with a results folder, results made by ffmpeg,
// and waiting for a thread's signal without fixed sleeps.

#include "modules/video_engine/gen_fixture.h"
#include "support/clip_fixtures.h"
#include "support/test_time.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

#include <functional>
#include <memory>

namespace ovx::test {

// Runs the event loop until `cond` holds or 60 s (scaled) went by.
inline bool wait_until(const std::function<bool()>& cond, int limit_ms = 60000)
{
    return spin_until_limit(cond, std::chrono::milliseconds(limit_ms));
}

struct FeedFolder : GenFolder {
    FeedFolder()
    {
        use_results_folder();
        QDir().mkpath(results());
    }
    std::shared_ptr<const GenContext> shared() const { return std::make_shared<const GenContext>(ctx); }

    // A one-second 360 × 640 video made by ffmpeg, copied in as `out`.
    QString add_video(const QString& out) const
    {
        ClipSpec spec;
        spec.width = 360;
        spec.height = 640;
        spec.audio_tracks = 0;
        const QString clip = make_clip(spec);
        const QString dest = QDir(results()).filePath(out);
        QFile::remove(dest);
        QFile::copy(clip, dest);
        return dest;
    }
    QString add_file(const QString& out, const QByteArray& bytes) const
    {
        const QString dest = QDir(results()).filePath(out);
        write(dest, bytes);
        return dest;
    }
    // Every file below `dir` whose name holds ".part".
    static QStringList part_files(const QString& dir)
    {
        QStringList out;
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (QFileInfo(f).fileName().contains(QLatin1String(".part")))
                out << f;
        }
        return out;
    }
};

inline Json task(const QString& id, const QString& status, const QString& out, const QString& kind = "video")
{
    Json r = Json::object();
    r["task_id"] = id.toStdString();
    r["status"] = status.toStdString();
    r["out"] = out.toStdString();
    r["kind"] = kind.toStdString();
    return r;
}

}  // namespace ovx::test
