#pragma once
// The installer download: up to THREADS ranged segments fetched in parallel,
// each into its own part file beside the installer, resumed from what an
// earlier run left there, joined, and accepted only when the joined file has
// the announced size and SHA-256.
//
// Requests go through the program's one HTTPS transport ("http" and "https",
// redirects followed), trusting the system store plus the service's
// "service_ca_file". The part files only ever grow: a reply that does not start
// at the asked byte (a 200 to a range that does not start at 0, a
// Content-Range elsewhere) adds nothing, so a resumed part stays a prefix of its
// segment. The join goes to "<installer>.partjoin" and is renamed over the
// installer only after its size and digest matched; its record follows.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace ovx {

inline constexpr int THREADS = 6;
inline constexpr qint64 CHUNK = 65536;
inline constexpr qint64 MIN_SEGMENT = 262144;
inline constexpr qint64 OPEN_END = qint64(1) << 62;  // asked for when the size is unknown
inline const QByteArray UA = "Orlavex-Updater/1.0";
// The largest installer this program downloads or runs: far above any
// installer, so that a server sending without end is stopped with a reason.
inline constexpr qint64 MAX_INSTALLER_BYTES = qint64(2) << 30;

// A flag any thread may set; the download only reads it, and its pauses end
// as soon as it is set.
class CancelEvent {
public:
    void set()
    {
        {
            std::lock_guard lk(mu_);
            set_.store(true);
        }
        cv_.notify_all();
    }
    bool is_set() const { return set_.load(); }
    // Waits up to `seconds`; true when the flag is (or becomes) set.
    bool wait(double seconds) const
    {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::duration<double>(seconds), [this] { return set_.load(); });
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::atomic<bool> set_{false};
};

// (bytes done, total or 0 when unknown, bytes per second); called from any thread.
using DownloadProgress = std::function<void(qint64 done, qint64 total, double speed)>;

struct Segment {
    qint64 start = 0;
    qint64 end = -1;  // inclusive; -1: open (size unknown)
    friend bool operator==(const Segment&, const Segment&) = default;
};

// The plan: with a size, n = max(1, min(threads, size / 262144)) segments of
// size / n bytes, the last one taking the remainder; without, one open segment.
std::vector<Segment> plan_segments(qint64 total_size, int threads);

// The size of the file at `url` from the "Content-Length" of a plain GET (20 s;
// the body is not read); 0 when unknown or on any failure.
qint64 probe_size(const QString& url);

struct SegmentResult {
    bool ok = false;
    // "" on success, "cancel", "net" (worth a retry that resumes), "disk"
    // (the part's disk is full: no retry helps until space is made), "range"
    // (the server does not resume: it answered a later byte with the whole
    // file, or with a part elsewhere), "bad" (a reply that is not the file:
    // an encoded body), "size" (the server's file is not the announced size),
    // "bound" (an open body past the installer bound).
    QString kind;
    // A failed segment's last cause in the operator's words ("服务器回复 HTTP
    // 404（Not Found）"); words only, not part of what the result is.
    QString cause = {};
    friend bool operator==(const SegmentResult& a, const SegmentResult& b) { return a.ok == b.ok && a.kind == b.kind; }
};

// The shared counter of one download: bytes done, a 3.0 s window of samples
// and the speed over it. tick() may be called from any thread; the progress
// function runs after the lock is released and its errors are swallowed.
class ProgressTicker {
public:
    using Clock = std::function<double()>;  // seconds
    ProgressTicker(qint64 total_size, DownloadProgress on_progress, Clock clock = {});
    void tick(qint64 k);
    qint64 done() const;

private:
    mutable std::mutex mu_;
    qint64 done_ = 0;
    std::deque<std::pair<double, qint64>> win_;  // (time, done), oldest first
    double t0_ = 0;
    qint64 total_;
    DownloadProgress on_progress_;
    Clock clock_;
};

struct DownloadResult {
    bool ok = false;
    QString message;
};

// Downloads `url` to `dest` (see the top of this file). `total_size` 0 asks the
// server; `sha256` that is not 64 hexadecimal digits matches no file; nothing
// over `max_bytes` is downloaded (a size announced over it is refused, a body
// without a size is stopped there and a part file over it removed). A server
// that does not resume (a later byte answered with the whole file) gets the
// file asked for in one stream from its start. Blocks until the workers have
// ended. Messages: "已存在完整安装包", "已取消",
// "网络中断，已下载部分已保留，重试会从断点继续" (a segment failed, part files
// are on disk), "没下到安装包：" and the cause (a segment failed and nothing is
// on disk: an address that cannot be used, a server's refusal, a reply that is
// not the file), the server's file not the announced size, a server that does
// not resume cut off, the bound passed, a part or the join that found its disk
// full ("安装包写不进去：下载文件夹 … 所在的磁盘满了（只剩 …，下完还需要 … 的空间）…",
// logged too; the whole parts are kept), "合并失败：%r",
// "文件大小不符，已删除，请重试", "完整性校验未通过（文件可能损坏），已删除，请重试",
// "下载完成". Throws when an existing file or the joined file cannot be read.
DownloadResult download(const QString& url, const QString& dest, qint64 total_size = 0, const QString& sha256 = {},
                        int threads = THREADS, const DownloadProgress& on_progress = {},
                        const CancelEvent* cancel_evt = nullptr, qint64 max_bytes = MAX_INSTALLER_BYTES);

namespace updater {

// What a segment knows of the whole download.
struct SegmentLimits {
    qint64 expected_total = 0;            // the announced size (0: unknown)
    qint64 max_bytes = MAX_INSTALLER_BYTES;  // an open segment stops here ("bound")
    double idle_s = 30;                   // to connect, and at most without data
};

// One segment into its part file: up to `retry` attempts, each resuming at
// the part's length with "Range: bytes=<start+have>-<end>" (`limits.idle_s`
// to connect and without data, a floor on the rate); an early end of the
// body retries at once, any other failure after a pause of 1.2, 2.4, 3.6 s
// (cut short by the cancel flag). An address the transport cannot use, a
// server that does not resume, a reply that is not the file, a file of
// another size than announced, a body past the bound and a part whose disk is
// full are not tried again.
SegmentResult _download_segment(const QString& url, const QString& part_path, qint64 start, qint64 end,
                                const std::function<void(qint64)>& on_bytes, const CancelEvent* cancel_evt,
                                int retry = 3, const SegmentLimits& limits = {});

namespace detail {
// Test seam: called in place of the pause between two attempts.
extern std::function<void(double seconds)> pause_hook;
}  // namespace detail

}  // namespace updater

}  // namespace ovx
