#include "platform/tree_kill.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/syscall.h>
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

std::vector<pid_t> collect(const std::map<pid_t, ProcStat>& all, pid_t root)
{
    std::vector<pid_t> out;
    std::vector<pid_t> frontier{root};
    while (!frontier.empty()) {
        pid_t p = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, st] : all)
            if (st.ppid == p && pid != root) {
                out.push_back(pid);
                frontier.push_back(pid);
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

int kill_descendants(pid_t root)
{
    const auto all = snapshot();
    int n = 0;
    for (pid_t d : collect(all, root)) {
        const ProcStat seen = all.at(d);
        int fd = pidfd_open_checked(d);
        if (fd < 0)
            continue;  // gone already (or no pidfd support: never guess)
        ProcStat now;
        // The pidfd pins the process; only signal it if it is the one we walked.
        if (read_stat(d, now) && now.start == seen.start && pidfd_signal(fd, SIGKILL))
            ++n;
        ::close(fd);
    }
    return n;
}

}  // namespace ovx::platform
