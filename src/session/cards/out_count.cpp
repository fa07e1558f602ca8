// The output count: the walk, the counting thread, the cache and the count's text.
#include "session/cards/out_count.h"

#include "common/text_forms.h"
#include "common/threads.h"
#include "engine/mix_engine/engine_globals.h"
#include "platform/disks.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDateTime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovx {

namespace {

struct Finished {
    QPointer<OutCountSignal> sig;
    QString root;
    long long n;
    double free_gib;
};

// Never destroyed: a counting thread may still post while statics go at exit.
std::mutex& g_waiting_mu = *new std::mutex;
std::vector<Finished>& g_waiting = *new std::vector<Finished>;

// Counts waiting for the counting thread, and whether one runs. Never
// destroyed, like the list above.
struct CountQueue {
    std::mutex mu;
    std::condition_variable idle;
    std::deque<std::shared_ptr<OutCountJob>> jobs;
    bool running = false;
};

CountQueue& count_queue()
{
    static CountQueue& q = *new CountQueue;
    return q;
}

// The relay lives on the thread that first asked for it (the UI thread, from
// start_out_count) and is never destroyed; none before the application is.
OutCountRelay* relay()
{
    static OutCountRelay* r = QCoreApplication::instance() ? new OutCountRelay : nullptr;
    return r;
}

double system_now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool ends_with_ci(const char* name, std::size_t len, const char* suffix)
{
    const std::size_t n = std::strlen(suffix);
    if (len < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = name[len - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

bool video_by_lower(const QString& lower)
{
    if (lower.endsWith(QLatin1String(".br.mp4")))
        return false;
    for (const char* e : {".mp4", ".mov", ".avi", ".mkv", ".webm"})
        if (lower.endsWith(QLatin1String(e)))
            return true;
    return false;
}

// Whether a listed name counts as a video. Extensions are ASCII, so the tail
// is compared byte-wise; a name with other characters near its end takes the
// full lower-casing, which can turn a few of them into ASCII letters.
bool is_counted_video(const char* name)
{
    const std::size_t len = std::strlen(name);
    const std::size_t tail = len < 8 ? len : 8;
    for (std::size_t i = len - tail; i < len; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80)
            return video_by_lower(QString::fromUtf8(name, qsizetype(len)).toLower());
    if (ends_with_ci(name, len, ".br.mp4"))
        return false;
    for (const char* e : {".mp4", ".mov", ".avi", ".mkv", ".webm"})
        if (ends_with_ci(name, len, e))
            return true;
    return false;
}

}  // namespace

long long _count_out_videos(const QString& root)
{
    const std::string stage = mix::OUTPUT_STAGE_PREFIX.toStdString();
    long long count = 0;
    std::vector<std::string> todo{root.toStdString()};
    bool first = true;
    while (!todo.empty()) {
        const std::string dir = std::move(todo.back());
        todo.pop_back();
        // The root may itself be a link; folders below it are never followed.
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (first ? 0 : O_NOFOLLOW));
        first = false;
        if (fd < 0)
            continue;
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            continue;
        }
        while (const dirent* e = ::readdir(d)) {
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_LNK) {
                // A link to a folder is a folder that is not entered; any
                // other link is a name like a file's.
                struct stat st {};
                if (::fstatat(::dirfd(d), name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                    continue;
                type = DT_REG;
            }
            if (type == DT_DIR) {
                if (std::strncmp(name, stage.c_str(), stage.size()) != 0)
                    todo.push_back(dir + '/' + name);
                continue;
            }
            if (is_counted_video(name))
                ++count;
        }
        ::closedir(d);
    }
    return count;
}

OutCountJob::OutCountJob(OutCountSignal* sig, const QString& root, bool force, std::function<double()> now)
    : _sig(sig), _root(root), _force(force), now_(std::move(now))
{
}

void OutCountJob::run()
{
    const auto clock = [this] { return now_ ? now_() : system_now(); };
    long long n = -1;
    double free_gib = -1.0;
    try {
        const QString key = out_count_key(_root);
        QMap<QString, OutCount>& cache = OUT_COUNT_CACHE();
        const auto it = cache.constFind(key);
        if (!_force && it != cache.constEnd() && clock() - it->at < OUT_COUNT_TTL) {
            n = it->n;
            free_gib = it->free_gib;
        } else {
            const long long counted = _count_out_videos(_root);
            double f = -1.0;
            try {
                if (const std::optional<std::uint64_t> b = platform::disk_free(_root))
                    f = double(*b) / 1073741824.0;
            } catch (...) {
                f = -1.0;  // free space unknown: the count stands
            }
            cache.insert(key, OutCount{clock(), counted, f});
            n = counted;
            free_gib = f;
        }
    } catch (...) {
        n = -1;  // shown as a failed count; the next request walks again
    }
    // The editor and its signal object may go at any moment on the UI thread:
    // the result is handed there and emitted only while the object lives.
    if (OutCountRelay* r = relay())
        r->post(_sig, _root, n, free_gib);
}

void OutCountRelay::post(const QPointer<OutCountSignal>& sig, const QString& root, long long n, double free_gib)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(g_waiting_mu);
        wake = g_waiting.empty();
        g_waiting.push_back(Finished{sig, root, n, free_gib});
    }
    if (wake)
        QMetaObject::invokeMethod(this, &OutCountRelay::drain, Qt::QueuedConnection);
}

void OutCountRelay::drain()
{
    std::vector<Finished> ready;
    {
        const std::lock_guard<std::mutex> lock(g_waiting_mu);
        ready.swap(g_waiting);
    }
    for (const Finished& f : ready)
        if (f.sig)
            Q_EMIT f.sig->done(f.root, f.n, f.free_gib);
}

void start_out_count(std::shared_ptr<OutCountJob> job)
{
    relay();  // made here, on the UI thread, before any count can finish
    CountQueue& q = count_queue();
    {
        const std::lock_guard<std::mutex> lock(q.mu);
        q.jobs.push_back(std::move(job));
        if (q.running)
            return;
        q.running = true;
    }
    // The thread is registered while it counts, so the exit path and the
    // thread list see it like every other thread of ours.
    const bool started = start_thread(QStringLiteral("OutCount"), true, [&q] {
        for (;;) {
            std::shared_ptr<OutCountJob> next;
            {
                const std::lock_guard<std::mutex> lock(q.mu);
                if (q.jobs.empty()) {
                    q.running = false;
                    q.idle.notify_all();
                    return;
                }
                next = std::move(q.jobs.front());
                q.jobs.pop_front();
            }
            run_guarded(QStringLiteral("OutCount"), [&] { next->run(); });
        }
    });
    if (!started) {
        {
            const std::lock_guard<std::mutex> lock(q.mu);
            q.jobs.clear();
            q.running = false;
        }
        q.idle.notify_all();
        throw std::runtime_error("no thread for the output count");
    }
}

bool wait_out_counts_done(std::chrono::milliseconds limit)
{
    CountQueue& q = count_queue();
    std::unique_lock<std::mutex> lock(q.mu);
    return q.idle.wait_for(lock, limit, [&q] { return !q.running && q.jobs.empty(); });
}

QMap<QString, OutCount>& OUT_COUNT_CACHE()
{
    static QMap<QString, OutCount> cache;
    return cache;
}

QString out_count_key(const QString& root)
{
    return platform::path_key(root);
}

QString out_count_text(long long n)
{
    if (n == 0)
        return QStringLiteral("库里空");
    if (n < 1000)
        return QStringLiteral("库里 %1 条").arg(n);
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits + QStringLiteral(" 条");
}

}  // namespace ovx
