#include "platform/file_writers.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace ovx::platform {

namespace {

// Bounds of one pass: a machine with more is read this far, not to its end.
constexpr int MAX_PROCESSES = 65536;
constexpr long MAX_DESCRIPTORS = 1L << 20;

bool all_digits(const char* s)
{
    if (!*s)
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

// The access mode of descriptor `fd` of process `pid`, from its fdinfo
// ("flags:\t0100001"); none when it cannot be read.
std::optional<int> access_mode(const char* pid, const char* fd)
{
    const std::string path = std::string("/proc/") + pid + "/fdinfo/" + fd;
    const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f < 0)
        return std::nullopt;
    char buf[512];
    const ssize_t n = ::read(f, buf, sizeof buf - 1);
    ::close(f);
    if (n <= 0)
        return std::nullopt;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "flags:");
    if (!at)
        return std::nullopt;
    char* end = nullptr;
    const long flags = std::strtol(at + 6, &end, 8);
    if (end == at + 6)
        return std::nullopt;
    return int(flags & O_ACCMODE);
}

}  // namespace

qint64 wall_now_ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<bool> open_for_writing(const std::vector<FileStamp>& files)
{
    std::vector<bool> found(files.size(), false);
    std::set<std::pair<quint64, quint64>> wanted;
    for (const FileStamp& f : files)
        wanted.insert({f.device, f.inode});
    if (wanted.empty())
        return found;
    std::set<std::pair<quint64, quint64>> written;

    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    int processes = 0;
    long descriptors = 0;
    while (const dirent* p = ::readdir(proc)) {
        if (!all_digits(p->d_name))
            continue;
        if (++processes > MAX_PROCESSES || descriptors > MAX_DESCRIPTORS)
            break;
        const std::string fd_path = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fd_path.c_str());
        if (!fds)
            continue;  // another user's, or gone
        const int dfd = ::dirfd(fds);
        while (const dirent* e = ::readdir(fds)) {
            if (!all_digits(e->d_name))
                continue;
            if (++descriptors > MAX_DESCRIPTORS)
                break;
            // The link's own mode carries the descriptor's access: a read-only
            // one is passed over without following it.
            struct stat link {};
            if (::fstatat(dfd, e->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0 || !(link.st_mode & S_IWUSR))
                continue;
            struct stat st {};
            if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                continue;
            const std::pair<quint64, quint64> id{quint64(st.st_dev), quint64(st.st_ino)};
            if (!wanted.count(id) || written.count(id))
                continue;
            const std::optional<int> mode = access_mode(p->d_name, e->d_name);
            if (mode && (*mode == O_WRONLY || *mode == O_RDWR))
                written.insert(id);
        }
        ::closedir(fds);
        if (written.size() == wanted.size())
            break;
    }
    ::closedir(proc);
    for (std::size_t i = 0; i < files.size(); ++i)
        found[i] = written.count({files[i].device, files[i].inode}) > 0;
    return found;
}

bool open_for_writing(const FileStamp& file)
{
    return open_for_writing(std::vector<FileStamp>{file}).front();
}

bool grew_between(const FileStamp& before, const FileStamp& after, qint64 now_ns)
{
    if (before.device != after.device || before.inode != after.inode)
        return true;  // another file in its place: the one read is not the one there
    if (before.size != after.size)
        return true;
    // A modification time set to a moment well away from now is a dating
    // (a sync tool, a touch), not a write.
    return before.mtime_ns != after.mtime_ns && std::llabs(now_ns - after.mtime_ns) <= RECENT_WRITE_NS;
}

bool still_being_written(const QString& path, const std::optional<FileStamp>& before)
{
    const std::optional<FileStamp> now = file_stamp(path);
    if (!now || !now->regular)
        return false;
    const qint64 t = wall_now_ns();
    if (before && grew_between(*before, *now, t))
        return true;
    if (std::llabs(t - now->mtime_ns) > WRITER_LOOK_S * 1'000'000'000LL)
        return false;
    return open_for_writing(*now);
}

}  // namespace ovx::platform
