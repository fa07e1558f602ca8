/*
 * Fetches a finished result over http(s) into a ".part" file beside its destination, decides from
 * the bytes whether it is whole, and cuts a cover picture from a result. The download loop follows
 * redirects itself; its head and body callbacks stop an exchange by returning false and leave the
 * cause in local variables, which are read once the loop ends. Only after the length and content
 * checks is the part synced and renamed, so the order check, fsync, rename, folder sync must stay.
 * Wholeness is judged by leading and trailing bytes for pictures, and by the packet reader or
 * ffprobe for the rest.
 */
#include "modules/video_engine/fetch.h"

#include "common/json.h"
#include "common/values.h"
#include "config/run_tool.h"
#include "config/tools.h"
#include "engine/mp4_probe/packets.h"
#include "modules/video_engine/gen_error.h"
#include "modules/net/https.h"
#include "platform/disks.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ovx {

namespace {

// `flags` lets the caller open a folder as well as a file; syncing a folder is what makes a rename
// inside it last through a power loss.
bool fsync_path(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QByteArray head_bytes(QFile& f, qint64 n)
{
    f.seek(0);
    return f.read(n);
}

// For a file shorter than `n` the offset is held at 0, so the whole file comes back instead of a
// seek to a negative position.
QByteArray tail_bytes(QFile& f, qint64 n)
{
    const qint64 size = f.size();
    f.seek(std::max<qint64>(0, size - n));
    return f.read(n);
}

// Little-endian, as RIFF stores its sizes: bytes 24 10 00 00 (hex) give 0x1024 = 4132. Each byte
// goes through quint8 first, since a signed char of 0x80 or more would otherwise spread its sign
// over the higher bits. The caller must make sure that `at` + 3 lies inside `b`.
quint32 le32(const QByteArray& b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

// An ISO media file opens with a box: four bytes of size, then four of type. Several types are
// accepted because a file need not begin with "ftyp".
bool iso_media(const QByteArray& head)
{
    if (head.size() < 8)
        return false;
    const QByteArray t = head.mid(4, 4);
    return t == "ftyp" || t == "moov" || t == "mdat" || t == "free" || t == "skip" || t == "wide";
}

// One ffprobe that demuxes every packet: whole when it ran clean and every
// stream that states its frame count read that many packets.
QString probe_whole(const GenContext& ctx, const QString& path)
{
    const QString program = ctx.ffprobe ? ctx.ffprobe() : FFPROBE();
    RunSpec spec;
    spec.timeout_ms = 120000;
    spec.low_priority = false;
    const RunResult r = run_tool(program,
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                                  QStringLiteral("-show_entries"),
                                  QStringLiteral("stream=codec_type,nb_frames,nb_read_packets"), QStringLiteral("-of"),
                                  QStringLiteral("json"), media_arg(path)},
                                 spec);
    if (!r.started)
        return QStringLiteral("无法检查成片是否完整（ffprobe: %1）").arg(r.error);
    // Run with "-v error", ffprobe writes to its error output only when something is wrong, so any
    // text there fails the file even if the exit code is 0.
    const QString words = QString::fromUtf8(r.err).trimmed().left(200);
    if (!r.ok() || !words.isEmpty())
        return QStringLiteral("成片文件不完整或无法读取（ffprobe: %1）")
            .arg(words.isEmpty() ? QStringLiteral("exit %1").arg(r.code) : words);
    const Json rep = json_parse(r.out).value_or(Json::object());
    const Json& streams = member(rep, "streams");
    if (!streams.is_array() || streams.empty())
        return QStringLiteral("成片文件里没有可读的画面（ffprobe）");
    for (const Json& st : streams) {
        // A count that is missing or not a number turns into 0 here. For `read` that means
        // failure; for `stated` it means the container gives no count and only `read` > 0 is asked
        // for. So 240 read of 250 stated fails, while 240 read with none stated passes.
        const qint64 read = str_of(member(st, "nb_read_packets")).toLongLong();
        const qint64 stated = str_of(member(st, "nb_frames")).toLongLong();
        if (read <= 0 || (stated > 0 && read != stated))
            return QStringLiteral("成片文件不完整（ffprobe: %1 stream, %2 of %3 packets）")
                .arg(str_of(member(st, "codec_type")))
                .arg(read)
                .arg(stated);
    }
    return {};
}

}  // namespace

QString result_whole(const GenContext& ctx, const QString& path)
{
    QFile f(path);
    QString why;
    if (!platform::open_outside(f, &why))
        return QStringLiteral("成片文件无法读取（%1）").arg(why);
    const qint64 size = f.size();
    if (size == 0)
        return QStringLiteral("成片文件是空的");
    const QByteArray head = head_bytes(f, 16);
    const QByteArray tail = tail_bytes(f, 16);
    f.close();
    auto cut = [](const char* what) { return QStringLiteral("成片文件不完整（%1）").arg(QLatin1String(what)); };
    // The kind is taken from the first bytes and not from the name, which during a download ends
    // in ".part".
    if (iso_media(head))
        return mp4::read_packet_facts(path) ? QString() : probe_whole(ctx, path);
    // The closing chunk is 12 bytes: a zero length, "IEND" and its checksum. The explicit 12 is
    // needed because the text begins with zero bytes, at which a plain C string would end.
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return tail.endsWith(QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12)) ? QString() : cut("PNG without IEND");
    if (head.startsWith("\xff\xd8\xff")) {
        // Zero padding after the end marker is tolerated, but only within the 16 bytes of `tail`;
        // a JPEG with longer padding counts as cut.
        QByteArray t = tail;
        while (t.endsWith('\0'))
            t.chop(1);
        return t.endsWith("\xff\xd9") ? QString() : cut("JPEG without its end marker");
    }
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return tail.endsWith(';') ? QString() : cut("GIF without its trailer");
    // The RIFF size leaves out the first 8 bytes: a stated 4132 needs a file of at least 4140, and
    // extra bytes at the end are accepted. The sum is made in 64 bits, so a size near the 32-bit
    // limit cannot wrap round to a small number.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return qint64(le32(head, 4)) + 8 <= size ? QString() : cut("WebP shorter than its RIFF size");
    return probe_whole(ctx, path);
}

namespace {

// Units step by 1024: 1536 bytes read "2 KB", 1572864 read "1.5 MB".
QString size_words(qint64 b)
{
    if (b < (qint64(1) << 20))
        return QStringLiteral("%1 KB").arg(qRound64(double(b) / 1024.0));
    if (b < (qint64(1) << 30))
        return QStringLiteral("%1 MB").arg(double(b) / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(b) / (1024.0 * 1024.0 * 1024.0), 0, 'f', 2);
}

// Scheme, host and port: where a result may come from.
QString origin_of(const QUrl& u)
{
    const QString scheme = u.scheme().toLower();
    // The default port is filled in, so an https address without a port and the same host with
    // ":443" compare equal.
    const int port = u.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':') + QString::number(port);
}

}  // namespace

DownloadOutcome download_result(const GenContext& ctx, const QString& url, const QString& dest,
                                const std::function<bool()>& stop, double idle_s)
{
    DownloadOutcome o;
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty()) {
        o.error = QStringLiteral("成片地址不是网址（not an http or https address）");
        o.refused = true;
        return o;
    }
    // A redirect may lead only where the result's own address points, or
    // to the service itself: a same-box or outside address could hand over
    // another file as this task's result.
    QStringList allowed{origin_of(u)};
    if (const QUrl srv(ctx.srv); srv.isValid() && !srv.host().isEmpty())
        allowed << origin_of(srv);
    const qint64 cap = ctx.max_result_bytes > 0 ? ctx.max_result_bytes : (qint64(2) << 30);

    const QString part = dest + QStringLiteral(".part");
    const QByteArray part_c = QFile::encodeName(part);
    // The file exists, empty, even when the body is.
    const int fd = ::open(part_c.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        o.error = QStringLiteral("无法写入下载文件（%1: %2）").arg(QString::fromLocal8Bit(std::strerror(errno)), part);
        return o;
    }
    // Closes the descriptor on every way out, including the early returns below; `fail` removes
    // the part while it is still open, which Linux allows.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Leaves `refused` false, so the caller can tell a failure that another try might cure from
    // one that goes through `refuse`.
    auto fail = [&](const QString& why) {
        o.error = why;
        QFile::remove(part);
        return o;
    };
    // What another try of this address would only bring again.
    auto refuse = [&](const QString& why, qint64 needs_room = 0) {
        o.refused = true;
        o.needs_room = needs_room;
        return fail(why);
    };
    const QString folder = QFileInfo(dest).absolutePath();

    QUrl at = u;
    net::HttpsResult res;
    qint64 written = 0;
    qint64 announced_over = -1;  // a length announced past the bound
    qint64 announced_roomless = -1;  // a length the disk has no room for
    bool over = false;           // the body went past the bound
    int write_errno = 0;
    qint64 full_at = -1;         // the disk ran full after this many bytes
    // `hop` counts the redirects already followed: at most six requests are made, and a redirect
    // in answer to the sixth is refused.
    for (int hop = 0;; ++hop) {
        written = 0;
        qint64 flushed = 0;
        net::HttpsRequest r;
        r.method = "GET";
        r.url = at.toString(QUrl::FullyEncoded);
        r.timeout_s = idle_s;
        r.allow_http = true;
        r.extra_ca_file = ctx.ca_file;
        if (stop)
            r.cancelled = stop;
        r.on_head = [&](const net::HttpsResponse& head) {
            bool stated = false;
            const qint64 length = head.header("Content-Length").trimmed().toLongLong(&stated);
            if (stated && length > cap) {
                announced_over = length;
                return false;
            }
            // When the free space cannot be found out the download goes ahead, and a full disk is
            // then caught at the write.
            if (const auto free = platform::disk_free(folder); stated && free && length > qint64(*free)) {
                announced_roomless = length;
                return false;
            }
            return true;
        };
        // The written part starts going to the disk while the rest arrives, so
        // the fsync at the end has little left to wait for.
        r.on_body = [&](const char* data, qint64 len) {
            // Tested before anything is written, so the part never grows past the bound: with a
            // cap of 100 and 90 written, a block of 20 is dropped whole.
            if (written + len > cap) {
                over = true;
                return false;
            }
            // pwrite may take fewer bytes than offered, so the rest is offered again at the
            // matching offset; a call interrupted by a signal is simply repeated.
            for (qint64 done = 0; done < len;) {
                const ssize_t w = ::pwrite(fd, data + done, size_t(len - done), written + done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    // A write of 0 bytes sets no errno, so it is counted as a full disk.
                    write_errno = w < 0 ? errno : ENOSPC;
                    if (write_errno == ENOSPC || write_errno == EDQUOT)
                        full_at = written + done;
                    return false;
                }
                done += w;
            }
            written += len;
            constexpr qint64 kStep = qint64(8) << 20;
            if (written - flushed >= kStep) {
                ::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
                // That call only starts the writing and does not wait for it or cover the file's
                // metadata, so the fsync before the rename is still required.
                flushed = written;
            }
            return true;
        };
        res = ctx.transport ? ctx.transport(r) : net::https_request(r);
        const int st = res.response.status;
        const QByteArray location = res.response.header("Location").trimmed();
        if (!res.ok() || st / 100 != 3 || location.isEmpty())
            break;
        // A redirect, followed here: at most 5, never from https to http,
        // never to another server.
        if (hop == 5)
            return refuse(QStringLiteral("成片地址跳转次数太多（more than 5 redirects followed）"));
        // Location may be relative, so it is resolved against the address just asked, not the
        // first one.
        const QUrl next = at.resolved(QUrl::fromEncoded(location));
        const QString ns = next.scheme().toLower();
        // The origin test below would not be enough: when the service itself is plain http its
        // origin is on the allowed list, and an https result could drop to it.
        if (scheme == QLatin1String("https") && ns == QLatin1String("http"))
            return refuse(QStringLiteral("成片地址从 https 跳转到不加密的 http，为防成片被调包已拒绝下载（Protocol \"http\" not allowed: %1）")
                              .arg(next.host()));
        if ((ns != QLatin1String("http") && ns != QLatin1String("https")) || next.host().isEmpty())
            return refuse(QStringLiteral("成片地址跳转到的不是网址（%1）").arg(QString::fromLatin1(location.left(200))));
        // The port is part of the origin, so another port on the same host is refused too unless
        // it is the service's own.
        if (!allowed.contains(origin_of(next)))
            return refuse(QStringLiteral("成片地址跳转到了别的服务器（%1），为防成片被调包已拒绝下载")
                              .arg(next.host() + (next.port() >= 0 ? QStringLiteral(":%1").arg(next.port()) : QString())));
        at = next;
    }
    const int status = res.response.status;
    // Causes noted by the callbacks come before the general test of the exchange, so the user
    // reads the real reason and `refused` and `needs_room` are set.
    if (announced_over >= 0)
        return refuse(QStringLiteral("成片太大：服务器说有 %1，超过上限 %2，没有下载").arg(size_words(announced_over), size_words(cap)));
    if (over)
        return refuse(QStringLiteral("成片超过上限 %1 还没传完，已停止下载，没下完的文件已删除").arg(size_words(cap)));
    if (announced_roomless >= 0)
        return refuse(QStringLiteral("磁盘空间不足：成片有 %1，结果文件夹所在磁盘放不下，没有下载").arg(size_words(announced_roomless)),
                      announced_roomless);
    if (full_at >= 0)
        return refuse(QStringLiteral("磁盘空间不足：写到 %1 时磁盘满了，没下完的文件已删除（%2）")
                          .arg(size_words(full_at), QString::fromLocal8Bit(std::strerror(write_errno))),
                      full_at);
    // Write errors other than a full disk or quota end here and may be tried again.
    if (write_errno)
        return fail(QStringLiteral("无法写入下载文件（%1: %2）").arg(QString::fromLocal8Bit(std::strerror(write_errno)), part));
    // A 3xx answer without a Location also lands here, since the loop ends on it without
    // following.
    if (!res.ok() || status < 200 || status >= 300) {
        const QString tech = res.ok() ? QStringLiteral("HTTP Error %1: %2").arg(status).arg(QString::fromLatin1(res.response.reason))
                                      : res.error;
        if (res.body_cut)
            return fail(QStringLiteral("下载中途断开，成片不完整（%1）").arg(tech));
        return fail(gen_error_text(tech));
    }
    // A server that closes early without having said how much it would send
    // leaves no trace in the exchange: the length it stated, where it stated
    // one, and the file itself must say the result is whole.
    bool stated = false;
    const qint64 length = res.response.header("Content-Length").trimmed().toLongLong(&stated);
    const qint64 got = QFileInfo(part).size();
    if (stated && got != length)
        return fail(QStringLiteral("下载不完整：收到 %1 字节，应为 %2 字节").arg(got).arg(length));
    if (const QString why = result_whole(ctx, part); !why.isEmpty())
        return fail(why);
    // The data must be on the disk before the name changes, or a crash could leave `dest` naming a
    // file with missing content.
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("无法写入下载文件（cannot sync %1）").arg(part));
    // Both names lie in one folder, so the rename swaps the file in a single step and a reader
    // sees either the old result or the whole new one.
    if (::rename(part_c.constData(), QFile::encodeName(dest).constData()) != 0)
        return fail(QStringLiteral("无法保存成片（%1: %2）").arg(QString::fromLocal8Bit(std::strerror(errno)), dest));
    // Its outcome is ignored: the result already stands under its name.
    fsync_path(QFileInfo(dest).absolutePath(), O_RDONLY | O_DIRECTORY);
    o.ok = true;
    return o;
}

bool make_cover(const GenContext& ctx, const QString& result, const QString& cover)
{
    if (cover.isEmpty())
        return false;
    // An existing cover is kept as it is, even if `result` has changed since.
    if (QFileInfo::exists(cover))
        return true;
    const QFileInfo ci(cover);
    if (!QDir().mkpath(ci.absolutePath()))
        return false;
    // Hidden, so it never takes the name of another task's cover.
    const QString tmp = QDir(ci.absolutePath()).filePath(QLatin1Char('.') + ci.completeBaseName() +
                                                         QStringLiteral(".part.jpg"));
    // Clears what an interrupted run may have left; the name ends in ".jpg" because ffmpeg picks
    // the output format by extension.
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
    // A clean exit is not enough: an empty picture is rejected as well, and the cover's name
    // appears only through the rename.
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
