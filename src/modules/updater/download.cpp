#include "modules/updater/download.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "common/ui_log.h"
#include "modules/net/https.h"
#include "modules/service/call.h"
#include "modules/updater/updater.h"
#include "platform/disks.h"
#include "platform/errors.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <latch>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace ovx {

std::function<void(double)> updater::detail::pause_hook;

namespace {

using namespace updater;

const QString MSG_COMPLETE = QStringLiteral("已存在完整安装包");
const QString MSG_CANCELLED = QStringLiteral("已取消");
const QString MSG_NET = QStringLiteral("网络中断，已下载部分已保留，重试会从断点继续");
const QString MSG_NOTHING = QStringLiteral("没下到安装包：");
const QString MSG_JOIN = QStringLiteral("合并失败：");
const QString MSG_SIZE = QStringLiteral("文件大小不符，已删除，请重试");
const QString MSG_DIGEST = QStringLiteral("完整性校验未通过（文件可能损坏），已删除，请重试");
const QString MSG_DONE = QStringLiteral("下载完成");

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using platform::throw_errno;

bool disk_full_errno(int e)
{
    return e == ENOSPC || e == EDQUOT;
}

// The download's folder has no room for it: where, what is left and what
// finishing it takes (the rest of the file, then its joined copy beside the
// parts), logged as it is said.
DownloadResult disk_full(const QString& dest, qint64 total)
{
    const QString folder = QFileInfo(dest).absolutePath();
    const QString mount = platform::mount_point_of(folder);
    QStringList room;
    if (const std::optional<std::uint64_t> free = platform::disk_free(folder))
        room << QStringLiteral("只剩 ") + human_size(double(*free));
    if (total > 0)
        room << QStringLiteral("下完还需要 %1 的空间")
                    .arg(human_size(double(std::max<qint64>(0, total - kept_part_bytes(dest)) + total)));
    const QString message =
        QStringLiteral("安装包写不进去：下载文件夹 ") + QDir::toNativeSeparators(folder) + QStringLiteral(" 所在的磁盘") +
        (mount.isEmpty() || mount == folder ? QString()
                                            : QStringLiteral(" ") + QDir::toNativeSeparators(mount) + QStringLiteral(" ")) +
        QStringLiteral("满了") +
        (room.isEmpty() ? QString() : QStringLiteral("（") + room.join(QStringLiteral("，")) + QStringLiteral("）")) +
        QStringLiteral(" —— 腾出空间后点重试");
    warn_log(QStringLiteral("更新下载"), message);
    return {false, message};
}

// "OSError('…')": the kind of a failure and its text, as the failure box shows it.
QString err_repr(const std::exception& e)
{
    const QString kind = dynamic_cast<const std::system_error*>(&e) ? QStringLiteral("OSError")
                                                                     : QStringLiteral("RuntimeError");
    return kind + QLatin1Char('(') + textform::repr(QString::fromUtf8(e.what())) + QLatin1Char(')');
}

// One GET as every request of the updater makes it.
net::HttpsRequest updater_request(const QString& url, double timeout_s)
{
    net::HttpsRequest r;
    r.url = url;
    r.headers = {{"User-Agent", UA}};
    r.timeout_s = timeout_s;
    r.allow_http = true;
    r.follow_redirects = true;
    r.extra_ca_file = service_config().ca_file;
    return r;
}

void pause_between_attempts(double seconds, const CancelEvent* cancel)
{
    if (detail::pause_hook) {
        detail::pause_hook(seconds);
        return;
    }
    if (cancel)
        cancel->wait(seconds);  // a cancel (or the quit) need not sit out the pause
    else
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The length of a part file: -1 when there is none, nullopt when it cannot
// be told (a folder in its place, no access).
std::optional<qint64> part_length(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? std::optional<qint64>(-1) : std::nullopt;
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    return qint64(st.st_size);
}

// The first byte of a "Content-Range: bytes a-b/n" value.
std::optional<qint64> content_range_start(const QByteArray& value)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return std::nullopt;
    const qsizetype dash = v.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 a = v.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(a) : std::nullopt;
}

// The part files one after the other into `target` (emptied first), in
// blocks of CHUNK bytes, flushed to the disk before it is closed.
void join_parts(const std::vector<QString>& parts, const QString& target)
{
    const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        throw_errno(errno, target);
    auto fail = [&](int e, const QString& what) {
        ::close(out);
        throw_errno(e, what);
    };
    QByteArray buf(CHUNK, Qt::Uninitialized);
    for (const QString& part : parts) {
        const int in = ::open(QFile::encodeName(part).constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            fail(errno, part);
        for (;;) {
            const ssize_t n = ::read(in, buf.data(), size_t(buf.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int e = errno;
                ::close(in);
                fail(e, part);
            }
            if (n == 0)
                break;
            if (!platform::write_all_fd(out, buf.constData(), n)) {
                const int e = errno;
                ::close(in);
                fail(e, target);
            }
        }
        ::close(in);
    }
    if (::fsync(out) != 0)
        fail(errno, target);
    if (::close(out) != 0)
        throw_errno(errno, target);
}

// What the workers of one download share besides the ticker.
struct RunState {
    RunState(qint64 total, DownloadProgress on_progress, std::ptrdiff_t workers)
        : ticker(total, std::move(on_progress)), ended(workers)
    {
    }

    ProgressTicker ticker;
    std::mutex errs_mu;
    std::vector<QString> errs;
    std::vector<QString> causes;  // of the failed segments, beside their kinds ("" when none)
    std::latch ended;  // one count per segment, given back when its worker ends

    void add_err(const QString& kind, const QString& cause = {})
    {
        std::lock_guard lk(errs_mu);
        errs.push_back(kind);
        causes.push_back(cause);
    }
};

}  // namespace

// ---- plan and probe ----

std::vector<Segment> plan_segments(qint64 total_size, int threads)
{
    if (total_size <= 0)
        return {Segment{0, -1}};
    const qint64 n = std::max<qint64>(1, std::min<qint64>(threads, total_size / MIN_SEGMENT));
    const qint64 len = total_size / n;
    std::vector<Segment> segs;
    for (qint64 i = 0; i < n; ++i)
        segs.push_back(Segment{i * len, i == n - 1 ? total_size - 1 : i * len + len - 1});
    return segs;
}

qint64 probe_size(const QString& url)
{
    try {
        net::HttpsRequest req = updater_request(url, 20);
        qint64 size = 0;
        req.on_head = [&](const net::HttpsResponse& h) {
            if (h.status >= 200 && h.status < 300) {
                bool ok = false;
                const qint64 n = h.header("Content-Length").trimmed().toLongLong(&ok);
                size = ok && n > 0 ? n : 0;
            }
            return false;  // the body is not wanted
        };
        // Not a reply to keep: its announced length is read, whatever it is.
        req.on_body = [](const char*, qint64) { return false; };
        net::https_request(req);
        return size;
    } catch (...) {
        return 0;
    }
}

// ---- progress ----

ProgressTicker::ProgressTicker(qint64 total_size, DownloadProgress on_progress, Clock clock)
    : total_(total_size), on_progress_(std::move(on_progress)), clock_(clock ? std::move(clock) : Clock(steady_seconds))
{
    t0_ = clock_();
}

void ProgressTicker::tick(qint64 k)
{
    qint64 d = 0;
    double speed = 0;
    {
        std::lock_guard lk(mu_);
        done_ += k;
        d = done_;
        const double now = clock_();
        win_.emplace_back(now, d);
        while (win_.size() > 1 && now - win_.front().first > 3.0)
            win_.pop_front();
        if (win_.size() >= 2 && win_.back().first > win_.front().first)
            speed = double(win_.back().second - win_.front().second) / (win_.back().first - win_.front().first);
        else
            speed = double(d) / std::max(0.001, now - t0_);
    }
    if (on_progress_)
        quietly([&] { on_progress_(d, total_, speed); });
}

qint64 ProgressTicker::done() const
{
    std::lock_guard lk(mu_);
    return done_;
}

// ---- one segment ----

namespace {

// The file's whole size from a "Content-Range" value ("bytes a-b/n",
// "bytes */n"); none when it is not told.
std::optional<qint64> content_range_total(const QByteArray& value)
{
    const QByteArray v = value.trimmed();
    const qsizetype slash = v.lastIndexOf('/');
    if (!v.startsWith("bytes ") || slash < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 n = v.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok && n >= 0 ? std::optional<qint64>(n) : std::nullopt;
}

QString size_words(qint64 have, qint64 said)
{
    return QStringLiteral("下载服务器上的安装包%1（%2 字节），更新清单说是 %3 字节")
        .arg(have < said ? QStringLiteral("比更新清单说的小") : QStringLiteral("比更新清单说的大"))
        .arg(have)
        .arg(said);
}

}  // namespace

SegmentResult updater::_download_segment(const QString& url, const QString& part_path, qint64 start, qint64 end,
                                         const std::function<void(qint64)>& on_bytes, const CancelEvent* cancel_evt,
                                         int retry, const SegmentLimits& limits)
{
    const qint64 need = end - start + 1;
    const bool open_end = end == OPEN_END;
    const QByteArray part = QFile::encodeName(part_path);
    QString cause;  // the last attempt's, for the operator
    auto cancelled = [cancel_evt] { return cancel_evt && cancel_evt->is_set(); };
    const QString bound_words =
        QStringLiteral("下载服务器发来的超过了 %1 还没完，不像是安装包").arg(human_size(double(limits.max_bytes)));
    for (int attempt = 0; attempt < retry; ++attempt) {
        if (cancelled())
            return {false, QStringLiteral("cancel")};
        const std::optional<qint64> len = part_length(part_path);
        if (!len)  // nothing sure to resume from
            return {false, QStringLiteral("net"), QStringLiteral("下载文件的位置不能用（%1）").arg(part_path)};
        qint64 have = std::max<qint64>(0, *len);
        if (have >= need)
            return {true, {}};
        if (open_end && have >= limits.max_bytes)
            return {false, QStringLiteral("bound"), bound_words};
        const qint64 from = start + have;

        net::HttpsRequest req = updater_request(url, limits.idle_s);
        req.headers.emplace_back("Range", "bytes=" + QByteArray::number(from) + '-' + QByteArray::number(end));
        int fd = -1;
        bool stop_cancel = false;
        QString refused;     // why the reply's head (or body) was not taken
        QString final_kind;  // a refusal no retry helps: "range", "bad", "size", "bound"
        auto refuse = [&](const QString& kind, const QString& why) {
            final_kind = kind;
            refused = why;
            return false;
        };
        // A disk out of room is no trouble of the network: no retry helps
        // until space is made.
        auto refuse_write = [&](int err) {
            const QString why = QStringLiteral("写不了下载文件（%1）").arg(platform::errno_text(err));
            if (disk_full_errno(err))
                return refuse(QStringLiteral("disk"), why);
            refused = why;
            return false;
        };
        req.on_head = [&](const net::HttpsResponse& h) {
            try {
                const auto told = content_range_total(h.header("Content-Range"));
                if (h.status == 416 && told && limits.expected_total > 0 && *told != limits.expected_total)
                    return refuse(QStringLiteral("size"), size_words(*told, limits.expected_total));
                if (h.status < 200 || h.status >= 300) {
                    refused = QStringLiteral("服务器回复 HTTP %1（%2）").arg(h.status).arg(QString::fromLatin1(h.reason));
                    return false;
                }
                // An encoded body is not the file the digest is of.
                const QByteArray enc = h.header("Content-Encoding").trimmed().toLower();
                if (!enc.isEmpty() && enc != "identity")
                    return refuse(QStringLiteral("bad"),
                                  QStringLiteral("下载服务器把安装包编码后才发（Content-Encoding: %1），收到的不是文件本身")
                                      .arg(QString::fromLatin1(enc)));
                if (h.status == 206) {
                    const auto at = content_range_start(h.header("Content-Range"));
                    if (!at || *at != from)
                        return refuse(QStringLiteral("range"), QStringLiteral("下载服务器没有从要的位置续传"));
                    if (told && limits.expected_total > 0 && *told != limits.expected_total)
                        return refuse(QStringLiteral("size"), size_words(*told, limits.expected_total));
                } else if (from != 0) {
                    // The file from its start where a later byte was asked.
                    return refuse(QStringLiteral("range"), QStringLiteral("下载服务器不支持断点续传"));
                } else if (limits.expected_total > 0) {
                    bool stated = false;
                    const qint64 n = h.header("Content-Length").trimmed().toLongLong(&stated);
                    if (stated && n != limits.expected_total)
                        return refuse(QStringLiteral("size"), size_words(n, limits.expected_total));
                }
                fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                if (fd < 0)
                    return refuse_write(errno);
                return true;
            } catch (...) {
                return false;
            }
        };
        req.on_body = [&](const char* data, qint64 n) {
            try {
                if (cancelled()) {
                    stop_cancel = true;
                    return false;
                }
                const qint64 k = std::min(n, need - have);
                if (open_end && have + k > limits.max_bytes)
                    return refuse(QStringLiteral("bound"), bound_words);
                if (int err = 0; !platform::write_all_fd(fd, data, k, &err))
                    return refuse_write(err);
                have += k;
                if (on_bytes)
                    on_bytes(k);
                return have < need;
            } catch (...) {
                return false;
            }
        };
        if (cancel_evt)
            req.cancelled = cancelled;
        const net::HttpsResult res = net::https_request(req);
        if (fd >= 0)
            ::close(fd);
        if (stop_cancel || res.failure == net::HttpsFailure::cancelled)
            return {false, QStringLiteral("cancel")};
        if (have >= need)
            return {true, {}};
        if (!final_kind.isEmpty())
            return {false, final_kind, refused};
        if (res.failure == net::HttpsFailure::prepare)
            return {false, QStringLiteral("net"), QStringLiteral("下载地址用不了（%1）").arg(res.error)};
        if (res.failure == net::HttpsFailure::too_large || res.failure == net::HttpsFailure::malformed)
            return {false, QStringLiteral("bad"), QStringLiteral("下载服务器的回复格式不对或过大（%1）").arg(res.error)};
        if (!refused.isEmpty())
            cause = refused;
        else if (res.ok())
            cause = QStringLiteral("下载提前结束了");
        else if (res.failure == net::HttpsFailure::too_slow)
            cause = QStringLiteral("下载太慢（%1）").arg(res.error);
        else if (res.error.contains(QLatin1String("went silent")))  // reached: no server out of reach
            cause = QStringLiteral("下载服务器连上了，却一直没有发来数据（%1）").arg(res.error);
        else
            cause = QStringLiteral("连不上下载服务器（%1）").arg(res.error);
        const bool body_ended = res.ok() || (res.failure == net::HttpsFailure::network && res.body_cut);
        if (body_ended) {
            if (open_end)
                return {true, {}};
            continue;  // an early end: the next attempt at once
        }
        pause_between_attempts(1.2 * (attempt + 1), cancel_evt);
    }
    return {false, QStringLiteral("net"), cause};
}

// ---- the download ----

namespace {

// How the segments of one pass ended.
struct PassEnd {
    std::vector<QString> kinds;   // of the failed segments, in the order they ended
    std::vector<QString> causes;  // beside them ("" when none was told)
    bool has(const char* kind) const
    {
        return std::find(kinds.begin(), kinds.end(), QString::fromLatin1(kind)) != kinds.end();
    }
    // The first cause told of a failure of that kind, else of any failure.
    QString cause(const char* kind = nullptr) const
    {
        for (std::size_t i = 0; i < kinds.size() && i < causes.size(); ++i)
            if ((!kind || kinds[i] == QString::fromLatin1(kind)) && !causes[i].isEmpty())
                return causes[i];
        for (const QString& c : causes)
            if (!c.isEmpty())
                return c;
        return {};
    }
};

// The part files of `segs`, beside `dest`.
std::vector<QString> part_names(const QString& dest, std::size_t n)
{
    std::vector<QString> parts;
    for (std::size_t i = 0; i < n; ++i)
        parts.push_back(dest + PART_SUFFIX + QString::number(i));
    return parts;
}

// One worker per segment, each into its part file; returns once all ended.
PassEnd run_segments(const QString& url, const std::vector<Segment>& segs, const std::vector<QString>& parts,
                     qint64 total, const DownloadProgress& on_progress, const CancelEvent* cancel_evt,
                     const SegmentLimits& limits)
{
    auto state = std::make_shared<RunState>(total, on_progress, std::ptrdiff_t(segs.size()));
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].end < 0)
            continue;
        const auto len = part_length(parts[i]);
        if (len && *len >= 0)
            state->ticker.tick(std::min(*len, segs[i].end - segs[i].start + 1));
    }
    bool start_failed = false;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const Segment seg = segs[i];
        const QString part = parts[i];
        const bool started =
            start_thread(QStringLiteral("更新下载 %1").arg(i), true, [state, seg, part, url, cancel_evt, limits] {
                try {
                    const qint64 s = seg.end < 0 ? 0 : seg.start;
                    const qint64 e = seg.end < 0 ? OPEN_END : seg.end;
                    const SegmentResult r = _download_segment(
                        url, part, s, e, [&state](qint64 k) { state->ticker.tick(k); }, cancel_evt, 3, limits);
                    if (!r.ok)
                        state->add_err(r.kind, r.cause);
                } catch (...) {
                    state->add_err(QStringLiteral("net"));  // a short part must never be joined
                }
                state->ended.count_down();
            });
        if (!started) {
            state->add_err(QStringLiteral("net"));
            state->ended.count_down();
            start_failed = true;
        }
    }
    state->ended.wait();
    if (start_failed)
        throw std::runtime_error("cannot start a download thread");
    std::lock_guard lk(state->errs_mu);
    return PassEnd{state->errs, state->causes};
}

// Every part file of `dest` there is ("<dest>.part<digits>").
std::vector<QString> parts_on_disk(const QString& dest)
{
    std::vector<QString> out;
    const QFileInfo exe(dest);
    const QString head = exe.fileName() + PART_SUFFIX;
    for (const QFileInfo& f : exe.dir().entryInfoList({head + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
        bool digits = false;
        f.fileName().mid(head.size()).toInt(&digits);
        if (digits)
            out.push_back(f.filePath());
    }
    return out;
}

}  // namespace

DownloadResult download(const QString& url, const QString& dest, qint64 total_size, const QString& sha256,
                        int threads, const DownloadProgress& on_progress, const CancelEvent* cancel_evt,
                        qint64 max_bytes)
{
    const QString bound = human_size(double(max_bytes));
    // A part that grew past anything this program takes (an older build kept
    // what a server sent without end) is no start to resume from.
    for (const QString& p : parts_on_disk(dest))
        if (QFileInfo(p).size() > max_bytes)
            _rm(p);
    qint64 total = std::max<qint64>(0, total_size);
    if (total > max_bytes)
        return {false, QStringLiteral("更新清单说安装包有 %1，超过了 %2 的上限，不像是安装包，没有下载")
                           .arg(human_size(double(total)), bound)};
    if (total == 0) {
        total = probe_size(url);
        if (total > max_bytes)
            return {false, QStringLiteral("下载服务器说安装包有 %1，超过了 %2 的上限，不像是安装包，没有下载")
                               .arg(human_size(double(total)), bound)};
    }
    const QString want = normalized_sha256(sha256);
    if (installer_complete(dest, total, want))
        return {true, MSG_COMPLETE};
    const SegmentLimits limits{total_size > 0 ? total : 0, max_bytes};

    std::vector<Segment> segs = plan_segments(total, threads);
    std::vector<QString> parts = part_names(dest, segs.size());
    PassEnd pass = run_segments(url, segs, parts, total, on_progress, cancel_evt, limits);
    bool one_stream = false;
    if (!(cancel_evt && cancel_evt->is_set()) && pass.has("range")) {
        // The server does not resume: what the parts hold cannot be joined
        // to what it sends. The whole file, in one stream from its start.
        _cleanup(parts_on_disk(dest));
        segs = plan_segments(total, 1);
        parts = part_names(dest, segs.size());
        pass = run_segments(url, segs, parts, total, on_progress, cancel_evt, limits);
        one_stream = true;
    }

    if (cancel_evt && cancel_evt->is_set())
        return {false, MSG_CANCELLED};
    if (!pass.kinds.empty()) {
        // Parts that no retry can use go: those past the bound, those of a
        // file of another size than announced, those of a server that does
        // not resume.
        if (pass.has("bound")) {
            _cleanup(parts_on_disk(dest));
            return {false, QStringLiteral("下载服务器发来的超过了 %1 还没完，不像是安装包：已停止并删除下载的部分").arg(bound)};
        }
        if (pass.has("size")) {
            _cleanup(parts_on_disk(dest));
            return {false, QStringLiteral("文件大小不符：%1，已删除下载的部分，请稍后再试").arg(pass.cause("size"))};
        }
        if (pass.has("disk")) {
            if (one_stream)
                _cleanup(parts_on_disk(dest));  // a server that does not resume: nothing to go on from
            return disk_full(dest, total);
        }
        if (one_stream || pass.has("range")) {
            _cleanup(parts_on_disk(dest));
            return {false, QStringLiteral("下载中断了：下载服务器不支持断点续传，已下的部分接不上，重试会从头开始")};
        }
        // "Kept" only when something is: a download that never got a byte
        // says what stopped it.
        if (kept_part_bytes(dest) > 0)
            return {false, pass.has("bad") ? QStringLiteral("没下到能用的安装包：") + pass.cause("bad") : MSG_NET};
        const QString why = pass.cause();
        return {false, MSG_NOTHING + (why.isEmpty() ? QStringLiteral("下载中出了意外") : why)};
    }

    const QString join = dest + JOIN_SUFFIX;
    const QString record = dest + RECORD_SUFFIX;
    auto remove_all = [&] {
        _rm(join);
        _rm(dest);
        _rm(record);
        _cleanup(parts);
    };
    try {
        join_parts(parts, join);
    } catch (const std::system_error& e) {
        if (disk_full_errno(e.code().value())) {
            // Every part is whole: only the joined copy found no room.
            _rm(join);
            return disk_full(dest, total);
        }
        remove_all();
        return {false, MSG_JOIN + err_repr(e)};
    } catch (const std::exception& e) {
        remove_all();
        return {false, MSG_JOIN + err_repr(e)};
    }
    _cleanup(parts);

    const qint64 size = QFileInfo(join).size();
    if (total > 0 && size != total) {
        remove_all();
        return {false, MSG_SIZE};
    }
    if (want.isEmpty() || _sha256_file(join) != want) {
        remove_all();
        return {false, MSG_DIGEST};
    }
    // The old record goes first, so that it never stands beside the new file.
    _rm(record);
    if (::rename(QFile::encodeName(join).constData(), QFile::encodeName(dest).constData()) != 0) {
        const std::system_error e(errno, std::generic_category(), dest.toStdString());
        remove_all();
        return {false, MSG_JOIN + err_repr(e)};
    }
    QString why;
    if (!write_installer_record(dest, want, size, &why)) {
        remove_all();
        return {false, MSG_JOIN + err_repr(std::system_error(EIO, std::generic_category(), why.toStdString()))};
    }
    return {true, MSG_DONE};
}

}  // namespace ovx
