#include "modules/video_engine/fetch.h"

#include "config/run_tool.h"
#include "config/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ovx {

namespace {

bool fsync_path(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

DownloadOutcome download_result(const GenContext& ctx, const QString& url, const QString& dest,
                                const std::function<bool()>& stop, double idle_s)
{
    DownloadOutcome o;
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) {
        o.error = QStringLiteral("not an http or https address");
        return o;
    }
    const QString part = dest + QStringLiteral(".part");
    const QByteArray part_c = QFile::encodeName(part);
    // The file exists, empty, even when the body is.
    const int fd = ::open(part_c.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        o.error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(std::strerror(errno)), part);
        return o;
    }
    // The written part starts going to the disk while the rest arrives, so
    // the fsync at the end has little left to wait for.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    qint64 flushed = 0;

    net::HttpsRequest r;
    r.method = "GET";
    r.url = url;
    r.timeout_s = idle_s;
    r.allow_http = true;
    r.follow_redirects = true;
    r.sink_path = part;
    r.sink_truncate = true;
    r.extra_ca_file = ctx.ca_file;
    if (stop)
        r.cancelled = stop;
    r.progress = [&](qint64 received, qint64) {
        constexpr qint64 kStep = qint64(8) << 20;
        if (received - flushed >= kStep) {
            ::sync_file_range(fd, flushed, received - flushed, SYNC_FILE_RANGE_WRITE);
            flushed = received;
        }
    };
    const net::HttpsResult res = ctx.transport ? ctx.transport(r) : net::https_request(r);
    const int status = res.response.status;
    if (!res.ok() || status < 200 || status >= 300) {
        o.error = res.ok() ? QStringLiteral("HTTP Error %1: %2").arg(status).arg(QString::fromLatin1(res.response.reason))
                           : res.error;
        QFile::remove(part);
        return o;
    }
    if (::fsync(fd) != 0) {
        o.error = QStringLiteral("cannot sync %1").arg(part);
        QFile::remove(part);
        return o;
    }
    if (::rename(part_c.constData(), QFile::encodeName(dest).constData()) != 0) {
        o.error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(std::strerror(errno)), dest);
        QFile::remove(part);
        return o;
    }
    fsync_path(QFileInfo(dest).absolutePath(), O_RDONLY | O_DIRECTORY);
    o.ok = true;
    return o;
}

bool make_cover(const GenContext& ctx, const QString& result, const QString& cover)
{
    if (cover.isEmpty())
        return false;
    if (QFileInfo::exists(cover))
        return true;
    const QFileInfo ci(cover);
    if (!QDir().mkpath(ci.absolutePath()))
        return false;
    // Hidden, so it never takes the name of another task's cover.
    const QString tmp = QDir(ci.absolutePath()).filePath(QLatin1Char('.') + ci.completeBaseName() +
                                                         QStringLiteral(".part.jpg"));
    QFile::remove(tmp);
    const QString program = ctx.ffmpeg ? ctx.ffmpeg() : FFMPEG();
    RunSpec spec;
    spec.timeout_ms = 30000;
    spec.low_priority = false;
    spec.capture_out = false;
    spec.capture_err = false;
    const RunResult rr =
        run_tool(program,
                 {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                  media_arg(result), QStringLiteral("-vframes"), QStringLiteral("1"), QStringLiteral("-vf"),
                  QStringLiteral("scale=360:-2"), media_arg(tmp)},
                 spec);
    if (rr.ok() && QFileInfo(tmp).size() > 0 && ::rename(QFile::encodeName(tmp).constData(),
                                                          QFile::encodeName(cover).constData()) == 0)
        return true;
    QFile::remove(tmp);
    return false;
}

bool make_cover(const QString& result, const QString& cover)
{
    return make_cover(*gen_context(), result, cover);
}

}  // namespace ovx
