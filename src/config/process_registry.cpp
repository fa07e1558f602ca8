/*
 * Keeps two lists of children behind one mutex: those registered now, and those whose pid is
 * remembered until they are found ended. Registering puts a child with a pid on both;
 * unregistering takes it off the first, but off the second only once it has ended, so a child its
 * owner gave up on can still be killed later. Killing and counting copy the lists under the lock
 * and then work on the copies, since polls, kills and waits may take long.
 */
#include "config/process_registry.h"

#include "common/threads.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <sys/resource.h>
#include <vector>

namespace ovx {

namespace {

constexpr int kBelowNormalNice = 10;
// A tree kill waits this long for the child to be gone, so that the count
// taken right after a kill pass sees the tree ended.
constexpr int kKillSettleMs = 1000;

std::mutex g_mu;  // guards the two lists only; never held across a system call
std::vector<ProcPtr> g_active;
std::vector<ProcPtr> g_spawned;  // children whose pid is remembered

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fflush(stderr);
}

bool has_pid(const ProcPtr& p)
{
    return p && p->pid() > 0;
}

}  // namespace

platform::SpawnOptions hide_subprocess(bool low_priority)
{
    platform::SpawnOptions o;
    o.low_priority = low_priority;
    o.own_group = true;
    // Every tool child is waited for by the thread that started it; a killed
    // program leaves no encoder writing on.
    o.die_with_parent = true;
    return o;
}

void register_proc(const ProcPtr& p)
{
    if (!p)
        return;
    if (has_pid(p)) {
        // A child at nice 0 is moved to 10, one already at 10 or above is left as it is. The poll
        // keeps an ended child out of this, as its pid may belong to another process by then.
        const int cur = getpriority(PRIO_PROCESS, id_t(p->pid()));
        if (cur < kBelowNormalNice && p->poll() == std::nullopt)
            setpriority(PRIO_PROCESS, id_t(p->pid()), kBelowNormalNice);
    }
    std::lock_guard lk(g_mu);
    g_active.push_back(p);
    if (has_pid(p))
        g_spawned.push_back(p);
}

void _forget_pid(const ProcPtr& p)
{
    std::lock_guard lk(g_mu);
    // Matches by pid as well as by handle, so a second handle for the same process also finds the
    // entry. One entry goes per call.
    auto it = std::find_if(g_spawned.begin(), g_spawned.end(), [&](const ProcPtr& q) {
        return q == p || (p && q && q->pid() == p->pid());
    });
    if (it != g_spawned.end())
        g_spawned.erase(it);
}

void unregister_proc(const ProcPtr& p)
{
    {
        std::lock_guard lk(g_mu);
        auto it = std::find(g_active.begin(), g_active.end(), p);
        if (it != g_active.end())
            g_active.erase(it);
    }
    // Runs after the lock is released: _forget_pid takes g_mu itself, and the mutex is not
    // recursive.
    quietly([&] {
        if (p && p->poll().has_value())
            _forget_pid(p);
    });
}

bool _pid_alive(const ProcPtr& p)
{
    if (!has_pid(p))
        return false;
    // A poll that throws counts as ended, so kill_active_procs forgets such a child instead of
    // trying it again.
    try {
        return !p->poll().has_value();
    } catch (...) {
        return false;
    }
}

void _kill_pid_tree(const ProcPtr& p)
{
    if (!has_pid(p))
        return;
    quietly([&] {
        p->kill_tree();
        p->wait(kKillSettleMs);
    });
}

// Needs a non-null handle. The direct kill also reaches a child without a pid, which the tree kill
// skips; a std::exception from it is logged, so that the caller's loop goes on to the next child.
void _kill_one(const ProcPtr& p)
{
    _kill_pid_tree(p);
    try {
        p->kill();
    } catch (const std::exception& e) {
        quietly([&] {
            say(QStringLiteral("[kill_one] pid=%1 kill 失败: %2")
                    .arg(has_pid(p) ? QString::number(p->pid()) : QStringLiteral("None"), QString::fromUtf8(e.what()))
                    .toUtf8());
        });
    }
}

int kill_active_procs()
{
    std::vector<ProcPtr> active, spawned;
    {
        std::lock_guard lk(g_mu);
        active = g_active;
    }
    for (const auto& p : active)
        _kill_one(p);
    {
        // Copied only now: the first pass can wait up to a second for each child, and owners may
        // have unregistered and forgotten theirs meanwhile.
        std::lock_guard lk(g_mu);
        spawned = g_spawned;
    }
    for (const auto& p : spawned) {
        if (_pid_alive(p))
            _kill_pid_tree(p);
        else
            _forget_pid(p);
    }
    {
        // Fresh copies again, so a child registered during the two passes counts as a survivor if
        // it still runs.
        std::lock_guard lk(g_mu);
        active = g_active;
        spawned = g_spawned;
    }
    int survivors = 0;
    // A registered child is normally on both lists; with its pid noted here, one running child
    // gives 1 survivor, not 2.
    std::vector<pid_t> counted;
    for (const auto& p : active) {
        if (!p->poll().has_value()) {  // a failing poll ends the call, as it always did
            ++survivors;
            if (has_pid(p))
                counted.push_back(p->pid());
        }
    }
    for (const auto& p : spawned)
        if (_pid_alive(p) && std::find(counted.begin(), counted.end(), p->pid()) == counted.end())
            ++survivors;
    if (survivors > 0) {
        quietly([&] { say(QStringLiteral("[kill_active_procs] 仍有 %1 个进程未能停止").arg(survivors).toUtf8()); });
    }
    return survivors;
}

int active_proc_count()
{
    std::vector<ProcPtr> active, spawned;
    {
        std::lock_guard lk(g_mu);
        active = g_active;
        spawned = g_spawned;
    }
    int n = 0;
    for (const auto& p : active) {
        quietly([&] {
            if (!p->poll().has_value())
                ++n;
        });
    }
    // The two lists overlap, so their counts are not added: 2 registered children running and 1
    // left over give 2; with none registered, the left-over one gives 1.
    if (n > 0)
        return n;
    for (const auto& p : spawned)
        if (_pid_alive(p))
            ++n;
    return n;
}

size_t _registered_count()
{
    std::lock_guard lk(g_mu);
    return g_active.size();
}

// Exceeds the registered count while an unregistered child still runs.
size_t _remembered_count()
{
    std::lock_guard lk(g_mu);
    return g_spawned.size();
}

}  // namespace ovx
