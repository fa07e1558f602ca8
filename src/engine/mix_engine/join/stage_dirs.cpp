// Stage folders of output jobs: made live with their lock, let go and removed,
// and swept when a killed program left them.
#include "engine/mix_engine/join/stage_dirs.h"

#include "common/threads.h"
#include "engine/mix_engine/engine_globals.h"
#include "engine/mix_engine/join/join_tmp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mix {

namespace {

// The stage folders of this process's running jobs, by name, with the open
// lock file each job holds (-1 when it has none).
struct LiveStages {
    std::mutex mu;
    std::map<QString, int> fds;
};

LiveStages& live_stages()
{
    static LiveStages l;
    return l;
}

// An exclusive lock on `<dir>/<STAGE_LOCK_NAME>`, or -1. The file is locked
// under a name of its own first and then given its place, so a sweep never
// finds the lock file of a live job unlocked.
int hold_stage_lock(const QByteArray& dir)
{
    const QByteArray lock = dir + '/' + QFile::encodeName(STAGE_LOCK_NAME);
    const QByteArray fresh = lock + ".new";
    const int fd = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.constData(), lock.constData()) != 0) {
        // Without a lock the folder is told apart by its age alone.
        ::unlink(fresh.constData());
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class LockState { Free, Held, Unknown };

// Whether a live process holds the stage folder's lock file.
LockState stage_lock_state(const QByteArray& dir)
{
    const QByteArray lock = dir + '/' + QFile::encodeName(STAGE_LOCK_NAME);
    const int fd = ::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return LockState::Unknown;
    LockState state = LockState::Unknown;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            state = LockState::Free;
        else if (errno == EWOULDBLOCK)
            state = LockState::Held;
    }
    // Closed before the folder goes: a network file system keeps a file that
    // is still open and would keep the folder.
    ::close(fd);
    return state;
}

std::optional<double> lstat_mtime(const QByteArray& p)
{
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0)
        return std::nullopt;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// The latest change of the folder or of an entry directly in it.
std::optional<double> newest_change(const QByteArray& dir)
{
    std::optional<double> newest = lstat_mtime(dir);
    if (!newest)
        return std::nullopt;
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return newest;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n == "." || n == "..")
            continue;
        if (const auto m = lstat_mtime(dir + '/' + n))
            newest = std::max(*newest, *m);
    }
    ::closedir(d);
    return newest;
}

QStringList entry_names(const QByteArray& folder)
{
    QStringList out;
    DIR* d = ::opendir(folder.constData());
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d))
        out << QFile::decodeName(e->d_name);
    ::closedir(d);
    return out;
}

}  // namespace

QString make_stage_dir(const QString& output_dir)
{
    LiveStages& live = live_stages();
    for (int i = 0; i < 100; ++i) {
        const QString name = OUTPUT_STAGE_PREFIX + QUuid::createUuid().toString(QUuid::Id128).left(12);
        {
            // Live before it exists: a sweep that finds it takes it for a job's.
            std::lock_guard lk(live.mu);
            if (!live.fds.emplace(name, -1).second)
                continue;
        }
        const QString p = QDir(output_dir).filePath(name);
        const QByteArray pb = QFile::encodeName(p);
        if (::mkdir(pb.constData(), 0700) == 0) {
            const int fd = hold_stage_lock(pb);
            std::lock_guard lk(live.mu);
            live.fds[name] = fd;
            return p;
        }
        const int err = errno;
        {
            std::lock_guard lk(live.mu);
            live.fds.erase(name);
        }
        if (err != EEXIST)
            throw std::filesystem::filesystem_error("stage folder", std::filesystem::path(pb.toStdString()),
                                                    std::error_code(err, std::generic_category()));
    }
    throw std::runtime_error("stage folder: no free name");
}

void drop_stage_dir(const QString& path)
{
    quietly([&] {
        const QString name = QDir(path).dirName();
        LiveStages& live = live_stages();
        int fd = -1;
        {
            std::lock_guard lk(live.mu);
            if (auto it = live.fds.find(name); it != live.fds.end())
                fd = std::exchange(it->second, -1);
        }
        if (fd >= 0)
            ::close(fd);
        _rmtree_force(path);
        std::lock_guard lk(live.mu);
        live.fds.erase(name);
    });
}

bool stage_dir_live(const QString& name)
{
    LiveStages& live = live_stages();
    std::lock_guard lk(live.mu);
    return live.fds.count(name) > 0;
}

int sweep_stage_dirs(const QString& folder, double now)
{
    int removed = 0;
    quietly([&] {
        if (now < 0)
            now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const QByteArray fb = QFile::encodeName(folder);
        for (const QString& name : entry_names(fb)) {
            quietly([&] {
                if (!name.startsWith(OUTPUT_STAGE_PREFIX) || name.contains(QLatin1Char('/')))
                    return;
                const QByteArray p = fb + '/' + QFile::encodeName(name);
                struct stat st {};
                if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
                    return;
                if (stage_dir_live(name))
                    return;
                switch (stage_lock_state(p)) {
                case LockState::Held:
                    return;
                case LockState::Free:
                    break;
                case LockState::Unknown: {
                    const auto newest = newest_change(p);
                    if (!newest || now - *newest <= STALE_STAGE_AGE_S)
                        return;
                    break;
                }
                }
                if (_rmtree_force(QFile::decodeName(p), false))
                    ++removed;
            });
        }
    });
    return removed;
}

}  // namespace ovx::mix
