#pragma once
// The count of the videos already in a card's output folder and the free space
// of its drive, for the editor's badge. Counting walks a tree that may be large
// or on a drive that has gone away, so it runs as a job on a counting thread
// of its own (one at a time, started when a job waits, gone when none does);
// each folder's result is kept for 60 s; the result reaches the requesting
// editor on the UI thread, or nowhere once the editor is gone.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace ovx {

// Carries a count from the counting thread to its editor: the folder as the job
// got it, the number of videos (-1: counting failed) and the free space of its
// drive in GiB (-1.0: unknown).
class OutCountSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void done(const QString& root, long long n, double free_gib);
};

// One count of an output folder. Made on the UI thread, run on the counting
// thread; the
// result is handed to the UI thread and emitted there only while `_sig` lives.
class OutCountJob {
public:
    // `now`: wall clock in seconds (none: the system clock).
    OutCountJob(OutCountSignal* sig, const QString& root, bool force = false, std::function<double()> now = {});
    // Counts (or answers from the cache) and hands the result on.
    void run();

    QPointer<OutCountSignal> _sig;  // tested on the UI thread only
    QString _root;
    bool _force;

private:
    std::function<double()> now_;
};

// Takes finished counts from the counting thread to the UI thread. The results
// wait in a list under a lock of ours; only a wake-up without data goes
// through the UI thread's event queue, so no value we own is handed over
// inside Qt. Made on the UI thread with the first count, kept for the process.
class OutCountRelay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Counting thread: queue one result, waking the UI thread if none was waiting.
    void post(const QPointer<OutCountSignal>& sig, const QString& root, long long n, double free_gib);
public Q_SLOTS:
    // UI thread: emit every waiting result whose signal object still lives.
    void drain();
};

// Queues a count for the counting thread (UI thread only), starting that
// thread when none runs; the queue shares the job with its caller, who may
// keep it to know which count is the latest. Throws std::runtime_error when
// no thread could be started (the job is then dropped).
void start_out_count(std::shared_ptr<OutCountJob> job);
// Waits up to `limit` until no count is queued or running; true once so.
bool wait_out_counts_done(std::chrono::milliseconds limit);

// One entry of the count cache: when the walk ended, what it found.
struct OutCount {
    double at = 0.0;  // seconds since the epoch
    long long n = 0;
    double free_gib = -1.0;
};
// Comparison form of a folder -> its last count. Read and written by the
// counting thread only; one runs at a time and each takes over from the last
// under the queue's lock.
QMap<QString, OutCount>& OUT_COUNT_CACHE();
inline constexpr double OUT_COUNT_TTL = 60.0;
// The cache key of a folder: its comparison form (case kept).
QString out_count_key(const QString& root);

// Videos under root at any depth: names ending in .mp4, .mov, .avi, .mkv or
// .webm in any case, not .br.mp4 (a re-encode's scratch file). Folders whose
// name starts with the stage prefix are not entered, links to folders are
// not followed, folders that cannot be listed count as empty; a root that
// cannot be listed gives 0. Names only: no file is opened.
long long _count_out_videos(const QString& root);

// "库里空", "库里 999 条", "1,000 条".
QString out_count_text(long long n);

}  // namespace ovx
