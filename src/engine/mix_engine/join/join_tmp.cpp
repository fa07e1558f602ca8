// Where joins work (the scratch root) and the sweep of scratch folders left
// behind by joins or by an earlier run of the program.
#include "engine/mix_engine/join/join_tmp.h"

#include "common/threads.h"
#include "platform/disks.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovx::mix {

namespace {

constexpr double kGiB = 1073741824.0;
constexpr double kMiB = 1048576.0;

double stat_mtime(const struct stat& st)
{
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// A real folder (no link) that belongs to us.
bool our_folder(const QString& path)
{
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

// Creates (or finds) a folder only we can enter; false when the name is taken
// by a link, a file or someone else's folder.
bool make_private_folder(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0777) != 0700)
        ::chmod(p.constData(), 0700);
    return true;
}

QString child_of(const QString& dir, const QString& name)
{
    if (dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char('/') + name;
}

// Scratch folders directly in a root, in listing order. Names are matched
// with case (OVY_JOIN_x is not ours); links are left out, whatever they name.
QStringList scratch_folders(const QString& root)
{
    QStringList out;
    DIR* d = ::opendir(QFile::encodeName(root).constData());
    if (!d)
        return out;
    const QByteArray prefix(JOIN_TMP_PREFIX);
    while (const dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (!n.startsWith(prefix))
            continue;
        const QString path = child_of(root, QFile::decodeName(n));
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            out << path;
    }
    ::closedir(d);
    return out;
}

double mtime_of(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error("no time");
    return stat_mtime(st);
}

// Bytes of every plain file in the tree; links are neither counted nor followed.
void add_tree_bytes(const QByteArray& dir, qint64& total, int depth = 0)
{
    if (depth > 256)
        return;
    DIR* d = ::opendir(dir.constData());
    if (!d)
        throw std::runtime_error("unreadable folder");
    std::vector<QByteArray> subdirs;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray n(e->d_name);
        if (n == "." || n == "..")
            continue;
        const QByteArray p = dir + '/' + n;
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0)
            continue;  // its size cannot be read: it adds nothing
        if (S_ISDIR(st.st_mode))
            subdirs.push_back(p);
        else if (S_ISREG(st.st_mode))
            total += st.st_size;
    }
    ::closedir(d);
    for (const QByteArray& s : subdirs)
        add_tree_bytes(s, total, depth + 1);
}

struct SizeRecord {
    double mtime = 0.0;
    QString path;
    qint64 size = 0;
};

// The scratch root on candidate mount `c`, or none when it does not qualify.
// Without `make` the cache folder is only looked at: missing, it is one a
// join would make.
std::optional<QString> use_candidate(const QString& c, const QString& system_root, const ScratchEnv& env,
                                     bool make = true)
{
    if (c.isEmpty() || !QFileInfo(c).isDir())
        return std::nullopt;
    if (!env.is_local_fixed(c))
        return std::nullopt;
    if (env.free_bytes(c).value_or(0.0) / kGiB < SCRATCH_MIN_FREE_GB)
        return std::nullopt;
    if (!system_root.isEmpty() && platform::path_key(c) == platform::path_key(system_root))
        return env.temp_dir();
    const QString cache = child_of(c, QString::fromLatin1(SCRATCH_CACHE_NAME));
    if (!make) {
        struct stat st {};
        if (::lstat(QFile::encodeName(cache).constData(), &st) != 0)
            return errno == ENOENT ? std::optional<QString>(cache) : std::nullopt;
        return our_folder(cache) ? std::optional<QString>(cache) : std::nullopt;
    }
    if (!make_private_folder(cache))
        return std::nullopt;
    return cache;
}

// Every scratch folder at least `older_than_sec` old goes to removal and
// counts, a deferred one too; one whose time cannot be read is skipped.
int age_pass(const QStringList& roots, int older_than_sec, const ScratchEnv& env)
{
    int count = 0;
    const double now = env.now();
    for (const QString& root : roots)
        for (const QString& f : scratch_folders(root))
            quietly([&] {
                if (now - mtime_of(f) < double(older_than_sec))
                    return;
                _rmtree_force(f);
                ++count;
            });
    return count;
}

// Above the cap the oldest folders go until the rest fits, stopping at one
// modified in the last 300 s. These removals are not counted.
void size_pass(const QStringList& roots, long long max_total_mb, const ScratchEnv& env)
{
    if (max_total_mb <= 0)
        return;
    quietly([&] {  // without known free space the caller's cap stands
        double free_mb = 0.0;
        for (const QString& root : roots)
            quietly([&] {
                if (const auto b = env.free_bytes(root))
                    free_mb = std::max(free_mb, *b / kMiB);
            });
        if (free_mb > 0)
            max_total_mb = std::max<long long>(SIZE_PASS_MIN_CAP_MB,
                                               std::min<long long>(max_total_mb, (long long)(free_mb * 0.1)));
    });

    std::vector<SizeRecord> items;
    qint64 total = 0;
    for (const QString& root : roots) {
        for (const QString& f : scratch_folders(root)) {
            SizeRecord rec;
            rec.path = f;
            quietly([&] {  // the record keeps what could be gathered
                rec.mtime = mtime_of(f);
                add_tree_bytes(QFile::encodeName(f), rec.size);
            });
            total += rec.size;
            items.push_back(std::move(rec));
        }
    }
    const qint64 cap = qint64(max_total_mb) * 1024 * 1024;
    if (total <= cap)
        return;
    std::stable_sort(items.begin(), items.end(),
                     [](const SizeRecord& a, const SizeRecord& b) { return a.mtime < b.mtime; });
    const double guard = env.now() - SIZE_PASS_GUARD_SEC;
    qint64 left = total;
    for (const SizeRecord& rec : items) {
        if (left <= cap)
            break;
        if (rec.mtime > guard)
            break;  // this and every later folder may still be in use
        if (_rmtree_force(rec.path))
            left -= rec.size;
    }
}

}  // namespace

const ScratchEnv& real_scratch_env()
{
    static const ScratchEnv env = [] {
        ScratchEnv e;
        e.temp_dir = [] { return platform::private_temp_dir(); };
        e.mount_point_of = [](const QString& p) { return platform::mount_point_of(p); };
        e.is_local_fixed = [](const QString& m) {
            // Without a mount table every existing root counts as local.
            const QStringList mounts = platform::local_fixed_mounts();
            return mounts.isEmpty() || mounts.contains(m);
        };
        e.local_mounts = [] { return platform::local_fixed_mounts(); };
        e.free_bytes = [](const QString& p) -> std::optional<double> {
            if (const auto f = platform::disk_free(p))
                return double(*f);
            return std::nullopt;
        };
        e.now = [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        };
        return e;
    }();
    return env;
}

QString _pick_tmp_root(const QString& output_dir)
{
    return _pick_tmp_root(output_dir, real_scratch_env());
}

namespace {

QString pick_root(const QString& output_dir, const ScratchEnv& env, bool make)
{
    // A candidate that cannot be computed is left out; one whose tests fail
    // is abandoned; the private temporary folder is the fallback.
    QStringList candidates;
    quietly([&] {
        const QString dir = output_dir.isEmpty() ? QStringLiteral(".") : output_dir;
        candidates << env.mount_point_of(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
    });
    quietly([&] { candidates << env.mount_point_of(env.temp_dir()); });
    QString system_root;
    quietly([&] { system_root = env.mount_point_of(env.temp_dir()); });
    for (const QString& c : candidates) {
        std::optional<QString> chosen;
        quietly([&] { chosen = use_candidate(c, system_root, env, make); });
        if (chosen)
            return *chosen;
    }
    return env.temp_dir();
}

}  // namespace

QString _pick_tmp_root(const QString& output_dir, const ScratchEnv& env)
{
    return pick_root(output_dir, env, true);
}

QString scratch_root_for(const QString& output_dir, const ScratchEnv& env)
{
    return pick_root(output_dir, env, false);
}

QStringList temp_disks_for(const QString& output_dir, const ScratchEnv& env)
{
    QStringList disks;
    const auto add = [&](const QString& folder) {
        QString disk;
        quietly([&] { disk = env.mount_point_of(folder); });
        if (!disk.isEmpty() && !disks.contains(disk))
            disks << disk;
    };
    add(env.temp_dir());
    add(scratch_root_for(output_dir, env));
    return disks;
}

QStringList _join_tmp_roots(const QStringList& extra_roots)
{
    return _join_tmp_roots(extra_roots, real_scratch_env());
}

QStringList _join_tmp_roots(const QStringList& extra_roots, const ScratchEnv& env)
{
    QStringList roots{env.temp_dir()};
    quietly([&] {  // a failing mount list keeps the roots found so far
        for (const QString& m : env.local_mounts()) {
            const QString c = child_of(m, QString::fromLatin1(SCRATCH_CACHE_NAME));
            if (our_folder(c))
                roots << c;
        }
    });
    for (const QString& r : extra_roots)
        if (!r.isEmpty())
            roots << r;
    // A folder named twice is swept once (its sizes would count twice).
    QStringList unique;
    QStringList keys;
    for (const QString& r : roots) {
        const QString k = platform::path_key(r);
        if (!keys.contains(k)) {
            keys << k;
            unique << r;
        }
    }
    return unique;
}

int clean_stale_join_tmp(int older_than_sec, const QStringList& extra_roots, long long max_total_mb)
{
    return clean_stale_join_tmp(older_than_sec, extra_roots, max_total_mb, real_scratch_env());
}

int clean_stale_join_tmp(int older_than_sec, const QStringList& extra_roots, long long max_total_mb,
                         const ScratchEnv& env)
{
    int count = 0;
    // A failure ends the sweep with what it has done.
    quietly([&] {
        const QStringList roots = _join_tmp_roots(extra_roots, env);
        count = age_pass(roots, older_than_sec, env);
        size_pass(roots, max_total_mb, env);
    });
    return count;
}

}  // namespace ovx::mix
