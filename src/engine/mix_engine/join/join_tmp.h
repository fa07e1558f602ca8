#pragma once
// Scratch folders of clip joins ("ovy_join_*"): the root a join works in, the
// forced removal of a folder tree with a queue of removals to retry later, and
// the sweep of scratch folders that an ended join or program left behind.
//
// Every routine here catches its own failures and logs nothing: a scratch
// folder that cannot be removed now is retried later or found by a sweep.

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ovx::mix {

inline constexpr const char* JOIN_TMP_PREFIX = "ovy_join_";
// Scratch root made at the top of another local fixed file system.
inline constexpr const char* SCRATCH_CACHE_NAME = "_ovx_cache";
inline constexpr double SCRATCH_MIN_FREE_GB = 3.0;  // units of 1073741824 bytes
inline constexpr int SIZE_PASS_GUARD_SEC = 300;     // a folder this fresh may be in use
inline constexpr int SIZE_PASS_MIN_CAP_MB = 300;

// What the scratch routines ask of the machine; tests stand in fake mounts.
struct ScratchEnv {
    std::function<QString()> temp_dir;                           // the private temporary folder
    std::function<QString(const QString&)> mount_point_of;       // mount holding a path
    std::function<bool(const QString&)> is_local_fixed;          // a mount point we may use
    std::function<QStringList()> local_mounts;                   // mounts searched by the sweep
    std::function<std::optional<double>(const QString&)> free_bytes;
    std::function<double()> now;                                 // seconds since the epoch
};
// The real machine.
const ScratchEnv& real_scratch_env();

// The folder in which a join creates its scratch folder: "_ovx_cache" at the
// top of the output's file system when that is a local fixed one with 3 GiB
// free and not the temporary folder's, else the private temporary folder. The
// cache folder is made 0700 and refused when it is a link or not ours.
QString _pick_tmp_root(const QString& output_dir);
QString _pick_tmp_root(const QString& output_dir, const ScratchEnv& env);
// The root a join into `output_dir` would pick now, by the same rule, without
// making the cache folder (one not there yet counts as one it would make).
QString scratch_root_for(const QString& output_dir, const ScratchEnv& env = real_scratch_env());
// The disks (mount points) a batch into `output_dir` writes its temporary
// files on now, each once: the private temporary folder's, which holds the
// batch's copies of its picture, music and overlays (ovy_held), and the one
// its joins' scratch folders would go to. A full one of these stops the batch
// (a stop on the scratch disk, named by the same mount point), and the lesson
// of that stop is asked about wherever a run would write there.
QStringList temp_disks_for(const QString& output_dir, const ScratchEnv& env = real_scratch_env());

// ---- forced removal ----

// The failed step of a tree removal that _onerr repeats.
enum class RmOp { List, Unlink, Rmdir };

// Removes the tree at `path` (a link is removed itself, never followed): up to
// two tries 0.2 s apart, every failing step handed to _onerr. True when `path`
// no longer exists. With defer_on_fail, a folder still there is queued for
// flush_pending_tmp.
bool _rmtree_force(const QString& path, bool defer_on_fail = true);
// Gives the entry (and the folder holding it) owner write permission and
// repeats the failed step once; every failure is ignored.
void _onerr(RmOp op, const QString& p);

// Folders whose forced removal failed, with the time they were queued.
class PendingTmp {
public:
    using Entry = std::pair<QString, double>;
    explicit PendingTmp(std::function<double()> clock = {});

    void add(const QString& path);
    // Takes every entry at least min_age_sec old off the queue and hands its
    // path to `remove` (outside the lock); returns (removed, failed). Entries
    // queued meanwhile, and younger ones, stay.
    std::pair<int, int> flush(int min_age_sec, const std::function<bool(const QString&)>& remove);
    std::vector<Entry> snapshot() const;
    void add_entry_for_tests(const QString& path, double queued_at);

private:
    std::function<double()> clock_;
    mutable std::mutex mu_;
    std::vector<Entry> queue_;
};

// The process-wide queue of deferred removals.
PendingTmp& pending_tmp_del();

// Retries the queued removals at least min_age_sec old, without queueing them
// again; returns (removed, failed).
std::pair<int, int> flush_pending_tmp(int min_age_sec = 0);

// ---- stale sweep ----

// Folders searched for scratch folders: the private temporary folder, the
// "_ovx_cache" of every local fixed mount where one of ours exists, then each
// non-empty extra root as given.
QStringList _join_tmp_roots(const QStringList& extra_roots = {});
QStringList _join_tmp_roots(const QStringList& extra_roots, const ScratchEnv& env);

// Hands every scratch folder at least `older_than_sec` old to _rmtree_force and
// returns how many it handed over. With max_total_mb > 0 the rest are then
// trimmed, oldest first, to a cap of max(300, min(max_total_mb, a tenth of the
// roomiest root's free MB)), stopping at a folder modified in the last 300 s;
// those removals are not counted. Links are never followed or removed. Never
// throws.
int clean_stale_join_tmp(int older_than_sec = 3600, const QStringList& extra_roots = {}, long long max_total_mb = 0);
int clean_stale_join_tmp(int older_than_sec, const QStringList& extra_roots, long long max_total_mb,
                         const ScratchEnv& env);

}  // namespace ovx::mix
