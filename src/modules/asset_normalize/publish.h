#pragma once
// Putting a checked product in its place, the free names of an output folder,
// the sweep of temporary products an interrupted run left behind, and the free
// space of a volume.

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <mutex>

namespace ovx::asset_normalize {

// One publishing attempt follows each wait (seconds).
inline constexpr std::array<double, 4> _REPLACE_WAITS{0.0, 0.3, 0.6, 1.2};

struct Placed {
    bool ok = false;
    QString message;          // for the operator when not ok
    bool name_taken = false;  // no_replace only: a file appeared at `final`
};

// The file operations of a publishing, replaceable in tests: rename (over an
// existing file, or only onto a free name) returning 0 or an errno, sleep,
// and sync: fsync of a file (`folder` false) or of a folder, returning 0 or
// an errno. A folder sync the file system does not allow answers 0.
struct PublishOps {
    std::function<int(const QString& from, const QString& to, bool no_replace)> rename;
    std::function<void(double seconds)> sleep;
    std::function<int(const QString& path, bool folder)> sync = {};  // none: no syncs
};
const PublishOps& real_publish_ops();

// Moves the product `dst` onto `final` (both in one folder), its bytes on
// the disk first and the folder's entry after, so that a power cut leaves
// the source or the product, never neither: the product is synced before its
// rename (a product that cannot be synced is not moved, and the message
// says why), the folder after it. In place
// (`src_for_chmod` is the source, the same path as `final`) the product takes
// the source's permission bits before each attempt and replaces the source in
// one rename; a failed mode change is remembered as chmod_err. With
// `no_replace` it takes `final` only while nothing is there: a file that
// appeared meanwhile ends the attempts with name_taken. A permission failure
// (EACCES, EPERM) is tried again after the next wait, anything else ends the
// attempts. The failure message names the folder, the mode change or the
// errno; the product is left where it is.
Placed _replace_into(const QString& dst, const QString& final, const QString& src_for_chmod = {},
                     bool no_replace = false, const PublishOps& ops = real_publish_ops());

// Makes `name` one more name of `file` (a hard link made at `tmp`, beside
// `name`, then renamed over it, the folder synced after), so that another
// name of a clip the page replaced holds the product too. 0, or the errno of
// the step that failed (`name` then keeps what it held, `tmp` is removed).
int _link_over(const QString& file, const QString& tmp, const QString& name);

// The longest file name (bytes) the folder's file system takes; 255 when it
// cannot be asked.
qsizetype name_max_bytes(const QString& folder);
// `stem` cut at its end, by whole characters, to at most `max_bytes` bytes of
// its file-system form (at least one character is kept).
QString fit_name_bytes(const QString& stem, qsizetype max_bytes);

// Reserved final names of the current batch (path keys).
class FinalNames {
public:
    // The first of out_dir/stem+ext, out_dir/stem(1)+ext, ... neither reserved
    // nor present on disk; reserved until clear(). Nothing is created. A stem
    // too long for the folder's name limit gives way (fit_name_bytes).
    QString reserve(const QString& out_dir, const QString& stem, const QString& ext);
    void clear();
    qsizetype size() const;

private:
    mutable std::mutex mu_;
    QSet<QString> taken_;
};
inline FinalNames _FINAL_TAKEN;

QString reserve_final(const QString& out_dir, const QString& stem, const QString& ext = QStringLiteral(".mp4"));

// Publishes `dst` into `out_dir` under a reserved name, and under the next
// reserved name while another file takes each one first. `before_rename` sees
// each name just before its rename (tests). The published path is in *final.
Placed publish_to_folder(const QString& dst, const QString& out_dir, const QString& stem, QString* final,
                         const std::function<void(const QString&)>& before_rename = {},
                         const PublishOps& ops = real_publish_ops());

// Deletes every file whose lower-cased name ends with TMP_TAG under the target
// folders (walked without entering links to folders); file targets are not
// looked at. Returns how many went.
int clean_stale_tmp(const QStringList& targets);

// The same over folders a killed program may have left temporary products in,
// sparing every file written at or after `written_before_ns` (wall clock,
// nanoseconds): a batch of this program may be writing it. Leaves the walk
// when `stop` answers true. Returns how many went.
int sweep_leftover_tmp(const QStringList& folders, qint64 written_before_ns, const std::function<bool()>& stop = {});

// Free space (GiB, 2^30 bytes) of the volume holding `path` (the path itself
// when it is a folder, else its folder, "." for a bare name); 999.0 when it
// cannot be measured or that folder does not exist.
double free_gb(const QString& path);

}  // namespace ovx::asset_normalize
