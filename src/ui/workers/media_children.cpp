/*
 * Runs ffmpeg and ffprobe children to their end and keeps a list of those still running, so the
 * exit step can end them. A run checks the closed mark, starts its child, lists it through Listed
 * and then blocks in communicate on the calling thread. One mutex guards both the list and the
 * mark, while the counters and the test cap are atomics read without it.
 */
#include "ui/workers/media_children.h"

#include "config/process_registry.h"
#include "config/tool_timeout.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace ovx {

namespace {

std::mutex g_mu;  // guards the list and the closed mark; never held across a system call
std::vector<std::shared_ptr<platform::Child>> g_running;
bool g_closed = false;
std::atomic<long long> g_started{0};
std::atomic<long long> g_started_ui{0};
std::atomic<int> g_timeout_cap{0};

// Holds one child in the list for the length of its run. A child that starts
// after the exit step has ended the list is ended at once by its own starter.
class Listed {
public:
    explicit Listed(std::shared_ptr<platform::Child> c) : c_(std::move(c))
    {
        // The mark is copied under the lock and acted on after it is released, because killing and
        // waiting are system calls. Testing the mark and adding to the list under one lock means a
        // child is either seen by end_media_children or ended here.
        bool closed;
        {
            std::lock_guard lk(g_mu);
            closed = g_closed;
            if (!closed)
                g_running.push_back(c_);
        }
        if (closed) {
            c_->kill_tree();
            c_->wait(-1);
        }
    }
    ~Listed()
    {
        std::lock_guard lk(g_mu);
        // Removes nothing when the child was never listed.
        g_running.erase(std::remove(g_running.begin(), g_running.end(), c_), g_running.end());
    }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

private:
    std::shared_ptr<platform::Child> c_;
};

}  // namespace

RunResult run_media_tool(const QString& program, const QStringList& args, int timeout_ms, bool capture_out)
{
    RunResult r;
    try {
        {
            std::lock_guard lk(g_mu);
            // An early way out only: the list may still close between this check and the start,
            // which Listed then catches.
            if (g_closed) {
                r.error = QStringLiteral("media children ended");
                return r;
            }
        }
        platform::SpawnOptions o = hide_subprocess(true);
        o.out = capture_out ? platform::Stream::Pipe : platform::Stream::Null;
        o.err = platform::Stream::Null;
        auto child = platform::Child::start(program, args, o, &r.error);
        if (!child)
            return r;
        r.started = true;
        ++g_started;
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
            ++g_started_ui;
        // The destructor takes the child off the list on every way out, including an exception
        // from communicate.
        Listed listed(child);
        const int cap = g_timeout_cap.load();
        const int limit = tool_timeout(timeout_ms);
        // A negative limit counts as longer than any cap. With a cap of 500, limits of -1 and
        // 15000 both become 500 and 200 stays 200; a cap of 0 changes nothing.
        auto c = child->communicate(cap > 0 && (limit < 0 || limit > cap) ? cap : limit);
        r.out = std::move(c.out);
        r.timed_out = c.timed_out;
        r.code = c.status.value_or(-1);
    } catch (const std::exception& e) {
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

int end_media_children()
{
    std::vector<std::shared_ptr<platform::Child>> running;
    {
        std::lock_guard lk(g_mu);
        g_closed = true;
        // Works on a copy so the lock is free during the kills and each runner can unlist its
        // child meanwhile; the shared pointers keep the children alive.
        running = g_running;
    }
    for (const auto& c : running) {
        c->kill_tree();
        c->wait(1000);
    }
    return int(running.size());
}

int media_child_count()
{
    std::lock_guard lk(g_mu);
    return int(g_running.size());
}

long long media_children_started()
{
    return g_started.load();
}

long long media_children_started_on_ui_thread()
{
    return g_started_ui.load();
}

void detail::reopen_media_children_for_tests()
{
    std::lock_guard lk(g_mu);
    g_closed = false;
}

void detail::set_media_timeout_cap_for_tests(int ms)
{
    g_timeout_cap = ms;
}

}  // namespace ovx
