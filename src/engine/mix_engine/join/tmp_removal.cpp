// Forced removal of scratch and stage folders, and the queue of removals that
// failed and are tried again later.
#include "engine/mix_engine/join/join_tmp.h"

#include "common/threads.h"

#include <QFile>

#include <chrono>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mix {

namespace {

constexpr int kTries = 2;
constexpr auto kRetryPause = std::chrono::milliseconds(200);

double wall_clock()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QByteArray parent_of(const QByteArray& p)
{
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : p.left(slash);
}

// Adds `bits` to the mode of a folder or plain file; links are never touched
// (chmod would act on what they point to).
void add_mode(const QByteArray& p, mode_t bits)
{
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return;
    if ((st.st_mode & bits) != bits)
        ::chmod(p.constData(), (st.st_mode & 07777) | bits);
}

void onerr(RmOp op, const QByteArray& p)
{
    switch (op) {
    case RmOp::List:
        // Listing needs read and search permission on the folder itself; the
        // walker lists it again.
        add_mode(p, S_IRWXU);
        break;
    case RmOp::Unlink:
        // Removing an entry needs write permission on the folder holding it.
        add_mode(parent_of(p), S_IRWXU);
        add_mode(p, S_IWUSR);
        ::unlink(p.constData());
        break;
    case RmOp::Rmdir:
        add_mode(parent_of(p), S_IRWXU);
        add_mode(p, S_IRWXU);
        ::rmdir(p.constData());
        break;
    }
}

void remove_tree(const QByteArray& path);

// Every entry below `dir`, without following links.
void remove_contents(const QByteArray& dir)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(dir.constData(), flags);
    if (fd < 0) {
        onerr(RmOp::List, dir);
        fd = ::open(dir.constData(), flags);
        if (fd < 0)
            return;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<QByteArray> names;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    for (const QByteArray& n : names)
        remove_tree(dir + '/' + n);
}

void remove_tree(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.constData()) != 0)
            onerr(RmOp::Unlink, path);
        return;
    }
    remove_contents(path);
    if (::rmdir(path.constData()) != 0)
        onerr(RmOp::Rmdir, path);
}

bool exists_here(const QByteArray& p)
{
    struct stat st {};
    return ::lstat(p.constData(), &st) == 0;
}

}  // namespace

void _onerr(RmOp op, const QString& p)
{
    onerr(op, QFile::encodeName(p));
}

bool _rmtree_force(const QString& path, bool defer_on_fail)
{
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty())
        return true;
    for (int i = 0; i < kTries; ++i) {
        quietly([&] { remove_tree(p); });  // a failure outside the per-entry handling ends this try only
        if (!exists_here(p))
            return true;
        std::this_thread::sleep_for(kRetryPause);
    }
    if (defer_on_fail)
        quietly([&] { pending_tmp_del().add(path); });  // else the sweep finds the folder later
    return false;
}

PendingTmp::PendingTmp(std::function<double()> clock) : clock_(clock ? std::move(clock) : wall_clock) {}

void PendingTmp::add(const QString& path)
{
    const double t = clock_();
    std::lock_guard lk(mu_);
    queue_.emplace_back(path, t);
}

void PendingTmp::add_entry_for_tests(const QString& path, double queued_at)
{
    std::lock_guard lk(mu_);
    queue_.emplace_back(path, queued_at);
}

std::vector<PendingTmp::Entry> PendingTmp::snapshot() const
{
    std::lock_guard lk(mu_);
    return queue_;
}

std::pair<int, int> PendingTmp::flush(int min_age_sec, const std::function<bool(const QString&)>& remove)
{
    QStringList due;
    {
        // Snapshot, classification and replacement are one step against every
        // append; nobody can add an entry in between, so the retained entries
        // are the whole new queue.
        std::lock_guard lk(mu_);
        const double now = clock_();
        std::vector<Entry> kept;
        for (const Entry& e : queue_) {
            if (now - e.second >= double(min_age_sec))
                due << e.first;
            else
                kept.push_back(e);
        }
        queue_ = std::move(kept);
    }
    int removed = 0;
    for (const QString& p : due)
        quietly([&] { removed += remove(p) ? 1 : 0; });  // an error counts as failed
    return {removed, int(due.size()) - removed};
}

PendingTmp& pending_tmp_del()
{
    static PendingTmp q;
    return q;
}

std::pair<int, int> flush_pending_tmp(int min_age_sec)
{
    return pending_tmp_del().flush(min_age_sec, [](const QString& p) { return _rmtree_force(p, false); });
}

}  // namespace ovx::mix
