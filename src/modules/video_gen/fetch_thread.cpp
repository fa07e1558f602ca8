/*
 * Downloads one URL to one destination on its own thread: `run` turns success, a failed outcome or
 * a thrown exception into a single `done` signal, after which the object deletes itself.
 */
#include "modules/video_gen/fetch_thread.h"

#include "common/threads.h"
#include "modules/video_engine/fetch.h"

#include <QFile>

#include <exception>

namespace ovx::feed {

FetchTh::FetchTh(std::shared_ptr<const GenContext> ctx, QString url, QString out)
    : ctx_(std::move(ctx)), url_(std::move(url)), out_(std::move(out))
{
    // `finished` comes from the worker, so the deletion is queued to the thread that made this
    // object and needs its event loop.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void FetchTh::run()
{
    ThreadScope scope(QStringLiteral("FetchTh"), true);
    // Stays false if the download throws, so an exception takes the same cleanup and report path
    // as a failed outcome.
    bool ok = false;
    QString info;
    try {
        const DownloadOutcome o = download_result(*ctx_, url_, out_, [this] { return stop_.load(); }, kRedlIdleSeconds);
        ok = o.ok;
        info = o.ok ? out_ : o.error;
    } catch (const std::exception& e) {
        info = QString::fromUtf8(e.what());
    } catch (...) {
        info = QStringLiteral("unknown error");
    }
    if (!ok)
        quietly([&] { QFile::remove(out_ + QStringLiteral(".part")); });
    Q_EMIT done(ok, info);
}

}  // namespace ovx::feed
