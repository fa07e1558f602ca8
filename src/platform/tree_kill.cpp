#include "platform/tree_kill.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <map>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace ovx::platform {

namespace {

struct ProcStat {
    char state = '?';
    pid_t ppid = 0;
    unsigned long long start = 0;
};

// Parent pid and start time from /proc/<pid>/stat; the command name may hold
// blanks and parentheses, so fields are counted from the last ')'.
bool read_stat(pid_t pid, ProcStat& st)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return false;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return false;
    // After ") ": state(3) ppid(4) ... starttime(22)
    int field = 2;
    const char* q = p + 1;
    while (*q && field < 22) {
        while (*q == ' ')
            ++q;
        ++field;
        if (field == 3)
            st.state = *q;
        if (field == 4)
            st.ppid = pid_t(std::strtol(q, nullptr, 10));
        if (field == 22) {
            st.start = std::strtoull(q, nullptr, 10);
            return true;
        }
        while (*q && *q != ' ')
            ++q;
    }
    return false;
}

std::map<pid_t, ProcStat> snapshot()
{
    std::map<pid_t, ProcStat> all;
    DIR* d = ::opendir("/proc");
    if (!d)
        return all;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long v = std::strtol(e->d_name, &end, 10);
        if (!end || *end || v <= 0)
            continue;
        ProcStat st;
        if (read_stat(pid_t(v), st))
            all[pid_t(v)] = st;
    }
    ::closedir(d);
    return all;
}

// Parents before their children, so a kill that goes down this list meets a
// parent first.
std::vector<pid_t> collect(const std::map<pid_t, ProcStat>& all, pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, st] : all)
        if (pid != root)
            children.emplace(st.ppid, pid);
    std::vector<pid_t> out;
    std::set<pid_t> seen{root};  // /proc is read one process at a time: never trust it to be a tree
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        const pid_t p = frontier.back();
        frontier.pop_back();
        const auto [lo, hi] = children.equal_range(p);
        for (auto it = lo; it != hi; ++it) {
            if (!seen.insert(it->second).second)
                continue;
            out.push_back(it->second);
            frontier.push_back(it->second);
        }
    }
    return out;
}

}  // namespace

int pidfd_open_checked(pid_t pid)
{
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : int(fd);
}

bool pidfd_signal(int pidfd, int sig)
{
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

std::vector<pid_t> descendants_of(pid_t root)
{
    return collect(snapshot(), root);
}

namespace {

// Bounds of the freeze: a member that never stops, such as one stuck in the
// kernel, must not hold Stop for long. The limit counts time without
// progress, not time: on a machine loaded beyond its cores the members (below
// normal priority) each need a turn on a CPU before their stop takes effect,
// and a kill that gave up on a fixed clock while they were still coming to
// rest would leave their children running. The ceiling bounds the whole.
constexpr int kMaxRounds = 200;
constexpr auto kStallBudget = std::chrono::seconds(3);
constexpr auto kFreezeCeiling = std::chrono::seconds(30);

// Stopped, ended, or inside the kernel: none of these can start a fork, and a
// fork already under way is undone by the kernel once a stop is pending.
bool at_rest(char state)
{
    return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 'x' || state == 'D';
}

// Sends sig to pid only if it is still the process that started at `start`:
// the pidfd pins one process, and /proc read after opening it tells whether
// that process is the one we walked.
bool signal_if_same(pid_t pid, unsigned long long start, int sig)
{
    const int fd = pidfd_open_checked(pid);
    if (fd < 0)
        return false;  // gone already (or no pidfd support: never guess)
    ProcStat now;
    const bool ok = read_stat(pid, now) && now.start == start && pidfd_signal(fd, sig);
    ::close(fd);
    return ok;
}

enum class Freeze { Stopped, NotOurs, NotYet };

// Stops a process the walk found below the root, once it is sure to be one.
// A walk reads /proc one process at a time, so it can hold a member that has
// since ended and whose number another program's process now has; that
// process's children, read later in the same walk, then look like members.
// So the process's parent is checked as it is now: the root, or a member
// already stopped (the walk lists parents first) that is still the process
// that was stopped. Anything else waits for the next walk.
Freeze freeze_member(pid_t pid, unsigned long long start, pid_t root,
                     const std::map<pid_t, unsigned long long>& frozen)
{
    const int fd = pidfd_open_checked(pid);
    if (fd < 0)
        return Freeze::NotOurs;  // gone already (or no pidfd support: never guess)
    Freeze out = Freeze::NotOurs;
    ProcStat now;
    if (read_stat(pid, now) && now.start == start) {
        bool parent_ok = now.ppid == root;
        if (!parent_ok) {
            const auto it = frozen.find(now.ppid);
            ProcStat parent;
            parent_ok = it != frozen.end() && read_stat(now.ppid, parent) && parent.start == it->second;
        }
        if (!parent_ok)
            out = Freeze::NotYet;
        else if (pidfd_signal(fd, SIGSTOP))
            out = Freeze::Stopped;
    }
    ::close(fd);
    return out;
}

}  // namespace

int kill_tree_of(pid_t root, int root_pidfd, bool own_group)
{
    using clock = std::chrono::steady_clock;
    const auto ceiling = clock::now() + kFreezeCeiling;
    auto last_progress = clock::now();
    auto out_of_time = [&] {
        const auto now = clock::now();
        return now > ceiling || now - last_progress > kStallBudget;
    };

    // The root and its group first: most of a tree lives there, and one signal
    // stops all of it at once.
    if (root_pidfd < 0 || !pidfd_signal(root_pidfd, SIGSTOP))
        ::kill(root, SIGSTOP);
    if (own_group)
        ::killpg(root, SIGSTOP);

    std::map<pid_t, unsigned long long> frozen;  // pid -> start time
    std::set<std::pair<pid_t, unsigned long long>> refused;  // could not be stopped (not ours)
    bool all_stopped = false;  // every member was seen stopped before the last walk began
    for (int round = 0; round < kMaxRounds; ++round) {
        const auto all = snapshot();
        int added = 0;
        for (pid_t d : collect(all, root)) {
            const unsigned long long start = all.at(d).start;
            if (auto it = frozen.find(d); it != frozen.end() && it->second == start)
                continue;
            if (refused.count({d, start}))
                continue;
            switch (freeze_member(d, start, root, frozen)) {
            case Freeze::Stopped:
                frozen[d] = start;
                ++added;
                break;
            case Freeze::NotOurs:
                refused.insert({d, start});
                break;
            case Freeze::NotYet:
                break;
            }
        }
        if (added == 0 && all_stopped)
            break;  // nobody new, and nobody left who could fork
        if (added > 0)
            last_progress = clock::now();
        if (out_of_time())
            break;
        // SIGSTOP takes effect asynchronously: wait until each member has
        // really stopped, then walk once more for children forked meanwhile.
        // Each member that comes to rest is progress.
        std::map<pid_t, unsigned long long> moving = frozen;  // not yet seen at rest
        all_stopped = false;
        while (!all_stopped && !out_of_time()) {
            ProcStat st;
            const std::size_t before = moving.size();
            for (auto it = moving.begin(); it != moving.end();)
                it = !read_stat(it->first, st) || st.start != it->second || at_rest(st.state) ? moving.erase(it)
                                                                                               : std::next(it);
            if (moving.size() < before)
                last_progress = clock::now();
            all_stopped = moving.empty() && (!read_stat(root, st) || at_rest(st.state));
            if (!all_stopped)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    int n = 0;
    for (const auto& [pid, start] : frozen)
        if (signal_if_same(pid, start, SIGKILL))
            ++n;
    if (own_group)
        ::killpg(root, SIGKILL);
    if (root_pidfd < 0 || !pidfd_signal(root_pidfd, SIGKILL))
        ::kill(root, SIGKILL);
    return n;
}

}  // namespace ovx::platform
