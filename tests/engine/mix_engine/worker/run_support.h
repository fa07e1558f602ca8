#pragma once
// Helpers of the batch-run tests: a recorder of every signal a worker sends
// (from whatever thread), stand-in media tools and machine readings, small
// clip folders on disk, and a worker started and waited for.

#include "common/threads.h"
#include "config/abort.h"
#include "engine/mix_engine/worker/mix_worker.h"
#include "engine/mix_engine/worker/output_tally.h"
#include "platform/paths.h"
#include "support/temp_dirs.h"
#include "support/test_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ovx::test {

// Every signal of one worker, in the order the emitting threads sent them.
class Recorder {
public:
    struct Event {
        QString kind;  // "status", "progress", "finished", "error", "spec_report", "failed" (tally)
        QString text = {};
        QStringList list = {};
        int done = 0, target = 0;
        Json report = {};
        mix::OutputTally tally = {};
        mix::WentWithout lost = {};
    };

    explicit Recorder(mix::MixWorker& w)
    {
        using mix::MixWorker;
        const auto add = [this](Event e) {
            std::lock_guard lk(mu_);
            events_.push_back(std::move(e));
        };
        QObject::connect(&w, &MixWorker::status, &w, [add](const QString& s) { add({"status", s}); },
                         Qt::DirectConnection);
        QObject::connect(&w, &MixWorker::error, &w, [add](const QString& s) { add({"error", s}); },
                         Qt::DirectConnection);
        QObject::connect(
            &w, &MixWorker::batch_finished, &w, [add](const QStringList& l) { add({"finished", {}, l}); },
            Qt::DirectConnection);
        QObject::connect(
            &w, &MixWorker::progress, &w, [add](int d, int t) { add({"progress", {}, {}, d, t}); },
            Qt::DirectConnection);
        QObject::connect(
            &w, &MixWorker::spec_report, &w, [add](const Json& r) { add({"spec_report", {}, {}, 0, 0, r}); },
            Qt::DirectConnection);
        QObject::connect(
            &w, &MixWorker::outputs_failed, &w,
            [add](const mix::OutputTally& t) { add({"failed", {}, {}, 0, 0, {}, t}); }, Qt::DirectConnection);
        QObject::connect(
            &w, &MixWorker::went_without, &w,
            [add](const mix::WentWithout& l) { add({"went_without", {}, {}, 0, 0, {}, {}, l}); },
            Qt::DirectConnection);
    }
    // What the start said the batch goes without, in order.
    QList<mix::WentWithout> went_without() const
    {
        QList<mix::WentWithout> out;
        for (const Event& e : events())
            if (e.kind == "went_without")
                out << e.lost;
        return out;
    }
    // The last tally of failed outputs (an empty one when none failed).
    mix::OutputTally tally() const
    {
        mix::OutputTally t;
        for (const Event& e : events())
            if (e.kind == "failed")
                t = e.tally;
        return t;
    }

    std::vector<Event> events() const
    {
        std::lock_guard lk(mu_);
        return events_;
    }
    QStringList statuses() const
    {
        QStringList out;
        for (const Event& e : events())
            if (e.kind == "status")
                out << e.text;
        return out;
    }
    // The status lines before the first pass of jobs (the preflight's).
    QStringList preflight() const
    {
        QStringList out;
        for (const QString& s : statuses()) {
            if (s.startsWith("并行 "))
                break;
            out << s;
        }
        return out;
    }
    int count(const QString& kind) const
    {
        int n = 0;
        for (const Event& e : events())
            n += e.kind == kind;
        return n;
    }
    QStringList finished() const
    {
        for (const Event& e : events())
            if (e.kind == "finished")
                return e.list;
        return {};
    }
    QString error() const
    {
        for (const Event& e : events())
            if (e.kind == "error")
                return e.text;
        return {};
    }
    std::vector<std::pair<int, int>> progress() const
    {
        std::vector<std::pair<int, int>> out;
        for (const Event& e : events())
            if (e.kind == "progress")
                out.emplace_back(e.done, e.target);
        return out;
    }
    bool has_status(const QString& s) const { return statuses().contains(s); }
    int status_index(const QString& s) const { return int(statuses().indexOf(s)); }

private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

// Stand-in media tools: a join that writes a small file (or fails, or runs
// `hook` first), a verification that wants a non-empty file, an analysis that
// hands back `analysis` with every clip joinable unless told otherwise, no
// decode or report work; readings of an idle machine with room to spare.
struct StubTools {
    std::atomic<int> joins{0};
    std::atomic<int> analyses{0};
    std::atomic<int> disk_reads{0};
    std::atomic<int> cpu_reads{0};
    std::mutex mu;
    std::vector<mix::JoinCall> calls;
    std::function<bool(const mix::JoinCall&, int n)> join_hook;  // n: 1-based call number; false fails it
    Json analysis;  // the CardAnalysis the stand-in analysis answers
    std::function<std::optional<double>()> cpu = [] { return std::optional<double>(5.0); };
    std::function<std::optional<std::uint64_t>()> memory = [] { return std::optional<std::uint64_t>(16ULL << 30); };
    std::function<std::optional<int>()> hint = [] { return std::optional<int>(); };
    std::uint64_t disk = 100ULL << 30;
    std::function<bool(const QString&)> clip_sound = [](const QString&) { return true; };  // a clip decoded alone
    std::atomic<int> clip_checks{0};

    mix::RunSeams seams()
    {
        mix::RunSeams s;
        s.media.join = [this](const mix::JoinCall& c) {
            const int n = ++joins;
            {
                std::lock_guard lk(mu);
                calls.push_back(c);
            }
            if (join_hook && !join_hook(c, n))
                return false;
            QFile f(c.output_path);
            return f.open(QIODevice::WriteOnly) && f.write("made") == 4;
        };
        s.media.verify = [](const QString& p) { return QFileInfo(p).size() > 0; };
        s.media.analyze = [this](const Json&, const Json& cache) {
            ++analyses;
            return dedup::CardAnalysisRun{analysis, cache};
        };
        s.media.duration = [](const QString&) { return 0.0; };
        s.media.smoke_test = [](const QString&, double) { return true; };
        s.media.clip_sound = [this](const QString& c) {
            ++clip_checks;
            return clip_sound(c);
        };
        s.media.spec_report = [](const QStringList& paths) { return Json{{"n", paths.size()}}; };
        s.readings.parallel_hint = [this] { return hint(); };
        s.readings.memory_available = [this] { return memory(); };
        s.readings.cpu_percent = [this] {
            ++cpu_reads;
            return cpu();
        };
        s.readings.disk_free = [this](const QString&) {
            ++disk_reads;
            return std::optional<std::uint64_t>(disk);
        };
        return s;
    }
    std::vector<mix::JoinCall> join_calls()
    {
        std::lock_guard lk(mu);
        return calls;
    }
};

// Tracks of small files on disk: `clips[i]` files in folder "t<i>" of `root`,
// named "<track letter><n>.mp4" (a1.mp4, a2.mp4, b1.mp4 …).
inline Json clip_tracks(const TempDir& root, const std::vector<int>& clips, bool with_tids = false)
{
    Json tracks = Json::array();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const QString letter(QChar('a' + int(i)));
        Json list = Json::array();
        for (int n = 1; n <= clips[i]; ++n)
            list.push_back(u8(root.write(QStringLiteral("%1/%1%2.mp4").arg(letter).arg(n), "clip")));
        Json t{{"name", u8(letter.toUpper())}, {"path", u8(root.file(letter))}, {"clips", list},
               {"count", clips[i]}};
        if (with_tids)
            t["tid"] = u8(QStringLiteral("%1").arg(i + 1, 32, 10, QLatin1Char('0')));
        tracks.push_back(std::move(t));
    }
    return tracks;
}

// Runs a worker to its end; fails the test when it does not end within
// `limit` (media_limit() for a batch over real clips).
inline void run_worker(mix::MixWorker& w, std::chrono::milliseconds limit)
{
    w.start();
    if (!wait_thread(w, limit)) {
        // Stopped and awaited, so the test's recorder and stand-ins outlive it.
        w.force_cancel();
        w.wait();
        FAIL() << "the batch did not end";
    }
}
inline void run_worker(mix::MixWorker& w, int ms = 60000)
{
    run_worker(w, std::chrono::milliseconds(ms));
}

// Polls `cond` until it holds or `limit` has passed; true when it held. For
// stand-ins that hold a job back until the worker has got somewhere: a
// program that never gets there fails the test's checks instead of hanging.
template <class F>
bool wait_until(F cond, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return poll_until(cond, limit);
}

// Files directly in a folder, hidden ones included.
inline QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every run test starts with the abort flag clear and its own private
// temporary folder, so the batch's scratch sweeps touch nothing of other tests.
class RunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { own_temp_folder(); }
    void SetUp() override { clear_abort(); }
    void TearDown() override
    {
        wait_for_background_threads();
        clear_abort();
    }

    // A batch leaves its writers (use counts, records) and its scratch
    // clean-up running on threads of their own. The program waits for its
    // writers and ends without running static destructors; a test process
    // returns from main instead, so each test waits for them here: a thread
    // still running then meets destroyed statics and a removed temp folder.
    static void wait_for_background_threads()
    {
        const auto deadline = std::chrono::steady_clock::now() + test_limit(std::chrono::seconds(60));
        for (;;) {
            bool any = false;
            for (const LiveThread& t : live_threads()) {
                if (t.is_current || !t.running())
                    continue;
                any = true;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                EXPECT_TRUE(t.wait(std::max(left, std::chrono::milliseconds(0))))
                    << "thread " << t.name.toStdString() << " still running after the test";
            }
            if (!any || std::chrono::steady_clock::now() > deadline)
                return;
        }
    }
};

}  // namespace ovx::test
